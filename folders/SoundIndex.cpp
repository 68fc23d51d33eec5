/*
 * Keeps the index of sound files in one SQLite table keyed by raw path bytes, with generated
 * columns that prefer the user's tempo and key over the analysed ones and mark a row ok when it
 * has no error. open checks an existing file, moves it aside and builds a fresh one when it is
 * unusable. The scanner then reads stamps with rowsUnder or row, stores results with write, and
 * prunes or renames subtrees with removeUnder, removeRows, removeFolder and move. The page reads
 * through query and counts, and setCorrection edits only the user columns. Each reading or writing
 * method holds the instance mutex while it uses the single connection.
 */
#include "folders/SoundIndex.h"

#include <sqlite3.h>

namespace tallowmere::folders
{
namespace
{
// Written to application_id when a new index is created, and compared in checkExisting.
constexpr int applicationId = 0x544c4d46; // "TLMF"
// Stored in user_version, which checkExisting compares exactly, so changing this value makes open
// move existing indexes aside and rebuild them.
constexpr int schemaVersion = 1;

// ok, eff_tempo and eff_key are computed on each read, so a correction affects filters and sorting
// without rewriting the analysed values. Each index leads with folder_id and ok, the prefix that
// query filters on, then one sort column. The UNIQUE path is the conflict target of the upsert in
// write.
const char* const schema = R"sql(
CREATE TABLE files (
    id INTEGER PRIMARY KEY,
    folder_id INTEGER NOT NULL,
    path BLOB NOT NULL UNIQUE,
    rel_path TEXT NOT NULL,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    is_dir INTEGER NOT NULL DEFAULT 0,
    length_s REAL,
    channels INTEGER,
    sample_rate REAL,
    kind INTEGER NOT NULL DEFAULT 0,
    tempo REAL,
    musical_key TEXT,
    loudness REAL,
    peaks BLOB,
    user_tempo REAL,
    user_key TEXT,
    error TEXT,
    ok INTEGER GENERATED ALWAYS AS (error IS NULL) VIRTUAL,
    eff_tempo REAL GENERATED ALWAYS AS (coalesce(user_tempo, tempo)) VIRTUAL,
    eff_key TEXT GENERATED ALWAYS AS (coalesce(user_key, musical_key)) VIRTUAL
);
CREATE INDEX files_by_name ON files (folder_id, ok, name COLLATE NOCASE);
CREATE INDEX files_by_tempo ON files (folder_id, ok, eff_tempo);
CREATE INDEX files_by_key ON files (folder_id, ok, eff_key);
CREATE INDEX files_by_length ON files (folder_id, ok, length_s);
CREATE INDEX files_by_loudness ON files (folder_id, ok, loudness);
CREATE INDEX files_by_modified ON files (folder_id, ok, mtime_ns);
)sql";

// Preparing this fails when any listed column is missing, and LIMIT 0 means no row is read, so
// checkExisting can verify the table's shape cheaply.
const char* const allColumns =
    "SELECT id, folder_id, path, rel_path, name, size, mtime_ns, is_dir, length_s, channels, sample_rate, kind, tempo,"
    " musical_key, loudness, peaks, user_tempo, user_key, error, ok, eff_tempo, eff_key FROM files LIMIT 0";

/** A prepared statement, finalized on scope exit. */
struct Stmt
{
    // Length -1 makes SQLite read up to the terminator; a failed prepare leaves s null, which
    // operator bool reports.
    Stmt (sqlite3* db, const char* sql) { sqlite3_prepare_v2 (db, sql, -1, &s, nullptr); }
    Stmt (sqlite3* db, const std::string& sql) : Stmt (db, sql.c_str()) {}
    // Finalizing a null statement is a no-op, so a Stmt whose prepare failed can still be
    // destroyed.
    ~Stmt() { sqlite3_finalize (s); }
    explicit operator bool() const { return s != nullptr; }

    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the string or the temporary
    // UTF-8 buffer may go away before the step.
    void blob (int i, const std::string& b) { sqlite3_bind_blob (s, i, b.data(), (int) b.size(), SQLITE_TRANSIENT); }
    void text (int i, const juce::String& t) { sqlite3_bind_text (s, i, t.toRawUTF8(), -1, SQLITE_TRANSIENT); }
    void textOrNull (int i, const juce::String& t)
    {
        // An empty text is stored as NULL, so an empty key reads back as absent and an empty error
        // leaves the row ok.
        if (t.isEmpty())
            sqlite3_bind_null (s, i);
        else
            text (i, t);
    }
    void i64 (int i, juce::int64 v) { sqlite3_bind_int64 (s, i, v); }
    void real (int i, std::optional<double> v)
    {
        if (v)
            sqlite3_bind_double (s, i, *v);
        else
            sqlite3_bind_null (s, i);
    }
    // True only while a row is available; SQLITE_DONE and any error both end a read loop.
    bool step() { return sqlite3_step (s) == SQLITE_ROW; }
    // For statements that return no rows: the reset lets the same prepared statement be rebound
    // and run again in a loop, and the step's code is returned for callers that check SQLITE_DONE.
    int run()
    {
        const int rc = sqlite3_step (s);
        sqlite3_reset (s);
        return rc;
    }
    juce::int64 colI64 (int c) { return sqlite3_column_int64 (s, c); }
    std::string colBlob (int c)
    {
        // A zero-length blob comes back as a null pointer, which becomes an empty string, the same
        // as NULL.
        const auto* p = static_cast<const char*> (sqlite3_column_blob (s, c));
        return p == nullptr ? std::string() : std::string (p, (size_t) sqlite3_column_bytes (s, c));
    }
    juce::String colText (int c)
    {
        const auto* p = reinterpret_cast<const char*> (sqlite3_column_text (s, c));
        return p == nullptr ? juce::String() : juce::String::fromUTF8 (p, sqlite3_column_bytes (s, c));
    }
    std::optional<double> colReal (int c)
    {
        // The type is checked first because sqlite3_column_double gives 0.0 for NULL, which could
        // not be told apart from a stored zero.
        if (sqlite3_column_type (s, c) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_double (s, c);
    }

    sqlite3_stmt* s = nullptr;
};

/** The range of paths strictly under `path`: ["path/", "path0"). */
std::string below (const std::string& path) { return path + "/"; }
// BLOB comparison is bytewise and '0' is the byte right after '/', so every path starting with
// path + "/" sorts below path + "0". For "a/b", "a/b/x.wav" falls in ["a/b/", "a/b0"), while the
// sibling "a/bc" sorts above "a/b0" and is left out.
std::string beyond (const std::string& path) { return path + "0"; }

// Returns an empty string when the database can be used, including a brand-new empty file;
// otherwise a phrase that open puts after "because" in its note.
juce::String checkExisting (sqlite3* db)
{
    {
        // integrity_check yields a single row "ok" when nothing is wrong; otherwise its first row
        // is the first complaint. A prepare failure here is reported as the file not being a
        // database.
        Stmt check (db, "PRAGMA integrity_check");
        if (! check)
            return "it is not a database (" + juce::String (sqlite3_errmsg (db)) + ")";
        if (! check.step())
            return "its integrity check failed (" + juce::String (sqlite3_errmsg (db)) + ")";
        const auto first = check.colText (0);
        if (first != "ok")
            return "its integrity check failed (" + first + ")";
    }
    Stmt app (db, "PRAGMA application_id");
    Stmt version (db, "PRAGMA user_version");
    Stmt tables (db, "SELECT count(*) FROM sqlite_schema");
    if (! app.step() || ! version.step() || ! tables.step())
        return "it cannot be read (" + juce::String (sqlite3_errmsg (db)) + ")";
    // A new empty file has no schema objects and an application id of 0; it is accepted so that
    // open can create the tables in it.
    if (tables.colI64 (0) == 0 && app.colI64 (0) == 0)
        return {}; // a new, empty database
    // Both values must match exactly, so a non-empty SQLite file of another program, even one with
    // id 0, is refused here.
    if (app.colI64 (0) != applicationId || version.colI64 (0) != schemaVersion)
        return "it belongs to another program or version";
    if (! Stmt (db, allColumns))
        return "its tables are not the expected ones";
    return {};
}

// Returns the byte length of the well-formed UTF-8 sequence at p, or 0 when it is malformed, cut
// off by left, overlong, a surrogate or above U+10FFFF. Callers pass left > 0, since p[0] is read
// unconditionally.
int utf8SequenceLength (const unsigned char* p, size_t left)
{
    const unsigned c = p[0];
    int n = 0;
    unsigned min = 0;
    if (c < 0x80)
        return 1;
    // The lead byte's high bits give the length and the smallest code point that length may
    // encode: 0xC3 matches 110xxxxx, so n is 2 and min is 0x80.
    if ((c & 0xe0) == 0xc0)
        n = 2, min = 0x80;
    else if ((c & 0xf0) == 0xe0)
        n = 3, min = 0x800;
    else if ((c & 0xf8) == 0xf0)
        n = 4, min = 0x10000;
    else
        return 0;
    if ((size_t) n > left)
        return 0;
    // 0x7f >> n keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four.
    unsigned cp = c & (0x7fu >> n);
    for (int i = 1; i < n; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3fu);
    }
    // The min test refuses overlong forms: C0 80 decodes to 0, below 0x80, so it gives 0 although
    // each byte has the right shape.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}
} // namespace

// An empty string is valid; one malformed sequence anywhere makes the whole string invalid.
bool isValidUtf8 (const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0; i < bytes.size();)
    {
        const int n = utf8SequenceLength (p + i, bytes.size() - i);
        if (n == 0)
            return false;
        i += (size_t) n;
    }
    return true;
}

// Each byte that does not start a valid sequence becomes one U+FFFD and is skipped alone, so
// decoding resumes at the next byte: 'a', 0xFF, 'b' give "a", U+FFFD, "b". The built string is
// valid UTF-8 before fromUTF8 sees it.
juce::String displayPath (const std::string& bytes)
{
    std::string clean;
    clean.reserve (bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0; i < bytes.size();)
    {
        const int n = utf8SequenceLength (p + i, bytes.size() - i);
        if (n == 0)
        {
            clean += "\xef\xbf\xbd";
            ++i;
        }
        else
        {
            clean.append (bytes, i, (size_t) n);
            i += (size_t) n;
        }
    }
    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

SoundIndex::SoundIndex (sqlite3* d) : db (d)
{
    // Lets this connection wait up to 5000 ms for another connection's lock, such as a reader from
    // openChecked, instead of failing at once with a busy error.
    sqlite3_busy_timeout (db, 5000);
    exec ("PRAGMA synchronous = NORMAL");
    exec ("PRAGMA foreign_keys = OFF");
}

// sqlite3_close_v2 defers the actual close until statements still open on the connection are
// finalized.
SoundIndex::~SoundIndex() { sqlite3_close_v2 (db); }

// sqlite3_exec runs every statement in the text, which is how the multi-statement schema is
// created; true only when all succeed.
bool SoundIndex::exec (const char* sql) { return sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Tries at most twice: a file that cannot be opened or fails checkExisting is closed and moved
// aside, its -wal, -shm and -journal files are removed, and the second attempt creates an empty
// database in its place.
std::unique_ptr<SoundIndex> SoundIndex::open (const juce::File& file, juce::String& note)
{
    note.clear();
    // The folder is accepted when creating it succeeds or it already is a directory.
    if (! file.getParentDirectory().createDirectory() && ! file.getParentDirectory().isDirectory())
    {
        note = "The folder of the sound index cannot be made: " + file.getParentDirectory().getFullPathName();
        return nullptr;
    }
    const auto path = file.getFullPathName();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        sqlite3* db = nullptr;
        // NOMUTEX drops SQLite's own locking of the connection; the instance mutex serialises its
        // use instead.
        int rc = sqlite3_open_v2 (path.toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        juce::String problem;
        if (rc != SQLITE_OK)
            problem = "it cannot be opened (" + juce::String (db != nullptr ? sqlite3_errmsg (db) : "out of memory") + ")";
        else
            problem = checkExisting (db);
        if (problem.isEmpty())
        {
            std::unique_ptr<SoundIndex> index (new SoundIndex (db));
            bool fresh = false;
            {
                // checkExisting accepts both an empty file and a complete index, so whether the
                // schema must be written is decided again here.
                Stmt tables (db, "SELECT count(*) FROM sqlite_schema");
                fresh = tables.step() && tables.colI64 (0) == 0;
            }
            // WAL is set on every open, before any schema is written; it lets a reader from
            // openChecked proceed while this connection writes.
            bool ok = index->exec ("PRAGMA journal_mode = WAL");
            if (ok && fresh)
                ok = index->exec ("BEGIN") && index->exec (schema)
                     && index->exec (("PRAGMA application_id = " + std::to_string (applicationId)).c_str())
                     && index->exec (("PRAGMA user_version = " + std::to_string (schemaVersion)).c_str())
                     && index->exec ("COMMIT");
            if (ok)
                return index;
            // reset closes the connection through the destructor, and db is cleared so the close
            // below gets null instead of closing twice.
            problem = "it cannot be written (" + juce::String (sqlite3_errmsg (db)) + ")";
            index.reset();
            db = nullptr;
        }
        sqlite3_close_v2 (db);
        // No third attempt: after the second failure the note becomes the message below.
        if (attempt == 1)
            break;

        // Never trusted again: moved aside (kept for inspection) and made anew.
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        // The time suffix keeps earlier damaged copies; if the rename fails the file is deleted so
        // the next attempt can still start empty.
        const auto aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp);
        if (! file.moveFileTo (aside))
            file.deleteFile();
        // Leftover WAL, shared-memory or journal files belong to the moved file and would
        // otherwise be applied to the new database.
        for (const auto* suffix : { "-wal", "-shm", "-journal" })
            file.getSiblingFile (file.getFileName() + suffix).deleteFile();
        // This note survives a successful second attempt and tells the caller the index was
        // rebuilt.
        note = "The sound index was rebuilt because " + problem + "; the old file is kept as " + aside.getFileName() + ".";
    }
    note = "The sound index cannot be made at " + path + ".";
    return nullptr;
}

// Opens without SQLITE_OPEN_CREATE and without checks, so a missing file yields null instead of a
// new empty database; the handle from a failed open is still closed.
std::unique_ptr<SoundIndex> SoundIndex::openChecked (const juce::File& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    {
        sqlite3_close_v2 (db);
        return nullptr;
    }
    return std::unique_ptr<SoundIndex> (new SoundIndex (db));
}

// Matches path itself and its subtree by the byte range of below and beyond; path is unique, so
// each key appears once.
std::unordered_map<std::string, SoundIndex::Known> SoundIndex::rowsUnder (const std::string& path)
{
    std::lock_guard g (lock);
    std::unordered_map<std::string, Known> rows;
    Stmt s (db, "SELECT path, id, size, mtime_ns, error IS NOT NULL FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    s.blob (1, path);
    s.blob (2, below (path));
    s.blob (3, beyond (path));
    while (s.step())
        rows.emplace (s.colBlob (0), Known { s.colI64 (1), { s.colI64 (2), s.colI64 (3) }, s.colI64 (4) != 0 });
    return rows;
}

std::optional<SoundIndex::Known> SoundIndex::row (const std::string& path)
{
    std::lock_guard g (lock);
    Stmt s (db, "SELECT id, size, mtime_ns, error IS NOT NULL FROM files WHERE path = ?1");
    s.blob (1, path);
    if (! s.step())
        return std::nullopt;
    return Known { s.colI64 (0), { s.colI64 (1), s.colI64 (2) }, s.colI64 (3) != 0 };
}

void SoundIndex::write (const std::vector<SoundRecord>& records)
{
    if (records.empty())
        return;
    std::lock_guard g (lock);
    // BEGIN IMMEDIATE takes the write lock before any row is written, waiting up to the busy
    // timeout; all records commit together.
    exec ("BEGIN IMMEDIATE");
    {
        // The user's corrections are not among the updated columns: they outlive rescans.
        Stmt s (db, R"sql(
            INSERT INTO files (folder_id, path, rel_path, name, size, mtime_ns, is_dir, length_s, channels, sample_rate,
                               kind, tempo, musical_key, loudness, peaks, error)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)
            ON CONFLICT (path) DO UPDATE SET folder_id = excluded.folder_id, rel_path = excluded.rel_path,
                name = excluded.name, size = excluded.size, mtime_ns = excluded.mtime_ns, is_dir = excluded.is_dir,
                length_s = excluded.length_s, channels = excluded.channels, sample_rate = excluded.sample_rate,
                kind = excluded.kind, tempo = excluded.tempo, musical_key = excluded.musical_key,
                loudness = excluded.loudness, peaks = excluded.peaks, error = excluded.error)sql");
        // Prepared once and rebound per record; every parameter is bound each time, so no value
        // carries over from the previous record.
        for (const auto& r : records)
        {
            s.i64 (1, r.folderId);
            s.blob (2, r.path);
            s.text (3, r.relativePath);
            s.text (4, r.name);
            s.i64 (5, r.stamp.size);
            s.i64 (6, r.stamp.mtimeNs);
            s.i64 (7, r.isDirectory ? 1 : 0);
            // A length or sample rate of 0 or less is stored as NULL, so it sorts last and reads
            // back as 0 in query.
            s.real (8, r.lengthSeconds > 0 ? std::optional (r.lengthSeconds) : std::nullopt);
            s.i64 (9, r.channels);
            s.real (10, r.sampleRate > 0 ? std::optional (r.sampleRate) : std::nullopt);
            s.i64 (11, (int) r.analysis.kind);
            s.real (12, r.analysis.tempo);
            s.textOrNull (13, r.analysis.key);
            s.real (14, r.analysis.loudnessLufs);
            // Peaks are bound through the raw statement because Stmt::blob takes a std::string; an
            // empty block becomes NULL.
            if (r.analysis.peaks.isEmpty())
                sqlite3_bind_null (s.s, 15);
            else
                sqlite3_bind_blob (s.s, 15, r.analysis.peaks.getData(), (int) r.analysis.peaks.getSize(), SQLITE_TRANSIENT);
            s.textOrNull (16, r.analysis.error);
            s.run();
        }
    }
    exec ("COMMIT");
}

// One statement deletes path and its subtree; sqlite3_changes gives the rows it deleted, 0 when
// nothing was indexed there.
int SoundIndex::removeUnder (const std::string& path)
{
    std::lock_guard g (lock);
    Stmt s (db, "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    s.blob (1, path);
    s.blob (2, below (path));
    s.blob (3, beyond (path));
    s.run();
    return sqlite3_changes (db);
}

// Exact paths only, without subtrees, in one transaction; paths not in the table change nothing.
void SoundIndex::removeRows (const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    std::lock_guard g (lock);
    exec ("BEGIN IMMEDIATE");
    {
        Stmt s (db, "DELETE FROM files WHERE path = ?1");
        for (const auto& p : paths)
        {
            s.blob (1, p);
            s.run();
        }
    }
    exec ("COMMIT");
}

void SoundIndex::removeFolder (juce::int64 folderId)
{
    std::lock_guard g (lock);
    Stmt s (db, "DELETE FROM files WHERE folder_id = ?1");
    s.i64 (1, folderId);
    s.run();
}

// In one transaction, the ids under from are read first, then whatever sits at or under to is
// deleted, and only then are the collected rows renamed, so the UNIQUE path does not reject a
// rename onto a replaced file. Ids are kept, so analysis and corrections follow the file. Returns
// the number of rows moved.
int SoundIndex::move (const std::string& from, const std::string& to, juce::int64 folderId, const std::string& folderRoot)
{
    std::lock_guard g (lock);
    exec ("BEGIN IMMEDIATE");
    std::vector<std::pair<juce::int64, std::string>> rows;
    {
        Stmt s (db, "SELECT id, path FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
        s.blob (1, from);
        s.blob (2, below (from));
        s.blob (3, beyond (from));
        while (s.step())
            rows.emplace_back (s.colI64 (0), s.colBlob (1));
    }
    {
        // Whatever the move replaced is gone.
        Stmt s (db, "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
        s.blob (1, to);
        s.blob (2, below (to));
        s.blob (3, beyond (to));
        s.run();
    }
    {
        Stmt s (db, "UPDATE files SET path = ?1, rel_path = ?2, name = ?3, folder_id = ?4 WHERE id = ?5");
        for (const auto& [id, old] : rows)
        {
            // The part after from is kept: moving "/m/a" to "/m/b" turns "/m/a/x.wav" into
            // "/m/b/x.wav".
            const auto now = to + old.substr (from.size());
            // rel_path drops folderRoot and its separator: with root "/m", "/m/b/x.wav" becomes
            // "b/x.wav"; a path no longer than root plus one byte is kept whole.
            const auto rel = now.size() > folderRoot.size() + 1 ? now.substr (folderRoot.size() + 1) : now;
            // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes
            // the name.
            const auto slash = now.rfind ('/');
            s.blob (1, now);
            s.text (2, displayPath (rel));
            s.text (3, displayPath (now.substr (slash + 1)));
            s.i64 (4, folderId);
            s.i64 (5, id);
            s.run();
        }
    }
    exec ("COMMIT");
    return (int) rows.size();
}

// Both columns are always written, so nullopt or an empty key clears that correction. True only
// when the update finished and changed exactly one row, so an unknown id gives false.
bool SoundIndex::setCorrection (juce::int64 id, std::optional<double> tempo, std::optional<juce::String> key)
{
    std::lock_guard g (lock);
    Stmt s (db, "UPDATE files SET user_tempo = ?1, user_key = ?2 WHERE id = ?3");
    s.real (1, tempo);
    s.textOrNull (2, key.value_or (juce::String()));
    s.i64 (3, id);
    return s.run() == SQLITE_DONE && sqlite3_changes (db) == 1;
}

SoundPage SoundIndex::query (const SoundQuery& q)
{
    // Each filter has a fixed parameter number (?2 folder, ?3 kind, ?4 key, ?5 and ?6 tempo, ?9
    // sound id, ?10 on for words), so bind sets them all whichever filters were added.
    std::string where = " WHERE ok = ?1";
    if (q.folderId != 0)
        where += " AND folder_id = ?2";
    if (q.soundId != 0)
        where += " AND id = ?9";
    if (q.kind != SoundKind::unknown)
        where += " AND kind = ?3";
    if (q.key.isNotEmpty())
        where += " AND eff_key = ?4";
    if (q.minTempo)
        where += " AND eff_tempo >= ?5";
    if (q.maxTempo)
        where += " AND eff_tempo <= ?6";
    juce::StringArray words;
    words.addTokens (q.text, " \t\n", "\"");
    words.removeEmptyStrings();
    words.trim();
    // At most eight words are kept, so word parameters end at ?17.
    words.removeRange (8, words.size()); // enough for anyone, bounds the statement
    for (int i = 0; i < words.size(); ++i)
    {
        // Each word binds one parameter used twice, so it may match either the name or the
        // relative path.
        const auto n = std::to_string (10 + i);
        where += " AND (name LIKE ?" + n + " ESCAPE '\\' OR rel_path LIKE ?" + n + " ESCAPE '\\')";
    }

    const char* column = "name COLLATE NOCASE";
    switch (q.sort)
    {
        case SortBy::name: break;
        case SortBy::path: column = "rel_path COLLATE NOCASE"; break;
        case SortBy::tempo: column = "eff_tempo"; break;
        case SortBy::key: column = "eff_key"; break;
        case SortBy::length: column = "length_s"; break;
        case SortBy::modified: column = "mtime_ns"; break;
        case SortBy::loudness: column = "loudness"; break;
    }
    const std::string dir = q.descending ? " DESC" : " ASC";
    // NULLS LAST keeps rows with no value at the end in both directions; name, then id, break ties
    // so paging over equal values is stable. Tempo descending gives "ORDER BY eff_tempo DESC NULLS
    // LAST, name COLLATE NOCASE DESC, id DESC".
    std::string order = std::string (" ORDER BY ") + column + dir + " NULLS LAST";
    if (q.sort != SortBy::name)
        order += ", name COLLATE NOCASE" + dir;
    order += ", id" + dir;

    auto bind = [&] (Stmt& s)
    {
        // ok is 1 for rows without an error, so problems selects the error rows instead of the
        // sounds.
        s.i64 (1, q.problems ? 0 : 1);
        s.i64 (2, q.folderId);
        s.i64 (3, (int) q.kind);
        s.text (4, q.key);
        s.real (5, q.minTempo);
        s.real (6, q.maxTempo);
        s.i64 (9, q.soundId);
        for (int i = 0; i < words.size(); ++i)
        {
            // Backslash is escaped before % and _, so "50%_mix" matches literally; the outer %
            // make it a substring match.
            const auto escaped = words[i].replace ("\\", "\\\\").replace ("%", "\\%").replace ("_", "\\_");
            s.text (10 + i, "%" + escaped + "%");
        }
    };

    // The count and the page are read under one lock, so no write through this connection falls
    // between them.
    std::lock_guard g (lock);
    SoundPage page;
    {
        Stmt count (db, "SELECT count(*) FROM files" + where);
        bind (count);
        if (count.step())
            page.total = (int) count.colI64 (0);
    }
    // Without withPeaks the peaks column is selected as NULL, so ordinary pages do not read the
    // blobs.
    Stmt s (db, std::string ("SELECT id, folder_id, path, rel_path, name, size, mtime_ns, length_s, channels, sample_rate, kind,"
                             " eff_tempo, eff_key, user_tempo IS NOT NULL, user_key IS NOT NULL, loudness, ")
                    + (q.withPeaks ? "peaks" : "NULL") + ", error FROM files" + where + order + " LIMIT ?7 OFFSET ?8");
    bind (s);
    // Negative limit and offset are clamped to 0; a limit of 0 returns no rows but still the
    // total.
    s.i64 (7, std::max (0, q.limit));
    s.i64 (8, std::max (0, q.offset));
    while (s.step())
    {
        SoundRow r;
        r.id = s.colI64 (0);
        r.folderId = s.colI64 (1);
        r.path = displayPath (s.colBlob (2));
        r.relativePath = s.colText (3);
        r.name = s.colText (4);
        r.size = s.colI64 (5);
        // Integer division from nanoseconds: 1,700,000,123 ns gives 1700 ms.
        r.modifiedMs = s.colI64 (6) / 1000000;
        r.lengthSeconds = s.colReal (7).value_or (0);
        // A NULL channel count reads as 0 through sqlite3_column_int64.
        r.channels = (int) s.colI64 (8);
        r.sampleRate = s.colReal (9).value_or (0);
        r.kind = (SoundKind) s.colI64 (10);
        r.tempo = s.colReal (11);
        r.key = s.colText (12);
        r.tempoCorrected = s.colI64 (13) != 0;
        r.keyCorrected = s.colI64 (14) != 0;
        r.loudnessLufs = s.colReal (15);
        if (const auto peaks = s.colBlob (16); ! peaks.empty())
            r.peaks = juce::MemoryBlock (peaks.data(), peaks.size());
        r.error = s.colText (17);
        page.rows.push_back (std::move (r));
    }
    return page;
}

std::unordered_map<juce::int64, SoundIndex::Counts> SoundIndex::counts()
{
    std::lock_guard g (lock);
    std::unordered_map<juce::int64, Counts> result;
    // sum(ok) counts a folder's error-free rows and sum(NOT ok) its error rows; folders without
    // rows are absent from the map.
    Stmt s (db, "SELECT folder_id, sum(ok), sum(NOT ok) FROM files GROUP BY folder_id");
    while (s.step())
        result[s.colI64 (0)] = { (int) s.colI64 (1), (int) s.colI64 (2) };
    return result;
}
} // namespace tallowmere::folders
