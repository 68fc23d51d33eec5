"""Sound search: keys and compatible keys, filters, sorting, paging and spelling suggestions.

Filters and orders run over an in-memory index of the catalog; the database is then read with bound
parameters only. Search text is reduced to words of letters and digits and never becomes SQL."""
import bisect
import difflib
import re
import threading
import unicodedata

import numpy as np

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


WORD_RE = re.compile(r"\w+")


def words(text):
    return WORD_RE.findall((text or "").lower())[:12]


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


# Sort fields and the direction each takes when none is asked for.
SORTS = {"recent": "desc", "name": "asc", "bpm": "asc", "key": "asc", "duration": "asc", "popular": "desc"}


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
    if "\x00" in q["tag"] or "\x00" in (params.get("category") or ""):
        raise BadParameter("tag and category are text without NUL characters")
    q["bpmMin"] = _int_param(params, "bpmMin", 1, 999)
    q["bpmMax"] = _int_param(params, "bpmMax", 1, 999)
    q["category"] = " / ".join(s.strip() for s in (params.get("category") or "").split("/") if s.strip())
    q["packId"] = _int_param(params, "packId", 1, 10**12)
    sort = params.get("sort") or "recent"
    if sort not in SORTS:
        raise BadParameter("unknown sort")
    q["sort"] = sort
    direction = params.get("dir") or SORTS[sort]
    if direction not in ("asc", "desc"):
        raise BadParameter("dir must be asc or desc")
    q["dir"] = direction
    q["offset"] = _int_param(params, "offset", 0, MAX_OFFSET, 0)
    q["limit"] = _int_param(params, "limit", 1, MAX_LIMIT, DEFAULT_LIMIT)
    return q


class SearchIndex:
    """The searchable columns of every sound, held in memory as arrays.

    SQLite stays the store of record; this is a read-only snapshot that answers filters and sort orders
    over the whole catalog in a few milliseconds, and is rebuilt when the catalog's version changes.
    Only the page of ids it picks is then read from the database. Words come from the sound's name,
    its pack's name, its category, its key and its labels; everything but the name repeats across many
    sounds, so those are indexed once per distinct text and widened to sounds by code."""

    def __init__(self, conn):
        rows = conn.execute("SELECT s.id, s.pack_id, s.type, s.bpm, s.key, s.category, s.duration, s.popularity, "
                            "s.name, s.labels FROM samples s ORDER BY s.id").fetchall()
        n = self.size = len(rows)
        cols = list(zip(*rows)) if rows else [()] * 10
        self.ids = np.array(cols[0], dtype=np.int64)
        self.pack = np.array(cols[1], dtype=np.int64)
        self.loop = np.array([t == "loop" for t in cols[2]], dtype=bool)
        self.bpm = np.array([np.nan if b is None else b for b in cols[3]], dtype=np.float64)
        key_codes = {k: i for i, k in enumerate(ALL_KEYS)}
        self.key = np.array([key_codes.get(k, -1) for k in cols[4]], dtype=np.int16)
        self.category, self.categories = _codes(cols[5])
        self.labelset, labelsets = _codes(cols[9])
        duration = np.array(cols[6], dtype=np.float64)
        popularity = np.array(cols[7], dtype=np.int64)
        names = np.array([fold(x) for x in cols[8]]) if n else np.array([], dtype=str)
        key_text = np.array([k or "\uffff" for k in cols[4]]) if n else np.array([], dtype=str)
        no_bpm = np.isnan(self.bpm)
        self.orders = {
            "recent": np.arange(n),
            "name": np.lexsort((self.ids, names)),
            "bpm": np.lexsort((self.ids, np.where(no_bpm, 0, self.bpm), no_bpm)),
            "key": np.lexsort((self.ids, key_text)),  # no key sorts after every key
            "duration": np.lexsort((self.ids, duration)),
            "popular": np.lexsort((self.ids, popularity)),
        }
        # Name words: one posting list per word.
        tokens = [WORD_RE.findall(x) for x in names.tolist()]
        flat = [w for ts in tokens for w in ts]
        if flat:
            words_sorted, inverse = np.unique(np.array(flat), return_inverse=True)
            doc = np.repeat(np.arange(n), [len(ts) for ts in tokens])
            by_word = np.argsort(inverse, kind="stable")
            bounds = np.searchsorted(inverse[by_word], np.arange(len(words_sorted) + 1))
            self.name_words = words_sorted.tolist()
            self.name_postings = [doc[by_word[bounds[k]:bounds[k + 1]]] for k in range(len(words_sorted))]
        else:
            self.name_words, self.name_postings = [], []
        # Words of texts shared by many sounds: word -> codes of the texts that hold it.
        packs = dict(conn.execute("SELECT id, name FROM packs").fetchall())
        self.pack_words = _word_codes({pid: name for pid, name in packs.items()})
        self.category_words = _word_codes(dict(enumerate(self.categories)))
        self.key_words = _word_codes(dict(enumerate(ALL_KEYS)))
        self.label_words = _word_codes({i: " ".join(labels_of(t)) for i, t in enumerate(labelsets)})
        self.labels = {}
        for code, text in enumerate(labelsets):
            for label in labels_of(text):
                self.labels.setdefault(label.lower(), []).append(code)
        self.vocabulary = sorted(set(self.name_words) | set(self.pack_words) | set(self.category_words)
                                 | set(self.key_words) | set(self.label_words))
        self._masks = {}
        self._masks_lock = threading.Lock()

    def prefix_mask(self, word):
        """Sounds with a word that starts with `word` (kept for the most recent words asked)."""
        mask = self._masks.get(word)
        if mask is not None:
            return mask
        mask = np.zeros(self.size, bool)
        for k in _prefix_range(self.name_words, word):
            mask[self.name_postings[k]] = True
        for table, column in ((self.pack_words, self.pack), (self.category_words, self.category),
                              (self.key_words, self.key), (self.label_words, self.labelset)):
            codes = set()
            for w in _prefix_words(table, word):
                codes |= table[w]
            if codes:
                mask |= _member(column, codes)
        mask.flags.writeable = False
        with self._masks_lock:
            if len(self._masks) >= 256:
                self._masks.clear()
            self._masks[word] = mask
        return mask

    def has_prefix(self, word):
        i = bisect.bisect_left(self.vocabulary, word)
        return i < len(self.vocabulary) and self.vocabulary[i].startswith(word)

    def category_codes(self, category):
        below = category + " / "
        return [i for i, c in enumerate(self.categories) if c == category or c.startswith(below)]

    def select(self, q, text_words):
        """The ids of one page, in order, and whether more follow."""
        mask = np.ones(self.size, bool)
        for w in text_words:
            mask &= self.prefix_mask(w)
        for w in q["exclude"]:
            mask &= ~self.prefix_mask(w)
        if q["type"]:
            mask &= self.loop if q["type"] == "loop" else ~self.loop
        if q["keys"]:
            mask &= _member(self.key, [ALL_KEYS.index(k) for k in q["keys"]])
        if q["tag"]:
            mask &= _member(self.labelset, self.labels.get(q["tag"].lower(), []))
        if q["bpmMin"] is not None:
            mask &= self.bpm >= q["bpmMin"]  # NaN (no tempo) compares false
        if q["bpmMax"] is not None:
            mask &= self.bpm <= q["bpmMax"]
        if q["category"]:
            mask &= _member(self.category, self.category_codes(q["category"]))
        if q["packId"] is not None:
            mask &= self.pack == q["packId"]
        order = self.orders[q["sort"]]
        if q["dir"] == "desc":
            order = order[::-1]
        hits = order[mask[order]]
        page = hits[q["offset"]:q["offset"] + q["limit"] + 1]
        return [int(i) for i in self.ids[page[:q["limit"]]]], len(page) > q["limit"]


def _member(column, codes):
    """column[i] in codes, for small non-negative integer codes, through a lookup table."""
    codes = [c for c in codes if c >= 0]
    if not codes:
        return np.zeros(len(column), bool)
    table = np.zeros(max(int(column.max(initial=0)), max(codes)) + 1, bool)
    table[codes] = True
    return table[np.maximum(column, 0)] & (column >= 0)


def _codes(values):
    """Distinct values (sorted) and, per row, the position of its value among them."""
    if not values:
        return np.array([], dtype=np.int32), []
    distinct, inverse = np.unique(np.array(values, dtype=object).astype(str), return_inverse=True)
    return inverse.astype(np.int32), distinct.tolist()


def _word_codes(texts):
    out = {}
    for code, text in texts.items():
        for w in set(WORD_RE.findall(fold(text or ""))):
            out.setdefault(w, set()).add(code)
    return dict(sorted(out.items()))


def _prefix_range(sorted_words, word):
    i = bisect.bisect_left(sorted_words, word)
    while i < len(sorted_words) and sorted_words[i].startswith(word):
        yield i
        i += 1


def _prefix_words(table, word):
    return [w for w in table if w.startswith(word)]


_LABEL_CACHE = {}


def labels_of(text):
    got = _LABEL_CACHE.get(text)
    if got is None:
        if len(_LABEL_CACHE) > 100_000:
            _LABEL_CACHE.clear()
        got = _LABEL_CACHE[text] = tuple(db.jlist(text))
    return got


class IndexCache:
    """One index per catalog version, shared by all request threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._index = None
        self._version = None

    def get(self, conn):
        row = conn.execute("SELECT value FROM meta WHERE name = 'catalog_version'").fetchone()
        version = row[0] if row else ""
        index = self._index
        if index is not None and self._version == version:
            return index
        with self._lock:
            if self._index is None or self._version != version:
                self._index = SearchIndex(conn)
                self._version = version
            return self._index


INDEX = IndexCache()


def fold(text):
    """Lower case without accents, as the full-text table compares words."""
    if text.isascii():
        return text.lower()
    return "".join(c for c in unicodedata.normalize("NFKD", text.lower()) if not unicodedata.combining(c))


def run_sample_query(conn, q, text_words=None):
    index = INDEX.get(conn)
    ids, has_more = index.select(q, q["words"] if text_words is None else text_words)
    if not ids:
        return [], has_more
    rows = conn.execute(f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id "
                        f"WHERE s.id IN ({','.join('?' * len(ids))})", ids).fetchall()
    by_id = {r["id"]: r for r in rows}
    return [db.sample_record(by_id[i]) for i in ids if i in by_id], has_more


def suggest(conn, ws):
    """A respelling of the query words from the catalog's vocabulary, or None."""
    index = INDEX.get(conn)
    vocab = [w for w in index.vocabulary if len(w) >= 3 and not w.isdigit()]
    out, changed = [], False
    for w in ws:
        if w.isdigit() or len(w) < 3 or index.has_prefix(w):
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
    q["words"] = [fold(w) for w in q["words"]]
    q["exclude"] = [fold(w) for w in q["exclude"]]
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


def category_counts(conn):
    index = INDEX.get(conn)
    counts = np.bincount(index.category, minlength=len(index.categories))
    return [(c, int(n)) for c, n in zip(index.categories, counts) if c and n]
