"""The demo library's dates move with the calendar.

The generator writes every date relative to the moment it ran (a pack out 5 days ago, updated 3 days
ago) and records that moment as the anchor. The service moves all catalog dates forward by the time
since the anchor when it starts and every hour after, so "new" and "updated" packs and products and
their notifications look the same on any day. Users' own times (downloads, follows, tokens) are real
and never moved."""
import time

ANCHOR = "dates_anchor"
# (table, date columns); NULL stays NULL.
DATED = (("packs", ("published_at", "updated_at")), ("products", ("published_at", "version_updated_at")))


def now_ms():
    return int(time.time() * 1000)


def anchor(conn):
    """The moment the library's dates are relative to: the anchor, or the generation time of a library
    made before anchors existed, or now for a new library."""
    for name in (ANCHOR, "generated_at"):
        row = conn.execute("SELECT value FROM meta WHERE name = ?", (name,)).fetchone()
        if row:
            return int(row[0])
    return now_ms()


def set_anchor(conn, at):
    conn.execute("INSERT INTO meta VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                 (ANCHOR, str(at)))


def keep_relative(conn, now=None):
    """Moves the catalog's dates forward to now; returns the milliseconds moved (0 when none)."""
    now = now_ms() if now is None else now
    conn.execute("BEGIN IMMEDIATE")
    try:
        shift = now - anchor(conn)
        if shift > 0:
            for table, columns in DATED:
                sets = ", ".join(f"{c} = {c} + ?" for c in columns)
                conn.execute(f"UPDATE {table} SET {sets}", (shift,) * len(columns))
            set_anchor(conn, now)
        conn.execute("COMMIT")
    except BaseException:
        conn.execute("ROLLBACK")
        raise
    return max(shift, 0)
