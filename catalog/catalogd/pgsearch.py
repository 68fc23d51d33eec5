"""Sound search in PostgreSQL: the same parameters, orders and answers as the in-memory index of the
SQLite form, done by the database. Words match by prefix through a tsvector with a GIN index;
"did you mean" takes candidates from a trigram index over the catalog's words and keeps the closest.
Search text is reduced to words of letters and digits and only ever reaches SQL as a bound parameter."""
import difflib
import threading
import time

from . import db
from .search import BadParameter, fold, parse_sample_query  # noqa: F401 (BadParameter: raised through)

# ORDER BY of each sort field, ascending; descending reverses every term.
ORDERS = {
    "recent": ["s.id"],
    "name": ["s.sort_name", "s.id"],
    "bpm": ["(s.bpm IS NULL)", "s.bpm", "s.id"],
    "key": ["(COALESCE(s.key, chr(65535)) COLLATE \"C\")", "s.id"],
    "duration": ["s.duration", "s.id"],
    "popular": ["s.popularity", "s.id"],
}


def _tsquery(words):
    """'w1:* & w2:*' for words of letters and digits (underscores split words, as the index does)."""
    parts = [p for w in words for p in w.split("_") if p]
    return " & ".join(p + ":*" for p in parts)


def _query(conn, q, text_words, page=True):
    where, args = [], []
    if text_words:
        tsq = _tsquery(text_words)
        if tsq:
            where.append("s.search_doc @@ to_tsquery('simple', ?)")
            args.append(tsq)
    for w in q["exclude"]:
        tsq = _tsquery([w])
        if tsq:
            where.append("NOT (s.search_doc @@ to_tsquery('simple', ?))")
            args.append(tsq)
    if q["type"]:
        where.append("s.type = ?")
        args.append(q["type"])
    if q["keys"]:
        where.append("s.key = ANY(?)")
        args.append(list(q["keys"]))
    if q["tag"]:
        where.append("s.label_set @> ARRAY[?]::text[]")
        args.append(q["tag"].lower())
    if q["bpmMin"] is not None:
        where.append("s.bpm >= ?")
        args.append(q["bpmMin"])
    if q["bpmMax"] is not None:
        where.append("s.bpm <= ?")
        args.append(q["bpmMax"])
    if q["category"]:
        where.append("(s.category = ? OR starts_with(s.category, ?))")
        args += [q["category"], q["category"] + " / "]
    if q["packId"] is not None:
        where.append("s.pack_id = ?")
        args.append(q["packId"])
    direction = " DESC" if q["dir"] == "desc" else ""
    order = ", ".join(term + direction for term in ORDERS[q["sort"]])
    sql = (f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id "
           f"WHERE {' AND '.join(where) or 'TRUE'} ORDER BY {order} LIMIT ? OFFSET ?")
    rows = conn.execute(sql, args + [q["limit"] + 1, q["offset"]]).fetchall()
    return [db.sample_record(r) for r in rows[:q["limit"]]], len(rows) > q["limit"]


def _has_prefix(conn, word):
    return conn.execute("SELECT 1 FROM search_words WHERE word >= ? AND word < ? LIMIT 1",
                        (word, word + "\U0010ffff")).fetchone() is not None


def suggest(conn, ws):
    """A respelling of the query words from the catalog's words, or None: trigram neighbours from the
    index, the closest kept (as difflib judges it, the same measure as the embedded form)."""
    out, changed = [], False
    for w in ws:
        if w.isdigit() or len(w) < 3 or _has_prefix(conn, w):
            out.append(w)
            continue
        rows = conn.execute("SELECT word FROM search_words WHERE word % ? AND length(word) >= 3 "
                            "ORDER BY similarity(word, ?) DESC, word LIMIT 40", (w, w)).fetchall()
        candidates = [r[0] for r in rows if not r[0].isdigit()]
        close = difflib.get_close_matches(w, candidates, n=1, cutoff=0.7)
        if close:
            out.append(close[0])
            changed = True
        else:
            out.append(w)
    return out if changed else None


def search_samples(conn, params):
    q = parse_sample_query(params)
    q["words"] = [fold(w) for w in q["words"]]
    q["exclude"] = [fold(w) for w in q["exclude"]]
    samples, has_more = _query(conn, q, q["words"])
    did_you_mean = None
    if not samples and q["words"] and (q["offset"] == 0 or not _query(conn, dict(q, offset=0, limit=1),
                                                                      q["words"])[0]):
        better = suggest(conn, q["words"])
        if better:
            alt, alt_more = _query(conn, q, better)
            if alt:
                samples, has_more, did_you_mean = alt, alt_more, " ".join(better)
    return {"samples": samples, "hasMore": has_more, "didYouMean": did_you_mean}


_counts = {"at": 0.0, "value": None}
_counts_lock = threading.Lock()


def category_counts(conn, max_age=60):
    """Sound counts per category; counted over the whole catalog at most once a minute per process."""
    with _counts_lock:
        if _counts["value"] is not None and time.monotonic() - _counts["at"] < max_age:
            return _counts["value"]
    rows = conn.execute("SELECT category, count(*) FROM samples WHERE category != '' GROUP BY category "
                        "ORDER BY category COLLATE \"C\"").fetchall()
    value = [(r[0], int(r[1])) for r in rows]
    with _counts_lock:
        _counts.update(at=time.monotonic(), value=value)
    return value
