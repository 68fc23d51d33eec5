"""Sound search in PostgreSQL: the same parameters, orders and answers as the in-memory index of the
SQLite form, done by the database. Words match by prefix through a tsvector with a GIN index;
"did you mean" takes candidates from a trigram index over the catalog's words and keeps the closest.
Search text is reduced to words of letters and digits and only ever reaches SQL as a bound parameter."""
import collections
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


def _matches(conn, word):
    """About how many sounds hold a word starting with `word` (from the loader's word counts)."""
    row = conn.execute("SELECT COALESCE(sum(ndoc), 0) FROM search_words WHERE word >= ? AND word < ?",
                       (word, word + "\U0010ffff")).fetchone()
    return int(row[0])


SPREADS = {
    "type": "SELECT type, count(*) FROM sample_search GROUP BY type",
    "key": "SELECT key, count(*) FROM sample_search GROUP BY key",
    "bpm": "SELECT bpm, count(*) FROM sample_search GROUP BY bpm",
    "label": "SELECT label, count(*) FROM sample_search, unnest(label_set) AS label GROUP BY label",
}


def _spread(conn, name):
    """Sounds per value of a column over the whole catalog (kept for ten minutes per process)."""
    return _cached("spread:" + name, lambda: {r[0]: int(r[1]) for r in conn.execute(SPREADS[name]).fetchall()},
                   max_age=600)


def _sound_count(conn):
    return _cached("sounds", lambda: int(conn.execute("SELECT count(*) FROM sample_search").fetchone()[0]),
                   max_age=600)


def _categories(conn):
    return _cached("categories", lambda: [c for c, _ in category_counts(conn)])


def _query(conn, q, text_words, page=True):
    where, args = [], []
    counts = []  # an upper bound of the matches from each filter (they are often correlated)
    if text_words:
        tsq = _tsquery(text_words)
        if tsq:
            where.append("s.search_doc @@ to_tsquery('simple', ?)")
            args.append(tsq)
            # Walking an order's index and testing each sound's words pays when most sounds match; for
            # rarer words, collecting the matches from the word index and sorting those is far cheaper,
            # and the planner cannot tell the two apart for prefix queries. The word counts can.
            counts.append(min(_matches(conn, p) for w in text_words for p in w.split("_") if p))
    for w in q["exclude"]:
        tsq = _tsquery([w])
        if tsq:
            where.append("NOT (s.search_doc @@ to_tsquery('simple', ?))")
            args.append(tsq)
    if q["type"]:
        where.append("s.type = ?")
        args.append(q["type"])
        counts.append(_spread(conn, "type").get(q["type"], 0))
    if q["keys"]:
        where.append("s.key = ANY(?)")
        args.append(list(q["keys"]))
        by_key = _spread(conn, "key")
        counts.append(sum(by_key.get(k, 0) for k in q["keys"]))
    if q["tag"]:
        where.append("s.label_set @> ARRAY[?]::text[]")
        args.append(q["tag"].lower())
        counts.append(_spread(conn, "label").get(q["tag"].lower(), 0))
    if q["bpmMin"] is not None or q["bpmMax"] is not None:
        lo = q["bpmMin"] if q["bpmMin"] is not None else 0
        hi = q["bpmMax"] if q["bpmMax"] is not None else 10**6
        where.append("s.bpm BETWEEN ? AND ?")
        args += [lo, hi]
        counts.append(sum(n for bpm, n in _spread(conn, "bpm").items() if bpm is not None and lo <= bpm <= hi))
    if q["category"]:
        # The catalog's own categories under the one asked for: an equality the planner can estimate.
        below = q["category"] + " / "
        cats = [c for c in _categories(conn) if c == q["category"] or c.startswith(below)]
        if not cats:
            return [], False
        where.append("s.category = ANY(?)")
        args.append(cats)
        by_category = dict(category_counts(conn))
        counts.append(sum(by_category.get(c, 0) for c in cats))
    if q["packId"] is not None:
        where.append("s.pack_id = ?")
        args.append(q["packId"])
        counts.append(0)  # a pack's sounds are few
    # Walking an order's index and testing each sound pays when most sounds match; when one filter
    # alone leaves few, collecting the matches through the filters' indexes and sorting those is far
    # cheaper. The planner judges filters as independent and prefix words not at all; these counts
    # bound the matches from above, whatever the filters' correlation.
    few = bool(counts) and min(counts) < 0.2 * max(1, _sound_count(conn))
    direction = " DESC" if q["dir"] == "desc" else ""
    order = ", ".join(term + direction for term in ORDERS[q["sort"]])
    # The page's ids first, sorted over narrow rows; then the records (peaks are large) of that page only.
    conditions = " AND ".join(where) or "TRUE"
    if few:
        sql = (f"WITH hits AS MATERIALIZED (SELECT s.id, s.sort_name, s.bpm, s.key, s.duration, s.popularity "
               f"FROM sample_search s WHERE {conditions}) "
               f"SELECT s.id FROM hits s ORDER BY {order} LIMIT ? OFFSET ?")
    else:
        sql = f"SELECT s.id FROM sample_search s WHERE {conditions} ORDER BY {order} LIMIT ? OFFSET ?"
    ids = [r[0] for r in conn.execute(sql, args + [q["limit"] + 1, q["offset"]]).fetchall()]
    page = ids[:q["limit"]]
    if not page:
        return [], False
    rows = conn.execute(f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id "
                        f"WHERE s.id = ANY(?)", (page,)).fetchall()
    by_id = {r["id"]: r for r in rows}
    return [db.sample_record(by_id[i]) for i in page if i in by_id], len(ids) > q["limit"]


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


_answers = collections.OrderedDict()
ANSWER_MEMORY, ANSWER_LIFETIME = 4000, 60.0


def search_samples(conn, params):
    q = parse_sample_query(params)
    q["words"] = [fold(w) for w in q["words"]]
    q["exclude"] = [fold(w) for w in q["exclude"]]
    # Answers are the same for every account, and many people ask the same things: each process keeps
    # recent answers for a minute (the embedded form's "popular" order is as old as its index, too).
    key = repr(sorted(q.items()))
    with _cache_lock:
        hit = _answers.get(key)
        if hit is not None and time.monotonic() - hit[0] < ANSWER_LIFETIME:
            _answers.move_to_end(key)
            return hit[1]
    answer = _search(conn, q)
    with _cache_lock:
        _answers[key] = (time.monotonic(), answer)
        while len(_answers) > ANSWER_MEMORY:
            _answers.popitem(last=False)
    return answer


def _search(conn, q):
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


_cache = {}
_cache_lock = threading.Lock()


def _cached(name, compute, max_age=60):
    """Figures over the whole catalog, computed at most once a minute per process."""
    with _cache_lock:
        hit = _cache.get(name)
        if hit is not None and time.monotonic() - hit[0] < max_age:
            return hit[1]
    value = compute()
    with _cache_lock:
        _cache[name] = (time.monotonic(), value)
    return value


def category_counts(conn):
    """Sound counts per category."""
    return _cached("category_counts", lambda: [
        (r[0], int(r[1])) for r in conn.execute(
            "SELECT category, count(*) FROM samples WHERE category != '' GROUP BY category "
            "ORDER BY category COLLATE \"C\"").fetchall()])
