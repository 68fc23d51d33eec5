#pragma once

#include "store/CloudStore.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The download list file (downloads.json) and the worker that reads and writes it off
// the message thread. Declared here rather than file-local so the tests can reach it.
namespace tallowmere::downloadlist
{
using Entries = std::map<juce::String, juce::File, CloudStore::IdLess>;

/** Which version of the list file was seen: a rename gives a new inode, a write a
    new time; `exists` is false when there was no file. */
struct Stamp
{
    bool exists = false;
    juce::uint64 device = 0, inode = 0;
    juce::int64 size = 0, modifiedNs = 0, changedNs = 0;

    bool operator== (const Stamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs
            && changedNs == o.changedNs;
    }
    bool operator!= (const Stamp& o) const { return ! operator== (o); }
};

Stamp stampOf (const juce::File& file);

/** The entries of the list's text: the usable ids with path values ("/..." or "~/..."),
    the rest dropped. Anything but the plain layout the store writes goes through
    juce::JSON, which gives the same answer more slowly; `abandon`, when set, stops a
    long read early (the result is then incomplete and `false` is returned). */
bool parse (const juce::String& text, Entries& into, const std::atomic<bool>* abandon = nullptr);

/** The list's text for `entries`, byte for byte what juce::JSON::toString (multi-line)
    gives for {"version": 1, "files": {id: path, ...}} in the entries' order. */
juce::String toText (const Entries& entries);

/** Reads the list (missing, too big or not JSON: no entries) and the stamp of the very
    version read. */
struct Read
{
    Entries entries;
    Stamp stamp;
    bool complete = true;
};
Read read (const juce::File& list, const std::atomic<bool>* abandon = nullptr);

/** Holds the advisory lock that every writer of the list takes around its read, merge
    and write (a lock file beside the list; also between two stores of one process). */
class ScopedWriteLock
{
public:
    explicit ScopedWriteLock (const juce::File& list);
    ~ScopedWriteLock();
    bool locked() const { return fd >= 0; }

private:
    int fd = -1;
    JUCE_DECLARE_NON_COPYABLE (ScopedWriteLock)
};

/** Under the lock: reads the list unless it is still the version `known` holds (per
    `knownStamp`), adds `changes` over it and writes it atomically (synced). `known` and
    `knownStamp` become what was written; `others` receives the entries that other
    writers changed since `known` was last current. `whenReplaced` runs right after the
    new file took the old one's place, with `order` (when given) held from before the
    replacement until it returns. */
bool mergeAndWrite (const juce::File& list, const Entries& changes, Entries& known, Stamp& knownStamp, bool& knownValid,
                    Entries* others, const std::function<void (const Stamp&)>& whenReplaced = {}, std::mutex* order = nullptr);

/** A thread of its own that reads the list once and then merges and writes the
    changes handed to it, one at a time, in order. Results wait in a mailbox; `ready`
    is called on the worker after each one arrives. The destructor finishes every save
    handed over before it returns (a read not yet done is given up). */
class Keeper
{
public:
    struct Result
    {
        bool isLoad = false;
        bool ok = false;
        /** The load: the whole list. A save: the entries other writers changed. */
        Entries entries;
        /** A save: the changes it was given. */
        Entries saved;
        Stamp stamp;
    };

    Keeper (juce::File list, std::function<void()> ready);
    ~Keeper();

    void load();
    void save (Entries changes);

    std::vector<Result> takeResults();
    /** Blocks until the load's result waits in the mailbox (or was taken). */
    void waitForLoad();
    /** Held by the worker from replacing the file until its result is in the mailbox,
        and by a reader on the message thread around taking results and reading the
        file: a result never lands after a newer read. */
    std::mutex& order() { return orderMutex; }

private:
    void run();

    const juce::File list;
    std::function<void()> ready;
    std::mutex orderMutex;
    std::mutex mutex;
    std::condition_variable wake, loaded;
    std::deque<std::function<void()>> tasks;
    bool stopping = false, loadPosted = false;
    std::atomic<bool> abandonLoad { false };
    std::vector<Result> results;
    // The worker's own.
    Entries known;
    Stamp knownStamp;
    bool knownValid = false;
    std::thread thread;
};
} // namespace tallowmere::downloadlist
