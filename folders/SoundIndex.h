#pragma once
// The index of the producer's own sounds, in SQLite: one row per audio file (or per
// folder that could not be read), with its size and modification time, what the
// analysis found, the user's own correction of tempo and key, and an error text for
// files that failed. Paths are stored as the file system's raw bytes.
#include "folders/Analysis.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tallowmere::folders
{
struct FileStamp
{
    juce::int64 size = 0;
    juce::int64 mtimeNs = 0;
    bool operator== (const FileStamp&) const = default;
};

/** What the scanner writes for one file. */
struct SoundRecord
{
    std::string path; // raw bytes
    juce::int64 folderId = 0;
    juce::String relativePath; // shown to the user: invalid UTF-8 replaced
    juce::String name;
    FileStamp stamp;
    bool isDirectory = false; // a folder that could not be read (always with an error)
    double lengthSeconds = 0;
    int channels = 0;
    double sampleRate = 0;
    AnalysisResult analysis; // its error is the row's error
};

/** What the page is given for one row. Tempo and key are the user's correction when
    there is one. */
struct SoundRow
{
    juce::int64 id = 0;
    juce::int64 folderId = 0;
    juce::String path, relativePath, name;
    juce::int64 size = 0;
    juce::int64 modifiedMs = 0;
    double lengthSeconds = 0;
    int channels = 0;
    double sampleRate = 0;
    SoundKind kind = SoundKind::unknown;
    std::optional<double> tempo;
    juce::String key;
    bool tempoCorrected = false, keyCorrected = false;
    std::optional<double> loudnessLufs;
    juce::MemoryBlock peaks;
    juce::String error;
};

enum class SortBy
{
    name,
    path,
    tempo,
    key,
    length,
    modified,
    loudness
};

struct SoundQuery
{
    juce::int64 folderId = 0; // 0: every folder
    juce::int64 soundId = 0;  // 0: every sound; else only that row
    SoundKind kind = SoundKind::unknown; // unknown: any
    juce::String key; // exact, as the analysis or the user spelt it
    std::optional<double> minTempo, maxTempo;
    juce::String text; // every word must appear in the name or the path
    SortBy sort = SortBy::name;
    bool descending = false;
    int offset = 0;
    int limit = 50;
    bool problems = false; // true: only the rows with an error; false: only sounds
    bool withPeaks = false;
};

struct SoundPage
{
    std::vector<SoundRow> rows;
    int total = 0; // rows matching the filters, before paging
};

class SoundIndex
{
public:
    /** Opens the index at `file`, creating it if needed. A file that is not an SQLite
        database, has another schema or fails SQLite's integrity check is moved aside
        (renamed with ".damaged-<time>") and a new index is made; `note` then says so.
        Returns null only when no index can be made at all (note says why). */
    static std::unique_ptr<SoundIndex> open (const juce::File& file, juce::String& note);

    /** A second connection to an index `open` has already checked, for reading from
        another thread while the first one writes. */
    static std::unique_ptr<SoundIndex> openChecked (const juce::File& file);

    ~SoundIndex();

    struct Known
    {
        juce::int64 id = 0;
        FileStamp stamp;
        bool hasError = false;
    };
    /** Rows at or under `path` (raw bytes, "/" separated), keyed by path. */
    std::unordered_map<std::string, Known> rowsUnder (const std::string& path);
    std::optional<Known> row (const std::string& path);

    void write (const std::vector<SoundRecord>& records); // one transaction
    int removeUnder (const std::string& path); // the path itself and everything under it
    void removeRows (const std::vector<std::string>& paths);
    void removeFolder (juce::int64 folderId);
    /** Moves the rows at and under `from` to `to`, keeping analysis and corrections. */
    int move (const std::string& from, const std::string& to, juce::int64 folderId, const std::string& folderRoot);

    /** Sets or clears (nullopt / empty) the user's tempo and key for a row. */
    bool setCorrection (juce::int64 id, std::optional<double> tempo, std::optional<juce::String> key);

    SoundPage query (const SoundQuery& q);
    struct Counts
    {
        int sounds = 0, problems = 0;
    };
    std::unordered_map<juce::int64, Counts> counts();

private:
    explicit SoundIndex (sqlite3* db);
    bool exec (const char* sql);
    sqlite3_stmt* prepare (const char* sql);

    std::mutex lock;
    sqlite3* db = nullptr;
};

/** The user-visible form of raw path bytes: valid UTF-8 as is, other bytes as U+FFFD. */
juce::String displayPath (const std::string& bytes);
bool isValidUtf8 (const std::string& bytes);
} // namespace tallowmere::folders
