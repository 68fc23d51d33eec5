/*
 * Reads, parses and writes the download list: a JSON object whose "files" member maps sample ids
 * to file paths. `parse` tries a fast reader for the plain layout the store writes and falls back
 * to juce::JSON for anything else. `mergeAndWrite` takes a lock on a sibling ".lock" file and
 * reads the list again only when its stamp moved. It reports entries other writers added, lays
 * this writer's changes over them, and moves a synced temporary over the list. `Keeper` runs the
 * first load and every save in order on one thread, queues a Result for each and calls `ready`;
 * `takeResults` collects them and `waitForLoad` blocks until the load's result is queued.
 */
#include "store/DownloadList.h"

#include "store/Diagnostics.h"
#include "store/StoreFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmere::downloadlist
{
namespace
{
// Only text starting with "~" or "/" counts as a path; a value such as "rel/x" is handled like any
// unusable value and removes the id.
bool isPathText (const juce::String& text) { return text.startsWithChar ('~') || text.startsWithChar ('/'); }

// What a value says: a path for a usable id, or nothing (an older duplicate goes too,
// as the later one replaces it in the file's object).
void take (Entries& files, const juce::String& id, const juce::String& value)
{
    if (CloudStore::isValidSampleId (id) && isPathText (value))
        files.insert_or_assign (files.end(), id, juce::File (value)); // in order, as written; expands a leading "~"
    else
        files.erase (id);
}

// The plain layout only: an object whose values are strings, integers, true, false or
// null, and whose "files" member is an object of such values. Strings may use the
// escapes the store writes for printable text. Anything else is left to juce::JSON.
class PlainReader
{
public:
    // `read` means the whole text was consumed and entries were produced; `notPlain` makes `parse`
    // fall back to juce::JSON; `abandoned` means the abandon flag was seen while reading "files".
    enum class Outcome
    {
        read,
        notPlain,
        abandoned
    };

    PlainReader (const char* text, size_t length, const std::atomic<bool>* abandonFlag)
        : p (text), end (text + length), abandon (abandonFlag) {}

    // `into` is only assigned on Outcome::read. Members other than "files" must be scalars, and
    // text after the closing brace makes the layout not plain.
    Outcome read (Entries& into)
    {
        skipSpace();
        if (! match ('{'))
            return Outcome::notPlain;

        Entries files;
        bool first = true;

        for (;;)
        {
            skipSpace();
            if (match ('}'))
                break;
            // After the first member a comma is required, and the comma expression also skips the
            // space after it. A trailing comma, as in {"a":1,}, fails at the key's readString, so
            // that text goes to juce::JSON.
            if (! first && ! (match (',') && (skipSpace(), true)))
                return Outcome::notPlain;
            first = false;

            juce::String key;
            if (! readString (key) || key.isEmpty() || ! colon())
                return Outcome::notPlain;

            if (key == "files")
            {
                // For {"files":{"a":"/x"},"files":null} the result is empty: the second "files"
                // clears the first and, being a scalar, adds nothing.
                files.clear(); // a later "files" replaces an earlier one
                if (! match ('{'))
                {
                    if (! skipScalar())
                        return Outcome::notPlain;
                    continue;
                }
                if (const auto outcome = readFiles (files); outcome != Outcome::read)
                    return outcome;
            }
            else if (! skipScalar())
            {
                return Outcome::notPlain;
            }
        }

        skipSpace();
        if (p != end)
            return Outcome::notPlain;

        into = std::move (files);
        return Outcome::read;
    }

private:
    Outcome readFiles (Entries& files)
    {
        bool first = true;
        for (int n = 0;; ++n)
        {
            skipSpace();
            if (match ('}'))
                return Outcome::read;
            if (! first && ! (match (',') && (skipSpace(), true)))
                return Outcome::notPlain;
            first = false;

            // The flag is looked at once every 4096 entries (n = 4095, 8191, …), keeping the
            // atomic load out of most iterations.
            if ((n & 4095) == 4095 && abandon != nullptr && abandon->load())
                return Outcome::abandoned;

            juce::String id, value;
            if (! readString (id) || id.isEmpty() || ! colon())
                return Outcome::notPlain;

            // A string value goes through `take`; any other scalar drops the id, so
            // {"a":"/x","a":5} leaves no "a". An object or array here is not plain.
            if (p < end && *p == '"')
            {
                if (! readString (value))
                    return Outcome::notPlain;
                take (files, id, value);
            }
            else if (skipScalar())
            {
                files.erase (id);
            }
            else
            {
                return Outcome::notPlain;
            }
        }
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    bool match (char c)
    {
        if (p < end && *p == c)
        {
            ++p;
            return true;
        }
        return false;
    }

    bool colon()
    {
        skipSpace();
        if (! match (':'))
            return false;
        skipSpace();
        return true;
    }

    bool readString (juce::String& out)
    {
        if (! match ('"'))
            return false;

        const auto* start = p;
        // Fast path: a string without escapes is converted straight from the buffer. A NUL byte
        // makes the string fail, which hands the whole text to juce::JSON.
        while (p < end && *p != '"' && *p != '\\' && *p != 0)
            ++p;

        if (p < end && *p == '"')
        {
            out = juce::String::fromUTF8 (start, (int) (p - start));
            ++p;
            return true;
        }

        // Slow path: the bytes seen so far are kept, and the rest is rebuilt with each escape
        // turned back into its byte.
        std::string text (start, (size_t) (p - start));
        while (p < end && *p != '"')
        {
            if (*p == 0)
                return false;
            if (*p != '\\')
            {
                text += *p++;
                continue;
            }
            if (++p == end)
                return false;
            switch (*p++)
            {
                case '"': text += '"'; break;
                case '\\': text += '\\'; break;
                case '/': text += '/'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                default: return false; // \u and the rarer ones: juce::JSON's rules
            }
        }
        if (! match ('"'))
            return false;
        out = juce::String::fromUTF8 (text.data(), (int) text.size());
        return true;
    }

    // A string, an integer, true, false or null, followed by a separator.
    bool skipScalar()
    {
        if (p < end && *p == '"')
        {
            juce::String ignored;
            return readString (ignored);
        }

        // A word must be followed by a separator, so "nullx" or "trueish" is not plain.
        for (const char* word : { "true", "false", "null" })
        {
            const auto n = std::strlen (word);
            if ((size_t) (end - p) >= n && std::memcmp (p, word, n) == 0)
            {
                p += n;
                return atSeparator();
            }
        }

        // Only integers: an optional minus and at least one digit. For "1.5" the scan stops at
        // '.', atSeparator fails, and the text goes to juce::JSON.
        match ('-');
        const auto* digits = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p > digits && atSeparator();
    }

    // The separator is left in place: the member loops consume the comma or closing brace
    // themselves.
    bool atSeparator()
    {
        skipSpace();
        return p < end && (*p == ',' || *p == '}');
    }

    const char* p;
    const char* const end;
    const std::atomic<bool>* abandon;
};

void appendEscaped (juce::MemoryOutputStream& out, const juce::String& text)
{
    // juce::JSON's escapes for UTF-8 output: quote, back-slash, the named control
    // characters, and \u00XX for the other ones below 32; every other byte as it is.
    const auto* s = text.toRawUTF8();
    const auto* run = s;
    for (; *s != 0; ++s)
    {
        const auto c = (unsigned char) *s;
        if (c >= 32 && c != '"' && c != '\\')
            continue;

        out.write (run, (size_t) (s - run));
        run = s + 1;
        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\t': out << "\\t"; break;
            case '\r': out << "\\r"; break;
            case '\n': out << "\\n"; break;
            default: out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4); break;
        }
    }
    out.write (run, (size_t) (s - run));
}

// Device and inode tell which file the name points at, so a move over the list changes the stamp.
// Nanosecond modification and change times catch writes in place.
Stamp stampFrom (const struct stat& st)
{
    Stamp s;
    s.exists = true;
    s.device = (juce::uint64) st.st_dev;
    s.inode = (juce::uint64) st.st_ino;
    s.size = (juce::int64) st.st_size;
    s.modifiedNs = (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = (juce::int64) st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}
} // namespace

// A path that cannot be stat'ed gives a default Stamp, with `exists` left false.
Stamp stampOf (const juce::File& file)
{
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return {};
    return stampFrom (st);
}

// Answers false only when the load was abandoned, and then `into` is empty. Invalid UTF-8 skips
// the fast reader. Text without a "files" object still answers true, with no entries.
bool parse (const juce::String& text, Entries& into, const std::atomic<bool>* abandon)
{
    const auto* raw = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();

    if (juce::CharPointer_UTF8::isValidString (raw, (int) length))
    {
        switch (PlainReader (raw, length, abandon).read (into))
        {
            case PlainReader::Outcome::read: return true;
            case PlainReader::Outcome::abandoned: into.clear(); return false;
            case PlainReader::Outcome::notPlain: break;
        }
    }

    // The same rules through juce::JSON (slow for a long list: its objects search
    // their members one by one).
    into.clear();
    const auto files = juce::JSON::parse (text).getProperty ("files", {});

    if (auto* object = files.getDynamicObject(); object != nullptr && files.isObject())
        for (const auto& property : object->getProperties())
            take (into, property.name.toString(), property.value.toString());

    return true;
}

juce::String toText (const Entries& entries)
{
    // Capacity is guessed at 120 bytes per entry plus 64 for the frame, so most lists are written
    // without the stream growing.
    juce::MemoryOutputStream out ((size_t) entries.size() * 120 + 64);
    out << "{\r\n  \"version\": 1,\r\n  \"files\": {\r\n";

    // `left` counts down so that only the last entry goes without a trailing comma.
    size_t left = entries.size();
    for (const auto& [id, file] : entries)
    {
        out << "    \"";
        appendEscaped (out, id);
        out << "\": \"";
        appendEscaped (out, file.getFullPathName());
        out << (--left > 0 ? "\",\r\n" : "\"\r\n");
    }

    out << "  }\r\n}";
    return out.toUTF8();
}

// `complete` stays false when the file cannot be opened, is not a regular file, is larger than
// maxJsonFileBytes, reads short or is abandoned. The stamp is filled whenever fstat works. Taking
// it from the open descriptor ties it to the same inode whose bytes are read.
Read read (const juce::File& list, const std::atomic<bool>* abandon)
{
    Read result;
    const int fd = ::open (list.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;

    struct stat st {};
    if (::fstat (fd, &st) == 0)
    {
        result.stamp = stampFrom (st);

        if (S_ISREG (st.st_mode) && st.st_size <= storefiles::maxJsonFileBytes)
        {
            // One spare byte means an empty file still gets a buffer to point at.
            juce::HeapBlock<char> bytes ((size_t) st.st_size + 1);
            size_t done = 0;

            while (done < (size_t) st.st_size)
            {
                const auto n = ::read (fd, bytes.get() + done, (size_t) st.st_size - done);
                // A read interrupted by a signal is retried. End of file before st_size (the file
                // shrank) breaks out, and the length check below leaves the result incomplete.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += (size_t) n;
            }

            if (done == (size_t) st.st_size)
                result.complete = parse (juce::String::fromUTF8 (bytes.get(), (int) done), result.entries, abandon);
        }
    }

    ::close (fd);
    return result;
}

// The lock is on a sibling "<name>.lock" because the list itself is replaced by a move, which
// gives it a new inode. A lock on the list file would not cover its replacement. flock blocks
// until the other holder lets go; fd stays -1 if the open or the lock fails.
ScopedWriteLock::ScopedWriteLock (const juce::File& list)
{
    fd = ::open (list.getSiblingFile (list.getFileName() + ".lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;

    while (::flock (fd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            ::close (fd);
            fd = -1;
            return;
        }
    }
}

ScopedWriteLock::~ScopedWriteLock()
{
    if (fd >= 0)
        ::close (fd); // releases the lock
}

// `known`, `knownStamp` and `knownValid` are this writer's picture of the file. `others` receives
// entries on disk that are not being changed now and differ from that picture. `whenReplaced` runs
// only after a successful move, with the new stamp.
bool mergeAndWrite (const juce::File& list, const Entries& changes, Entries& known, Stamp& knownStamp, bool& knownValid,
                    Entries* others, const std::function<void (const Stamp&)>& whenReplaced, std::mutex* order)
{
    if (! createFolderOrLog (list.getParentDirectory()))
        return false;

    ScopedWriteLock lock (list);
    if (! lock.locked())
        logLine ("Tallowmere: could not lock the download list; writing it without the lock");

    // Unchanged since this writer's last read or write: no need to read it again.
    if (! knownValid || stampOf (list) != knownStamp)
    {
        auto current = read (list);

        // For example, with known {a:/1}, disk {a:/1, b:/2} and changes {c:/3}, `others` gets b
        // only. When `known` is not valid, every entry on disk outside `changes` goes to `others`.
        if (others != nullptr)
            for (const auto& [id, file] : current.entries)
                if (changes.count (id) == 0)
                    if (const auto it = known.find (id); ! knownValid || it == known.end() || it->second != file)
                        others->insert_or_assign (id, file);

        known = std::move (current.entries);
        knownValid = true;
    }

    for (const auto& [id, file] : changes)
        known.insert_or_assign (id, file);

    const auto temp = storefiles::writeSyncedTemporary (list, toText (known));
    bool moved = false;

    if (temp != juce::File())
    {
        // The move and the `whenReplaced` callback happen together under `order`, so anything else
        // taking that mutex sees both or neither.
        std::unique_lock<std::mutex> ordered;
        if (order != nullptr)
            ordered = std::unique_lock<std::mutex> (*order);

        moved = storefiles::moveOver (temp, list);

        if (moved)
        {
            knownStamp = stampOf (list);
            if (whenReplaced != nullptr)
                whenReplaced (knownStamp);
        }
    }

    if (! moved)
    {
        knownValid = false; // the file is not what `known` says
        logLine ("Tallowmere: failed to write " + list.getFullPathName());
        return false;
    }

    storefiles::syncFolder (list.getParentDirectory());
    return true;
}

//==============================================================================
Keeper::Keeper (juce::File listFile, std::function<void()> onResult)
    : list (std::move (listFile)), ready (std::move (onResult))
{
    // The single thread runs tasks first in, first out, so the load queued at start finishes
    // before any save queued after it.
    thread = std::thread ([this] { run(); });
    pthread_setname_np (thread.native_handle(), "Tallowmere list");
}

// `stopping` is set under the mutex so run's wait cannot miss it. `abandonLoad` cuts a pending or
// running load short. run drains the remaining tasks before it returns, so the join waits for
// every save already queued.
Keeper::~Keeper()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    abandonLoad = true;
    wake.notify_all();
    thread.join();
}

void Keeper::run()
{
    for (;;)
    {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return stopping || ! tasks.empty(); });

            if (tasks.empty())
                return; // stopping, and every save handed over is done

            task = std::move (tasks.front());
            tasks.pop_front();
        }
        // The task runs without the mutex held, so load, save and takeResults can proceed
        // meanwhile.
        task();
    }
}

// An abandoned load still queues an isLoad result, without entries. `loadPosted` is set on every
// path, so waitForLoad cannot hang once the load has run.
void Keeper::load()
{
    const std::lock_guard<std::mutex> lock (mutex);
    tasks.push_back ([this]
    {
        Result result;
        result.isLoad = true;

        if (! abandonLoad.load())
        {
            auto r = read (list, &abandonLoad);
            result.ok = r.complete;
            result.stamp = r.stamp;

            if (r.complete)
            {
                known = r.entries; // shares the strings
                knownStamp = r.stamp;
                knownValid = true;
                result.entries = std::move (r.entries);
            }
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            results.push_back (std::move (result));
            loadPosted = true;
        }
        // `ready` is called on the keeper thread after the result is queued; the receiver fetches
        // it with takeResults.
        loaded.notify_all();
        ready();
    });
    wake.notify_all();
}

// `result.saved` records which changes this save covered. `post` runs exactly once: inside
// `whenReplaced` when the move succeeded, or after mergeAndWrite answers false, which happens only
// when the folder is missing or the move failed.
void Keeper::save (Entries changes)
{
    const std::lock_guard<std::mutex> lock (mutex);
    tasks.push_back ([this, changes = std::move (changes)]
    {
        Result result;
        result.saved = changes;
        Entries others;

        const auto post = [this, &result]
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                results.push_back (std::move (result));
            }
            ready();
        };

        // Posted while the order lock is still held: before any later read of the file
        // on the message thread.
        const auto ok = mergeAndWrite (list, changes, known, knownStamp, knownValid, &others, [&] (const Stamp& stamp)
        {
            result.ok = true;
            result.stamp = stamp;
            result.entries = std::move (others);
            post();
        }, &orderMutex);

        if (! ok)
            post();
    });
    wake.notify_all();
}

// Hands over every queued result at once and leaves the queue empty.
std::vector<Keeper::Result> Keeper::takeResults()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return std::exchange (results, {});
}

// Precondition: load must have been queued, or this waits for ever; `loadPosted` is never cleared.
void Keeper::waitForLoad()
{
    std::unique_lock<std::mutex> lock (mutex);
    loaded.wait (lock, [this] { return loadPosted; });
}
} // namespace tallowmere::downloadlist
