"""Sound search: keys and compatible keys, filters, sorting, paging and spelling suggestions.

Every value that comes from a request reaches SQLite as a bound parameter. Text words are reduced to
letters and digits before they are put into a full-text expression, which is itself bound."""
import difflib
import re
import threading

from . import db

PITCHES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
FLATS = {"Db": "C#", "Eb": "D#", "Gb": "F#", "Ab": "G#", "Bb": "A#"}
ALL_KEYS = PITCHES + [p + "m" for p in PITCHES]

MAX_LIMIT = 200
DEFAULT_LIMIT = 100
MAX_OFFSET = 10_000_000


class BadParameter(ValueError):
    pass


def normalise_key(text):
    """'Dbm' -> 'C#m', 'a' -> 'A', 'F#min' -> 'F#m'; None when the text names no key."""
    t = (text or "").strip()
    m = re.fullmatch(r"([A-Ga-g])([#b]?)\s*(m|min|minor|maj|major)?", t)
    if not m:
        return None
    root = m.group(1).upper() + m.group(2)
    root = FLATS.get(root, root)
    if root not in PITCHES:  # E#, B#, Cb, Fb: spelled out rather than guessed
        return None
    minor = (m.group(3) or "") in ("m", "min", "minor")
    return root + ("m" if minor else "")


def compatible_keys(key):
    """The key, its relative key, and the keys a fourth and a fifth up in the same mode."""
    key = normalise_key(key)
    if key is None:
        return []
    minor = key.endswith("m")
    pc = PITCHES.index(key[:-1] if minor else key)
    if minor:
        relative = PITCHES[(pc + 3) % 12]
        suffix = "m"
    else:
        relative = PITCHES[(pc + 9) % 12] + "m"
        suffix = ""
    return [key, relative, PITCHES[(pc + 5) % 12] + suffix, PITCHES[(pc + 7) % 12] + suffix]


def words(text):
    return re.findall(r"\w+", (text or "").lower())[:12]


def fts_all(ws):
    return " AND ".join(f'"{w}"*' for w in ws)


def fts_any(ws):
    return " OR ".join(f'"{w}"*' for w in ws)


def _int_param(params, name, lo, hi, default=None):
    raw = params.get(name)
    if raw is None or raw == "":
        return default
    try:
        value = int(raw)
    except ValueError:
        raise BadParameter(f"{name} must be a whole number")
    if value < lo or value > hi:
        raise BadParameter(f"{name} must be between {lo} and {hi}")
    return value


SORTS = {
    # field: (expression list for ascending order, default direction)
    "recent": (["s.id"], "desc"),
    "name": (["s.name COLLATE NOCASE", "s.id"], "asc"),
    "bpm": (["s.bpm IS NULL", "s.bpm", "s.id"], "asc"),
    "key": (["s.key IS NULL", "s.key", "s.id"], "asc"),
    "duration": (["s.duration", "s.id"], "asc"),
    "popular": (["s.popularity", "s.id"], "desc"),
}


def parse_sample_query(params):
    """Checks and normalises the search parameters; raises BadParameter with a readable message."""
    q = {}
    q["words"] = words(params.get("q"))
    q["exclude"] = words(params.get("exclude"))
    t = params.get("type") or ""
    if t not in ("", "all", "loop", "oneshot"):
        raise BadParameter("type must be loop or oneshot")
    q["type"] = t if t in ("loop", "oneshot") else ""
    keys = []
    if params.get("keys"):
        for k in params["keys"].split(","):
            nk = normalise_key(k)
            if nk is None:
                raise BadParameter(f"unknown key {k.strip()!r}")
            keys.append(nk)
    elif params.get("key"):
        nk = normalise_key(params["key"])
        if nk is None:
            raise BadParameter("unknown key")
        keys.append(nk)
    q["keys"] = keys
    q["tag"] = (params.get("tag") or "").strip()
    q["bpmMin"] = _int_param(params, "bpmMin", 1, 999)
    q["bpmMax"] = _int_param(params, "bpmMax", 1, 999)
    q["category"] = " / ".join(s.strip() for s in (params.get("category") or "").split("/") if s.strip())
    q["packId"] = _int_param(params, "packId", 1, 10**12)
    sort = params.get("sort") or "recent"
    if sort not in SORTS:
        raise BadParameter("unknown sort")
    q["sort"] = sort
    direction = params.get("dir") or SORTS[sort][1]
    if direction not in ("asc", "desc"):
        raise BadParameter("dir must be asc or desc")
    q["dir"] = direction
    q["offset"] = _int_param(params, "offset", 0, MAX_OFFSET, 0)
    q["limit"] = _int_param(params, "limit", 1, MAX_LIMIT, DEFAULT_LIMIT)
    return q


def _where(q, text_words):
    clauses, args = [], []
    if text_words and q["exclude"]:
        clauses.append("s.id IN (SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?)")
        args.append(f"{fts_all(text_words)} NOT ({fts_any(q['exclude'])})")
    elif text_words:
        clauses.append("s.id IN (SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?)")
        args.append(fts_all(text_words))
    elif q["exclude"]:
        clauses.append("s.id NOT IN (SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?)")
        args.append(fts_any(q["exclude"]))
    if q["type"]:
        clauses.append("s.type = ?")
        args.append(q["type"])
    if q["keys"]:
        clauses.append("s.key IN (%s)" % ",".join("?" * len(q["keys"])))
        args.extend(q["keys"])
    if q["tag"]:
        clauses.append("s.id IN (SELECT sample_id FROM sample_labels WHERE label = ?)")
        args.append(q["tag"])
    if q["bpmMin"] is not None:
        clauses.append("s.bpm >= ?")
        args.append(q["bpmMin"])
    if q["bpmMax"] is not None:
        clauses.append("s.bpm <= ?")
        args.append(q["bpmMax"])
    if q["category"]:
        # The category itself or anything below it ("Drums" takes "Drums / Kicks", not "Drumsticks").
        # '/' sorts just before '0', so the range [c + " / ", c + " 0") holds exactly the sub-paths.
        clauses.append("(s.category = ? OR (s.category >= ? AND s.category < ?))")
        args.extend([q["category"], q["category"] + " / ", q["category"] + " 0"])
    if q["packId"] is not None:
        clauses.append("s.pack_id = ?")
        args.append(q["packId"])
    return (" WHERE " + " AND ".join(clauses)) if clauses else "", args


def _order(q):
    exprs, _ = SORTS[q["sort"]]
    if q["dir"] == "desc":
        return ", ".join(e + " DESC" for e in exprs)
    return ", ".join(exprs)


def run_sample_query(conn, q, text_words=None):
    text_words = q["words"] if text_words is None else text_words
    where, args = _where(q, text_words)
    sql = (f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id{where} "
           f"ORDER BY {_order(q)} LIMIT ? OFFSET ?")
    rows = conn.execute(sql, args + [q["limit"] + 1, q["offset"]]).fetchall()
    has_more = len(rows) > q["limit"]
    return [db.sample_record(r) for r in rows[:q["limit"]]], has_more


class Vocabulary:
    """The catalog's search words, loaded once and refreshed when the catalog changes."""

    def __init__(self):
        self._lock = threading.Lock()
        self._words = None
        self._stamp = None

    def get(self, conn):
        stamp = conn.execute("SELECT value FROM meta WHERE name = 'catalog_version'").fetchone()
        stamp = stamp[0] if stamp else ""
        with self._lock:
            if self._words is None or stamp != self._stamp:
                rows = conn.execute("SELECT term FROM samples_vocab WHERE length(term) >= 3").fetchall()
                self._words = sorted({r[0] for r in rows if not r[0].isdigit()})
                self._stamp = stamp
            return self._words


VOCABULARY = Vocabulary()


def suggest(conn, ws):
    """A respelling of the query words from the catalog's vocabulary, or None."""
    vocab = VOCABULARY.get(conn)
    vocab_set = set(vocab)
    out, changed = [], False
    for w in ws:
        if w in vocab_set or w.isdigit() or len(w) < 3:
            out.append(w)
            continue
        if conn.execute("SELECT 1 FROM samples_fts WHERE samples_fts MATCH ? LIMIT 1", (f'"{w}"*',)).fetchone():
            out.append(w)
            continue
        close = difflib.get_close_matches(w, vocab, n=1, cutoff=0.7)
        if close:
            out.append(close[0])
            changed = True
        else:
            out.append(w)
    return out if changed else None


def search_samples(conn, params):
    q = parse_sample_query(params)
    samples, has_more = run_sample_query(conn, q)
    did_you_mean = None
    # A query that matches nothing at all is answered with the closest respelling, on every page,
    # so that paging through the suggested results keeps working.
    if not samples and q["words"] and (q["offset"] == 0 or not run_sample_query(conn, dict(q, offset=0, limit=1))[0]):
        better = suggest(conn, q["words"])
        if better:
            alt, alt_more = run_sample_query(conn, q, better)
            if alt:
                samples, has_more, did_you_mean = alt, alt_more, " ".join(better)
    return {"samples": samples, "hasMore": has_more, "didYouMean": did_you_mean}


def fts_body(name, pack_name, category, key, labels):
    return " ".join([name, pack_name, category, key or "", " ".join(labels)])
