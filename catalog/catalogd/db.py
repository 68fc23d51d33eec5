"""SQLite storage: schema, connections, and the row-to-record conversions the API answers with."""
import json
import sqlite3
import threading

SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);

CREATE TABLE IF NOT EXISTS packs (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    genre TEXT NOT NULL DEFAULT '',
    region TEXT NOT NULL DEFAULT '',
    color TEXT NOT NULL DEFAULT '',
    tags TEXT NOT NULL DEFAULT '[]',
    categories TEXT NOT NULL DEFAULT '[]',
    featured INTEGER NOT NULL DEFAULT 0,
    cover TEXT NOT NULL DEFAULT '',          -- image file under images/, empty when none
    demo TEXT NOT NULL DEFAULT '',           -- media object key of the demo, empty when none
    sample_count INTEGER NOT NULL DEFAULT 0,
    loop_count INTEGER NOT NULL DEFAULT 0,
    one_shot_count INTEGER NOT NULL DEFAULT 0,
    midi_count INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    popularity INTEGER NOT NULL DEFAULT 0,
    published_at INTEGER,
    updated_at INTEGER
);
CREATE INDEX IF NOT EXISTS packs_name ON packs(name COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS samples (
    id INTEGER PRIMARY KEY,
    pack_id INTEGER NOT NULL REFERENCES packs(id),
    name TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('loop', 'oneshot')),
    bpm INTEGER,
    key TEXT,
    category TEXT NOT NULL DEFAULT '',
    labels TEXT NOT NULL DEFAULT '[]',
    folder TEXT NOT NULL DEFAULT '',
    file_name TEXT NOT NULL,
    format TEXT NOT NULL DEFAULT 'wav',
    duration REAL NOT NULL DEFAULT 0,
    sample_rate INTEGER NOT NULL DEFAULT 44100,
    channels INTEGER NOT NULL DEFAULT 2,
    size INTEGER NOT NULL DEFAULT 0,
    peaks TEXT NOT NULL DEFAULT '',
    popularity INTEGER NOT NULL DEFAULT 0,
    audio TEXT NOT NULL,                     -- media object key of the full-quality file
    preview TEXT NOT NULL                    -- media object key of the compressed preview
);
CREATE INDEX IF NOT EXISTS samples_pack ON samples(pack_id);
CREATE INDEX IF NOT EXISTS samples_category ON samples(category);
-- Searching and sorting run over an in-memory index (search.SearchIndex), not over SQL indexes.

CREATE TABLE IF NOT EXISTS midi_files (
    id INTEGER PRIMARY KEY,
    pack_id INTEGER NOT NULL REFERENCES packs(id),
    name TEXT NOT NULL,
    file_name TEXT NOT NULL,
    folder TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL DEFAULT 0,
    bars REAL NOT NULL DEFAULT 0,
    duration REAL NOT NULL DEFAULT 0,
    note_count INTEGER NOT NULL DEFAULT 0,
    low_note INTEGER NOT NULL DEFAULT 0,
    high_note INTEGER NOT NULL DEFAULT 0,
    bpm INTEGER,
    key TEXT,
    shape TEXT NOT NULL DEFAULT '',
    ppq INTEGER NOT NULL DEFAULT 480,
    notes TEXT NOT NULL DEFAULT '[]',
    object TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS midi_pack ON midi_files(pack_id);

CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    name TEXT NOT NULL DEFAULT '',
    password_hash TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'blocked', 'suspended')),
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS tokens (
    token_hash TEXT PRIMARY KEY,             -- SHA-256 of the bearer token; the token itself is never stored
    user_id INTEGER NOT NULL REFERENCES users(id),
    device_id TEXT NOT NULL,
    device_name TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    last_used_at INTEGER NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);

CREATE TABLE IF NOT EXISTS downloads (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL,
    sample_id INTEGER NOT NULL,
    auto INTEGER NOT NULL DEFAULT 0,
    at INTEGER NOT NULL,
    UNIQUE (user_id, sample_id)
);

-- Sign-in failures and sign-ups per address and account (limits.Throttle); times in seconds.
CREATE TABLE IF NOT EXISTS auth_limits (
    key TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_at REAL NOT NULL, blocked_until REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS follows (
    user_id INTEGER NOT NULL, kind TEXT NOT NULL, value TEXT NOT NULL, at INTEGER NOT NULL,
    PRIMARY KEY (user_id, kind, value)
);

CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    message TEXT NOT NULL,
    sample_id INTEGER,
    pack_id INTEGER,
    at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS announcements (
    id INTEGER PRIMARY KEY, title TEXT NOT NULL, message TEXT NOT NULL,
    link_url TEXT NOT NULL DEFAULT '', link_label TEXT NOT NULL DEFAULT '', tone TEXT NOT NULL DEFAULT 'info'
);

CREATE TABLE IF NOT EXISTS banners (
    id INTEGER PRIMARY KEY, title TEXT NOT NULL, subtitle TEXT NOT NULL DEFAULT '',
    image TEXT NOT NULL DEFAULT '', link_pack INTEGER, link_url TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL
);

-- Home sections of our own ("custom-{id}"), placed among the known ones by position
-- (featured 10, new 20, popular 30, western 40, indian 50).
CREATE TABLE IF NOT EXISTS home_sections (
    id INTEGER PRIMARY KEY, title TEXT NOT NULL, subtitle TEXT NOT NULL DEFAULT '',
    pack_ids TEXT NOT NULL DEFAULT '[]', position INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS product_sections (
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, icon TEXT NOT NULL DEFAULT 'box',
    description TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY,
    section_id INTEGER NOT NULL REFERENCES product_sections(id),
    name TEXT NOT NULL,
    short_description TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    install_guide TEXT NOT NULL DEFAULT '',
    quick_guide TEXT NOT NULL DEFAULT '',
    changelog TEXT NOT NULL DEFAULT '',
    requirements TEXT NOT NULL DEFAULT '',
    video_url TEXT NOT NULL DEFAULT '',
    version TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL DEFAULT '',
    color TEXT NOT NULL DEFAULT '',
    platforms TEXT NOT NULL DEFAULT '[]',
    formats TEXT NOT NULL DEFAULT '[]',
    tags TEXT NOT NULL DEFAULT '[]',
    thumb TEXT NOT NULL DEFAULT '',
    shots TEXT NOT NULL DEFAULT '[]',
    featured INTEGER NOT NULL DEFAULT 0,
    download_count INTEGER NOT NULL DEFAULT 0,
    published_at INTEGER NOT NULL DEFAULT 0,
    version_updated_at INTEGER
);

CREATE TABLE IF NOT EXISTS product_files (
    id INTEGER PRIMARY KEY,
    product_id INTEGER NOT NULL REFERENCES products(id),
    platform TEXT NOT NULL DEFAULT 'any',
    label TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'upload',    -- upload, link or magnet
    file_name TEXT NOT NULL,
    size INTEGER NOT NULL DEFAULT 0,
    object TEXT NOT NULL                     -- media object key of an upload; the link itself otherwise
);
"""


def connect(path):
    conn = sqlite3.connect(path, timeout=30, isolation_level=None, check_same_thread=False)
    conn.row_factory = sqlite3.Row
    conn.execute("PRAGMA journal_mode = WAL")
    conn.execute("PRAGMA synchronous = NORMAL")
    conn.execute("PRAGMA foreign_keys = ON")
    conn.execute("PRAGMA busy_timeout = 30000")
    conn.execute("PRAGMA cache_size = -65536")
    conn.execute("PRAGMA mmap_size = 268435456")
    conn.execute("PRAGMA temp_store = MEMORY")
    return conn


def create_schema(conn):
    conn.executescript(SCHEMA)


def open_store(cfg):
    """A connection to the configured store, its schema brought up to date: PostgreSQL when a database
    is named, else the SQLite file in the data folder."""
    if cfg.database:
        from . import pgdb
        conn = pgdb.Connection(cfg.database)
        pgdb.migrate(conn, log=lambda m: None)
        return conn
    conn = connect(cfg.db_path)
    create_schema(conn)  # tables added since the library was generated
    return conn


def make_pool(cfg):
    if cfg.database:
        from . import pgdb
        return pgdb.ConnectionPool(cfg.database, cfg.db_connections)
    return ConnectionPool(cfg.db_path)


class ConnectionPool:
    """One connection per thread; SQLite connections are cheap and WAL lets readers run in parallel."""

    def __init__(self, path):
        from . import search
        self.path = path
        self._local = threading.local()
        self.search = search

    def release(self):
        """Called after each request; a SQLite connection stays with its thread."""

    def get(self):
        conn = getattr(self._local, "conn", None)
        if conn is None:
            conn = connect(self.path)
            self._local.conn = conn
        return conn


def jlist(text):
    try:
        value = json.loads(text or "[]")
    except ValueError:
        return []
    return [v for v in value if isinstance(v, str)] if isinstance(value, list) else []


def jlist_ints(text):
    try:
        value = json.loads(text or "[]")
    except ValueError:
        return []
    return [v for v in value if isinstance(v, int) and not isinstance(v, bool)] if isinstance(value, list) else []


def pack_record(row):
    return {
        "id": row["id"],
        "name": row["name"],
        "description": row["description"],
        "genre": row["genre"],
        "region": row["region"],
        "color": row["color"],
        "tags": jlist(row["tags"]),
        "categories": jlist(row["categories"]),
        "featured": bool(row["featured"]),
        "hasCover": bool(row["cover"]),
        "hasDemo": bool(row["demo"]),
        "sampleCount": row["sample_count"],
        "loopCount": row["loop_count"],
        "oneShotCount": row["one_shot_count"],
        "midiCount": row["midi_count"],
        "totalBytes": row["total_bytes"],
        "publishedAt": row["published_at"],
        "updatedAt": row["updated_at"],
    }


SAMPLE_COLUMNS = ("s.id, s.pack_id, p.name AS pack_name, s.name, s.type, s.bpm, s.key, s.category, s.labels, "
                  "s.folder, s.file_name, s.format, s.duration, s.sample_rate, s.channels, s.size, s.peaks")


def sample_record(row):
    return {
        "id": row["id"],
        "packId": row["pack_id"],
        "packName": row["pack_name"],
        "name": row["name"],
        "type": row["type"],
        "loop": row["type"] == "loop",
        "bpm": row["bpm"],
        "key": row["key"],
        "category": row["category"],
        "labels": jlist(row["labels"]),
        "folder": row["folder"],
        "fileName": row["file_name"],
        "format": row["format"],
        "duration": round(row["duration"], 3),
        "sampleRate": row["sample_rate"],
        "channels": row["channels"],
        "size": row["size"],
        "peaks": row["peaks"],
    }


MIDI_COLUMNS = ("m.id, m.pack_id, p.name AS pack_name, m.name, m.file_name, m.folder, m.size, m.bars, m.duration, "
                "m.note_count, m.low_note, m.high_note, m.bpm, m.key, m.shape")


def midi_record(row):
    return {
        "id": row["id"],
        "packId": row["pack_id"],
        "packName": row["pack_name"],
        "name": row["name"],
        "fileName": row["file_name"],
        "folder": row["folder"],
        "size": row["size"],
        "bars": row["bars"],
        "duration": round(row["duration"], 3),
        "noteCount": row["note_count"],
        "lowNote": row["low_note"],
        "highNote": row["high_note"],
        "bpm": row["bpm"],
        "key": row["key"],
        "shape": row["shape"],
    }


def product_record(row):
    return {
        "id": row["id"],
        "sectionId": row["section_id"],
        "name": row["name"],
        "shortDescription": row["short_description"],
        "version": row["version"],
        "category": row["category"],
        "color": row["color"],
        "platforms": jlist(row["platforms"]),
        "formats": jlist(row["formats"]),
        "tags": jlist(row["tags"]),
        "hasThumb": bool(row["thumb"]),
        "screenshotCount": len(jlist(row["shots"])),
        "downloadCount": row["download_count"],
        "versionUpdatedAt": row["version_updated_at"],
    }
