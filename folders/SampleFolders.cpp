/*
 * Runs one background thread that scans the listed sample folders into a SoundIndex, watches them
 * with inotify where allowed, and publishes a ScanProgress snapshot. SampleFolders' public calls
 * run on the caller's thread: each takes the worker's lock, edits the folder list, the job queue
 * or the status, and wakes the thread through an eventfd and a condition variable. The thread runs
 * one queued job at a time. Between jobs it reads watch events, applies each change once it has
 * settled for settleMs, and re-checks missing folders every missingCheckMs, then sleeps in poll.
 * Queries go to a second, read-only index handle that is shared under the lock.
 */
#include "folders/SampleFolders.h"
#include "folders/FolderList.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tallowmere::folders
{
namespace
{
using Clock = std::chrono::steady_clock;

// A scan writes its records to the index once 256 have piled up or 250 ms have passed since the
// last write, whichever comes first.
constexpr size_t batchSize = 256;
constexpr auto batchTime = std::chrono::milliseconds (250);

bool isUnder (const std::string& path, const std::string& root)
{
    // The '/' check keeps sibling names apart: "/s/bc" is not under "/s/b", but "/s/b" and
    // "/s/b/x" are.
    return path == root || (path.size() > root.size() && path.compare (0, root.size(), root) == 0 && path[root.size()] == '/');
}

// With no slash, rfind returns npos and npos + 1 wraps to 0, so the whole string comes back.
std::string baseName (const std::string& path) { return path.substr (path.rfind ('/') + 1); }

// An empty name counts as hidden too; hidden entries are skipped by the scan and by watch events
// alike.
bool isHidden (const std::string& name) { return name.empty() || name[0] == '.'; }

/** The lower-case extensions of the formats the engine decodes, e.g. "wav". */
std::set<std::string> extensionsOf (juce::AudioFormatManager& formats)
{
    std::set<std::string> known;
    for (auto* f : formats)
        for (const auto& ext : f->getFileExtensions())
            known.insert (ext.trimCharactersAtStart (".").toLowerCase().toStdString());
    return known;
}

// The text after the last dot, lower-cased: "Kick.WAV" gives "wav", and a name with no dot gives
// an empty string.
std::string extensionOf (const std::string& name)
{
    const auto dot = name.rfind ('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr (dot + 1);
    for (auto& c : ext)
        c = (char) std::tolower ((unsigned char) c);
    return ext;
}

/** True when the folder holds anything at all (an unmounted drive's mount point is empty). */
bool hasEntries (const std::string& dir)
{
    // A folder that cannot be opened also counts as having nothing.
    DIR* d = ::opendir (dir.c_str());
    if (d == nullptr)
        return false;
    bool any = false;
    while (auto* e = ::readdir (d))
        if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
            any = true;
    ::closedir (d);
    return any;
}

FileStamp stampOf (const struct stat& st)
{
    // The modification time is in nanoseconds, so 5 s and 250 ns become 5000000250; stamps compare
    // equal only when both size and time match.
    return { (juce::int64) st.st_size, (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec };
}

juce::String describeErrno (int e)
{
    switch (e)
    {
        case EACCES:
        case EPERM: return "Permission denied: Tallowmere may not read it.";
        case ENAMETOOLONG: return "Its path is too long for the system to open.";
        case EIO: return "The drive reported a read error.";
        default: return "It cannot be opened: " + juce::String (std::strerror (e)) + ".";
    }
}
} // namespace

struct SampleFolders::Worker
{
    // Every member is initialised before the thread starts in the body's last line, so run() never
    // sees a half-built worker.
    Worker (juce::File dataFolder, Analyser a, Options o)
        : listFile (dataFolder.getChildFile ("folders.json")),
          indexFile (dataFolder.getChildFile ("sounds.sqlite")),
          analyser (std::move (a)),
          options (std::move (o)),
          list (listFile)
    {
        dataFolder.createDirectory();
        formats.registerBasicFormats();
        audioExtensions = extensionsOf (formats);
        // Each wake() adds to the eventfd's counter; run() reads it back to zero after poll.
        // Non-blocking, so that read never waits.
        wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without watching, inotifyFd stays -1, and addWatch, readEvents and the poll all leave it
        // out.
        if (options.watchChanges)
            inotifyFd = inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
        // Every listed folder starts as waiting, with a scan queued in list order.
        for (const auto& f : list.entries())
        {
            status.folders.push_back ({ f.id, f.path, FolderState::waiting, 0, 0 });
            jobs.push_back ({ Job::scan, f.id });
        }
        thread = std::thread ([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard g (lock);
            // quit is set under the lock so that a scan waiting in mayGoOn sees it when woken.
            quit = true;
        }
        wake();
        // The thread is joined before the descriptors it uses are closed.
        thread.join();
        if (inotifyFd >= 0)
            close (inotifyFd);
        close (wakeFd);
        if (posted != nullptr)
            posted->alive = false;
    }

    // ---- shared between threads, under `lock` -------------------------------------
    struct Job
    {
        enum Type
        {
            scan,
            forget
        } type;
        juce::int64 folderId;
    };

    mutable std::mutex lock;
    std::condition_variable resumed;
    std::deque<Job> jobs;
    bool quit = false, paused = false;
    // Counts cancel() calls; a scan copies it at start and stops once it differs.
    juce::uint64 cancels = 0;
    // Ids removed by the caller whose forget job has not run yet: refreshRoots leaves them out and
    // scans of them stop at their next check.
    std::set<juce::int64> removedFolders;
    ScanProgress status;
    // A separate handle for queries, shared so query() can go on using it outside the lock.
    std::shared_ptr<SoundIndex> reader;

    void wake()
    {
        const uint64_t one = 1;
        (void) ::write (wakeFd, &one, sizeof one);
        // Both signals are needed: between jobs the thread sleeps in poll, and while paused it
        // sleeps on the condition variable.
        resumed.notify_all();
    }

    /** Posts one onChange call to the message thread for any number of changes. */
    struct Posted
    {
        std::atomic<bool> alive { true }, pending { false };
    };
    std::shared_ptr<Posted> posted = std::make_shared<Posted>();

    void changed() // with `lock` held
    {
        if (options.onChange == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        // Only the first change since the last delivery posts a callback; later ones ride on it.
        if (posted->pending.exchange (true))
            return;
        juce::MessageManager::callAsync ([p = posted, f = options.onChange]
                                         {
                                             // pending is cleared before onChange runs, so a
                                             // change made during or after the call posts a new
                                             // one.
                                             p->pending = false;
                                             if (p->alive)
                                                 f();
                                         });
    }

    FolderStatus* statusOf (juce::int64 id)
    {
        // Needs the lock held; the pointer lasts only until status.folders is next changed.
        for (auto& f : status.folders)
            if (f.id == id)
                return &f;
        return nullptr;
    }

    void setState (juce::int64 id, FolderState s)
    {
        std::lock_guard g (lock);
        if (auto* f = statusOf (id))
            f->state = s;
        changed();
    }

    // ---- the scanner's own ----------------------------------------------------------
    const juce::File listFile, indexFile;
    Analyser analyser;
    Options options;
    FolderList list; // changed only on the caller's side, under `lock`
    juce::AudioFormatManager formats;
    std::set<std::string> audioExtensions;
    bool hasAudioExtension (const std::string& name) const { return audioExtensions.count (extensionOf (name)) != 0; }
    std::unique_ptr<SoundIndex> index;
    int wakeFd = -1, inotifyFd = -1;
    std::thread thread;

    struct Root
    {
        juce::int64 id;
        std::string path;
    };
    std::vector<Root> roots; // copied from the list when a job starts
    std::unordered_map<int, std::string> watchPath;
    std::map<std::string, int> pathWatch;
    std::map<std::string, Clock::time_point> pendingPaths; // settle deadline
    struct MoveOut
    {
        std::string path;
        Clock::time_point deadline;
    };
    std::unordered_map<uint32_t, MoveOut> movesOut;
    Clock::time_point nextMissingCheck = Clock::now();
    bool watchLimitReached = false;

    enum class Outcome
    {
        done,
        cancelled,
        vanished,
        quit
    };

    // Copied under the lock because the caller's thread edits the list, and the scanner then reads
    // its own copy without locking.
    void refreshRoots()
    {
        std::lock_guard g (lock);
        roots.clear();
        for (const auto& f : list.entries())
            if (removedFolders.count (f.id) == 0)
                roots.push_back ({ f.id, f.path.toStdString() });
    }

    const Root* rootOf (const std::string& path) const
    {
        const Root* best = nullptr;
        // Of the roots that contain the path, the one with the longest path wins.
        for (const auto& r : roots)
            if (isUnder (path, r.path) && (best == nullptr || r.path.size() > best->path.size()))
                best = &r;
        return best;
    }

    FolderState stateOf (juce::int64 id)
    {
        std::lock_guard g (lock);
        const auto* f = statusOf (id);
        // An id that is no longer in the status reports missing, so reconcile leaves it alone.
        return f != nullptr ? f->state : FolderState::missing;
    }

    void run()
    {
        juce::String note;
        index = SoundIndex::open (indexFile, note);
        {
            std::lock_guard g (lock);
            status.note = note;
            // The read handle is opened only after the writer opened the index.
            if (index != nullptr)
                reader = SoundIndex::openChecked (indexFile);
            status.indexReady = reader != nullptr;
            changed();
        }
        // Without an index the thread ends at once: queued jobs never run, and status.note carries
        // the reason.
        if (index == nullptr)
            return;
        refreshCounts();

        for (;;)
        {
            std::optional<Job> job;
            {
                std::lock_guard g (lock);
                if (quit)
                    return;
                // While paused the jobs stay queued, but watch events are still read so none are
                // lost.
                if (! paused && ! jobs.empty())
                {
                    job = jobs.front();
                    jobs.pop_front();
                }
            }
            readEvents();
            if (job)
            {
                runJob (*job);
                continue;
            }
            // Settled changes wait while paused; the missing-folder check does not.
            if (! isPaused())
                applySettledChanges();
            checkMissingFolders();
            setBusy (false);

            // The sleep ends at the nearest settle or move deadline, capped at missingCheckMs.
            auto timeout = std::chrono::milliseconds (options.missingCheckMs);
            const auto now = Clock::now();
            for (const auto& [path, due] : pendingPaths)
                timeout = std::min (timeout, std::chrono::duration_cast<std::chrono::milliseconds> (due - now));
            for (const auto& [cookie, m] : movesOut)
                timeout = std::min (timeout, std::chrono::duration_cast<std::chrono::milliseconds> (m.deadline - now));
            pollfd fds[2] = { { wakeFd, POLLIN, 0 }, { inotifyFd, POLLIN, 0 } };
            ::poll (fds, inotifyFd >= 0 ? 2 : 1, (int) std::max<juce::int64> (1, timeout.count() + 1));
            uint64_t n;
            (void) ::read (wakeFd, &n, sizeof n);
        }
    }

    bool isPaused()
    {
        std::lock_guard g (lock);
        return paused;
    }

    void setBusy (bool busy)
    {
        std::lock_guard g (lock);
        if (status.busy == busy)
            return;
        status.busy = busy;
        if (! busy)
            status.currentFolder.clear();
        changed();
    }

    void startRun()
    {
        std::lock_guard g (lock);
        if (! status.busy)
        {
            // The counters reset only when a run starts from idle, so jobs that follow each other
            // add up in one run.
            status.busy = true;
            status.filesSeen = status.filesToAnalyse = status.filesAnalysed = 0;
        }
        changed();
    }

    void runJob (const Job& job)
    {
        refreshRoots();
        if (job.type == Job::forget)
        {
            {
                std::lock_guard g (lock);
                // The id can leave removedFolders now: the list no longer holds it, so
                // refreshRoots leaves it out anyway.
                removedFolders.erase (job.folderId);
            }
            // The folder left the list: its watches and rows go, its files stay as they are.
            for (auto it = pathWatch.begin(); it != pathWatch.end();)
                if (rootOf (it->first) == nullptr)
                {
                    inotify_rm_watch (inotifyFd, it->second);
                    watchPath.erase (it->second);
                    it = pathWatch.erase (it);
                }
                else
                    ++it;
            index->removeFolder (job.folderId);
            refreshCounts();
            return;
        }
        const Root* root = nullptr;
        for (const auto& r : roots)
            if (r.id == job.folderId)
                root = &r;
        if (root == nullptr)
            return;
        // A copy, so it outlives any rebuild of roots.
        const Root r = *root;
        startRun();
        {
            std::lock_guard g (lock);
            status.currentFolder = juce::String::fromUTF8 (r.path.data(), (int) r.path.size());
        }
        struct stat st;
        // A root that is no longer a folder becomes missing with its rows kept; it is not scanned.
        if (::stat (r.path.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode))
        {
            markMissing (r);
            return;
        }
        setState (r.id, FolderState::scanning);
        // Outcome::quit leaves the folder's state as it was.
        const auto outcome = scanTree (r, r.path);
        if (outcome == Outcome::done)
            setState (r.id, FolderState::ready);
        else if (outcome == Outcome::cancelled)
            setState (r.id, FolderState::cancelled);
        else if (outcome == Outcome::vanished)
            markMissing (r);
    }

    void markMissing (const Root& r)
    {
        removeWatchesUnder (r.path);
        setState (r.id, FolderState::missing);
    }

    void checkMissingFolders()
    {
        if (Clock::now() < nextMissingCheck)
            return;
        nextMissingCheck = Clock::now() + std::chrono::milliseconds (options.missingCheckMs);
        refreshRoots();
        for (const auto& r : roots)
        {
            struct stat st;
            // A missing folder is queued again once it exists and either holds something or had no
            // rows; an empty mount point of a folder with indexed sounds stays missing.
            if (stateOf (r.id) == FolderState::missing && ::stat (r.path.c_str(), &st) == 0 && S_ISDIR (st.st_mode)
                && (hasEntries (r.path) || index->rowsUnder (r.path).empty()))
            {
                std::lock_guard g (lock);
                jobs.push_back ({ Job::scan, r.id });
                if (auto* f = statusOf (r.id))
                    f->state = FolderState::waiting;
                changed();
            }
        }
    }

    /** Waits while paused. False when the scan must stop. */
    bool mayGoOn (juce::uint64 cancelsAtStart, juce::int64 folderId, Outcome& why)
    {
        std::unique_lock g (lock);
        if (paused)
        {
            status.paused = true;
            changed();
            // The wait ends on resume, quit or a cancel; the checks below then decide whether the
            // scan goes on.
            resumed.wait (g, [&] { return ! paused || quit || cancels != cancelsAtStart; });
            status.paused = false;
            changed();
        }
        if (quit)
            why = Outcome::quit;
        else if (cancels != cancelsAtStart || removedFolders.count (folderId) != 0)
            why = Outcome::cancelled;
        else
            return true;
        return false;
    }

    void addWatch (const std::string& dir)
    {
        if (inotifyFd < 0)
            return;
        // IN_DONT_FOLLOW and IN_ONLYDIR keep a watch from landing on a link or a file.
        const int wd = inotify_add_watch (inotifyFd, dir.c_str(),
                                          IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MODIFY | IN_DELETE | IN_MOVED_FROM
                                              | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW
                                              | IN_EXCL_UNLINK);
        if (wd < 0)
        {
            // Hitting the system limit (ENOSPC) is reported once in status.note; later failures
            // are silent.
            if (errno == ENOSPC && ! watchLimitReached)
            {
                watchLimitReached = true;
                std::lock_guard g (lock);
                status.note = "The system's limit of watched folders was reached: changes in some folders show after a rescan.";
                changed();
            }
            return;
        }
        // inotify hands back the same descriptor for a folder it already watches, for example one
        // seen again under a new name, so the stale path is dropped first.
        if (auto old = watchPath.find (wd); old != watchPath.end())
            pathWatch.erase (old->second);
        watchPath[wd] = dir;
        pathWatch[dir] = wd;
    }

    void removeWatchesUnder (const std::string& path)
    {
        // pathWatch is ordered, so every path starting with `path` follows lower_bound in one run,
        // and the prefix test ends the loop. isUnder skips siblings inside that run, such as
        // "/s/bc" when removing "/s/b".
        for (auto it = pathWatch.lower_bound (path); it != pathWatch.end() && it->first.compare (0, path.size(), path) == 0;)
        {
            if (! isUnder (it->first, path))
            {
                ++it;
                continue;
            }
            inotify_rm_watch (inotifyFd, it->second);
            watchPath.erase (it->second);
            it = pathWatch.erase (it);
        }
    }

    void renameWatchesUnder (const std::string& from, const std::string& to)
    {
        // Renamed keys are collected first and inserted after the walk, so new keys cannot land
        // inside the range being walked. Example: "/s/a/x" moved from "/s/a" to "/s/b" becomes
        // "/s/b/x" with the same descriptor.
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = pathWatch.lower_bound (from); it != pathWatch.end() && it->first.compare (0, from.size(), from) == 0;)
        {
            if (! isUnder (it->first, from))
            {
                ++it;
                continue;
            }
            moved.emplace_back (to + it->first.substr (from.size()), it->second);
            it = pathWatch.erase (it);
        }
        for (const auto& [path, wd] : moved)
        {
            pathWatch[path] = wd;
            watchPath[wd] = path;
        }
    }

    struct Candidate
    {
        std::string path;
        FileStamp stamp;
    };

    /** Scans `start` (the folder's root or a folder inside it): every audio file under
        it that is new or changed is examined, rows of files no longer there go. */
    Outcome scanTree (const Root& root, const std::string& start)
    {
        juce::uint64 cancelsAtStart;
        {
            std::lock_guard g (lock);
            cancelsAtStart = cancels;
        }
        Outcome why = Outcome::done;
        auto known = index->rowsUnder (start);
        std::vector<Candidate> found;
        std::vector<std::string> unreadable;
        std::vector<SoundRecord> batch;
        std::set<std::string> seen;
        std::vector<std::string> stack { start };
        int walked = 0;

        while (! stack.empty())
        {
            // Pause, cancel and quit are checked every 64 folders during the walk.
            if ((++walked & 63) == 0 && ! mayGoOn (cancelsAtStart, root.id, why))
                return why;
            const auto dir = stack.back();
            stack.pop_back();
            DIR* d = ::opendir (dir.c_str());
            if (d == nullptr)
            {
                const int e = errno;
                // Only the root vanishing ends the scan; a subfolder that went missing since its
                // listing is just skipped.
                if (dir == root.path && (e == ENOENT || e == ENOTDIR))
                    return Outcome::vanished;
                if (e == ENOENT || e == ENOTDIR)
                    continue; // gone between the listing and now
                // Recorded once: the row stays as long as the folder stays unreadable.
                unreadable.push_back (dir);
                // Marked as seen so the last phase keeps the folder's row; an error row is written
                // only if the folder has none yet.
                seen.insert (dir);
                struct stat st {};
                ::stat (dir.c_str(), &st);
                auto k = known.find (dir);
                if (k == known.end() || ! k->second.hasError)
                    batch.push_back (errorRecord (root, dir, stampOf (st), "This folder cannot be read. " + describeErrno (e), true));
                continue;
            }
            // Every folder that opens is watched, so new subfolders get watches when they are
            // first scanned.
            addWatch (dir);
            int entries = 0;
            while (auto* entry = ::readdir (d))
            {
                const std::string name = entry->d_name;
                // Hidden entries still count, so a folder holding only dotfiles is not taken for
                // an empty mount point.
                if (name != "." && name != "..")
                    ++entries;
                if (isHidden (name))
                    continue;
                const auto full = dir + "/" + name;
                bool isDir = entry->d_type == DT_DIR;
                bool isFile = entry->d_type == DT_REG;
                if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
                {
                    struct stat st;
                    if (::stat (full.c_str(), &st) == 0)
                    {
                        // Linked folders are not followed (they could loop); linked files are.
                        isDir = S_ISDIR (st.st_mode) && entry->d_type == DT_UNKNOWN;
                        isFile = S_ISREG (st.st_mode);
                    }
                }
                if (isDir)
                    stack.push_back (full);
                else if (isFile && hasAudioExtension (name))
                {
                    struct stat st;
                    if (::stat (full.c_str(), &st) == 0)
                        found.push_back ({ full, stampOf (st) });
                }
            }
            ::closedir (d);
            // A folder that held sounds and is now wholly empty is taken for an unmounted
            // drive's mount point: marked missing, never emptied.
            if (dir == root.path && entries == 0 && ! known.empty())
                return Outcome::vanished;
        }

        std::vector<Candidate> changedFiles;
        for (auto& c : found)
        {
            seen.insert (c.path);
            auto k = known.find (c.path);
            // New files and files whose size or time changed are analysed; the rest keep their
            // rows.
            if (k == known.end() || ! (k->second.stamp == c.stamp))
                changedFiles.push_back (std::move (c));
        }
        {
            std::lock_guard g (lock);
            status.filesSeen += (int) found.size();
            status.filesToAnalyse += (int) changedFiles.size();
            changed();
        }

        auto lastFlush = Clock::now();
        std::vector<std::string> gone;
        auto flush = [&]
        {
            index->write (batch);
            index->removeRows (gone);
            batch.clear();
            gone.clear();
            lastFlush = Clock::now();
            refreshCounts();
        };
        for (const auto& c : changedFiles)
        {
            // A pause writes what is finished before mayGoOn starts waiting.
            if (isPaused())
                flush(); // what is done shows while paused
            if (! mayGoOn (cancelsAtStart, root.id, why))
                break;
            bool vanished = false;
            auto record = examine (root, c, vanished, cancelsAtStart);
            if (stopRequested (cancelsAtStart, root.id))
            {
                why = Outcome::cancelled; // stopped during the analysis: its result is dropped, the file analysed next time
                break;
            }
            if (vanished)
            {
                // Gone since the listing: the whole folder, or just this file?
                struct stat st;
                // Telling a deleted file from a removed root: only a failing stat of the root ends
                // the scan as vanished.
                if (::stat (root.path.c_str(), &st) != 0)
                {
                    why = Outcome::vanished;
                    break;
                }
                gone.push_back (c.path);
            }
            else
                batch.push_back (std::move (record));
            {
                std::lock_guard g (lock);
                ++status.filesAnalysed;
                changed();
            }
            if (batch.size() >= batchSize || Clock::now() - lastFlush > batchTime)
                flush();
        }
        flush();
        // A scan that did not finish returns before the stale-row phase, so a partial walk never
        // deletes rows.
        if (why != Outcome::done)
            return why;

        // Rows of files that are no longer there, except under folders that could not be read.
        for (const auto& [path, k] : known)
        {
            if (seen.count (path) != 0)
                continue;
            bool keep = false;
            for (const auto& u : unreadable)
                keep = keep || isUnder (path, u);
            if (! keep)
                gone.push_back (path);
        }
        if (! gone.empty())
            flush();
        return Outcome::done;
    }

    // Builds a record with no analysis, used for errors and as the start of every examined file.
    // relativePath is relative to the root: root "/s" and path "/s/d/k.wav" give "d/k.wav"; the
    // root itself gives its own name.
    SoundRecord errorRecord (const Root& root, const std::string& path, FileStamp stamp, const juce::String& message, bool isDirectory)
    {
        SoundRecord r;
        r.path = path;
        r.folderId = root.id;
        r.relativePath = displayPath (path.size() > root.path.size() ? path.substr (root.path.size() + 1) : baseName (path));
        r.name = displayPath (baseName (path));
        r.stamp = stamp;
        r.isDirectory = isDirectory;
        r.analysis.error = message;
        return r;
    }

    /** Reads the file's header with the engine's formats, then has it analysed. */
    /** For the analysis: the scan it works for was cancelled, its folder removed or the
        folders are closing. Pausing waits for the file in hand instead. */
    bool stopRequested (juce::uint64 cancelsAtStart, juce::int64 folderId)
    {
        std::lock_guard g (lock);
        return quit || cancels != cancelsAtStart || removedFolders.count (folderId) != 0;
    }

    // Checks in order of cost: the name as UTF-8, an open that only collects errno, the size, the
    // decoder's header, and only then the analyser. Every failure keeps the path and stamp and
    // carries only an error message, so the file is not retried until its stamp changes.
    SoundRecord examine (const Root& root, const Candidate& c, bool& vanished, juce::uint64 cancelsAtStart)
    {
        auto r = errorRecord (root, c.path, c.stamp, {}, false);
        auto fail = [&] (const juce::String& message)
        {
            r.analysis = {};
            r.analysis.error = message;
            return r;
        };
        if (! isValidUtf8 (c.path))
            return fail ("Its name is not valid UTF-8 text, so it cannot be handed to a host; rename it to use it.");
        const int fd = ::open (c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            // Only ENOENT marks the file vanished; other open errors become an error row.
            vanished = errno == ENOENT;
            return fail (describeErrno (errno));
        }
        ::close (fd);
        if (c.stamp.size == 0)
            return fail ("The file is empty.");

        const juce::File file (juce::String::fromUTF8 (c.path.data(), (int) c.path.size()));
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader == nullptr)
                return fail ("It is not a sound Tallowmere can decode: damaged, or not the format its name says.");
            // Header values outside 1000 to 1536000 Hz, with no channels or no samples, are
            // refused before the analyser runs.
            if (! (reader->sampleRate >= 1000 && reader->sampleRate <= 1536000) || reader->numChannels < 1
                || reader->lengthInSamples < 1)
                return fail ("Its header describes no playable sound.");
            r.sampleRate = reader->sampleRate;
            r.channels = (int) reader->numChannels;
            r.lengthSeconds = (double) reader->lengthInSamples / reader->sampleRate;
        }
        try
        {
            // The analyser gets the same stop test the scan uses, so it can give up when the scan
            // is cancelled or its folder is removed.
            r.analysis = analyser (file, [this, cancelsAtStart, id = root.id] { return stopRequested (cancelsAtStart, id); });
        }
        catch (const std::exception& e)
        {
            r.analysis = {};
            r.analysis.error = juce::String ("The analysis failed: ") + e.what();
        }
        catch (...)
        {
            r.analysis = {};
            r.analysis.error = "The analysis failed.";
        }
        return r;
    }

    void refreshCounts()
    {
        // The counts come from the index outside the lock; a folder with no entry in them shows
        // zero.
        const auto counts = index->counts();
        std::lock_guard g (lock);
        for (auto& f : status.folders)
        {
            const auto it = counts.find (f.id);
            f.sounds = it == counts.end() ? 0 : it->second.sounds;
            f.problems = it == counts.end() ? 0 : it->second.problems;
        }
        // indexChanges goes up on every refresh, whether or not the counts changed.
        ++status.indexChanges;
        changed();
    }

    // ---- changes while running --------------------------------------------------------
    void readEvents()
    {
        if (inotifyFd < 0)
            return;
        alignas (inotify_event) char buffer[64 * 1024];
        for (;;)
        {
            // The descriptor is non-blocking, so the loop drains every queued event and ends when
            // read returns nothing.
            const auto n = ::read (inotifyFd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (char* p = buffer; p < buffer + n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (p);
                // Each record is the fixed header followed by e->len bytes of name, so the next
                // record starts after both.
                p += sizeof (inotify_event) + e->len;
                handleEvent (*e);
            }
        }
    }

    void handleEvent (const inotify_event& e)
    {
        if (e.mask & IN_Q_OVERFLOW)
        {
            // Events were lost: every folder is looked at again (unchanged files cost a stat each).
            refreshRoots();
            std::lock_guard g (lock);
            for (const auto& r : roots)
                jobs.push_back ({ Job::scan, r.id });
            return;
        }
        const auto w = watchPath.find (e.wd);
        if (w == watchPath.end())
            return;
        const std::string dir = w->second;
        if (e.mask & IN_IGNORED)
        {
            // The path mapping goes only if it still points to this descriptor; addWatch may
            // already have given the path a new one.
            if (auto p = pathWatch.find (dir); p != pathWatch.end() && p->second == e.wd)
                pathWatch.erase (p);
            watchPath.erase (w);
            return;
        }
        const auto settle = Clock::now() + std::chrono::milliseconds (options.settleMs);
        // Events with no name are about the watched folder itself; only deletion, moving or
        // unmounting puts it up for a settled look.
        if (e.len == 0 || e.name[0] == 0)
        {
            if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                pendingPaths[dir] = settle; // looked at again: a folder's root that went or was unmounted becomes missing
            return;
        }
        const std::string name = e.name;
        if (isHidden (name))
            return;
        const auto full = dir + "/" + name;
        // Plain files without an audio extension are ignored, except when moved out: a sound
        // renamed away from an audio name then expires as a move and its row goes.
        if (! (e.mask & IN_ISDIR) && ! hasAudioExtension (name) && ! (e.mask & IN_MOVED_FROM))
            return;
        if (e.mask & IN_MOVED_FROM)
        {
            // Held by cookie until its deadline; a matching move-in within that time becomes a
            // move, otherwise the path is treated as gone.
            movesOut[e.cookie] = { full, settle };
            return;
        }
        if (e.mask & IN_MOVED_TO)
        {
            if (auto m = movesOut.find (e.cookie); m != movesOut.end())
            {
                const auto from = m->second.path;
                movesOut.erase (m);
                applyMove (from, full);
            }
        }
        // Every other event only schedules the path; repeated events push its deadline back, so a
        // file being copied is looked at once it goes quiet.
        pendingPaths[full] = settle;
    }

    void applyMove (const std::string& from, const std::string& to)
    {
        refreshRoots();
        const auto* target = rootOf (to);
        // A move to somewhere outside every root is handled as a removal.
        if (target == nullptr)
        {
            removeWatchesUnder (from);
            index->removeUnder (from);
        }
        else
        {
            renameWatchesUnder (from, to);
            // Watches and rows follow the move, and the rows go to the destination's root, which
            // may be a different folder.
            index->move (from, to, target->id, target->path);
        }
        refreshCounts();
    }

    void applySettledChanges()
    {
        const auto now = Clock::now();
        std::vector<std::string> due;
        for (auto it = movesOut.begin(); it != movesOut.end();)
        {
            // Moved out of every watched folder: gone.
            if (it->second.deadline <= now)
            {
                // An expired move-out joins the due paths; reconcile then finds it missing and
                // removes its rows.
                due.push_back (it->second.path);
                it = movesOut.erase (it);
            }
            else
                ++it;
        }
        for (auto it = pendingPaths.begin(); it != pendingPaths.end();)
        {
            if (it->second <= now)
            {
                due.push_back (it->first);
                it = pendingPaths.erase (it);
            }
            else
                ++it;
        }
        if (due.empty())
            return;
        refreshRoots();
        for (const auto& path : due)
            reconcile (path);
    }

    void reconcile (const std::string& path)
    {
        const auto* found = rootOf (path);
        if (found == nullptr)
            return;
        const Root root = *found;
        const auto state = stateOf (root.id);
        // Folders that are missing or already have a scan queued are left to that scan.
        if (state == FolderState::missing || state == FolderState::waiting)
            return; // its own scan will see to it
        startRun();
        struct stat st;
        if (::stat (path.c_str(), &st) != 0)
        {
            if (path == root.path)
                markMissing (root); // unplugged or moved away: its sounds stay listed
            else
            {
                removeWatchesUnder (path);
                index->removeUnder (path);
                refreshCounts();
            }
            return;
        }
        if (path == root.path)
        {
            // Still there (moved back at once, or a remount): look again.
            std::lock_guard g (lock);
            // The root is there again, so a full scan is queued rather than done here.
            jobs.push_back ({ Job::scan, root.id });
            return;
        }
        if (S_ISDIR (st.st_mode))
        {
            if (scanTree (root, path) == Outcome::vanished)
                markMissing (root);
            return;
        }
        if (! S_ISREG (st.st_mode))
            return;
        const Candidate c { path, stampOf (st) };
        // An unchanged file costs no analysis.
        if (const auto known = index->row (path); known && known->stamp == c.stamp)
            return;
        {
            std::lock_guard g (lock);
            ++status.filesSeen;
            ++status.filesToAnalyse;
        }
        bool vanished = false;
        juce::uint64 cancelsAtStart;
        {
            std::lock_guard g (lock);
            cancelsAtStart = cancels;
        }
        auto record = examine (root, c, vanished, cancelsAtStart);
        // A result from a stopped analysis is dropped; the file is looked at again on a later
        // scan.
        if (stopRequested (cancelsAtStart, root.id))
            return;
        if (vanished)
            index->removeUnder (path);
        else
            index->write ({ record });
        {
            std::lock_guard g (lock);
            ++status.filesAnalysed;
        }
        refreshCounts();
    }
};

SampleFolders::SampleFolders (juce::File dataFolder, Analyser analyser, Options options)
    : worker (std::make_unique<Worker> (std::move (dataFolder), std::move (analyser), std::move (options)))
{
}

SampleFolders::SampleFolders (juce::File dataFolder, Analyser analyser)
    : SampleFolders (std::move (dataFolder), std::move (analyser), Options {})
{
}

SampleFolders::~SampleFolders() = default;

juce::File SampleFolders::defaultDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Tallowmere")
        .getChildFile ("Folders");
}

juce::int64 SampleFolders::addFolder (const juce::File& folder, juce::String& error)
{
    // The worker reads the list under this lock in refreshRoots, so it is changed under the same
    // lock.
    std::lock_guard g (worker->lock);
    const auto id = worker->list.add (folder, error);
    if (id != 0)
    {
        worker->status.folders.push_back ({ id, worker->list.find (id)->path, FolderState::waiting, 0, 0 });
        worker->jobs.push_back ({ Worker::Job::scan, id });
        worker->changed();
        worker->wake();
    }
    return id;
}

bool SampleFolders::removeFolder (juce::int64 id)
{
    std::lock_guard g (worker->lock);
    if (! worker->list.remove (id))
        return false;
    std::erase_if (worker->status.folders, [id] (const FolderStatus& f) { return f.id == id; });
    // Pending jobs for the folder are dropped and forget goes to the front so it runs next;
    // removedFolders stops a scan of it that is running.
    std::erase_if (worker->jobs, [id] (const Worker::Job& j) { return j.folderId == id; });
    worker->removedFolders.insert (id);
    worker->jobs.push_front ({ Worker::Job::forget, id });
    worker->changed();
    worker->wake();
    return true;
}

void SampleFolders::rescan (juce::int64 folderId)
{
    std::lock_guard g (worker->lock);
    for (auto& f : worker->status.folders)
    {
        // An id of 0 rescans every folder; missing folders keep their state, and their job then
        // checks them again.
        if (folderId != 0 && f.id != folderId)
            continue;
        worker->jobs.push_back ({ Worker::Job::scan, f.id });
        if (f.state != FolderState::missing)
            f.state = FolderState::waiting;
    }
    worker->changed();
    worker->wake();
}

void SampleFolders::pause()
{
    std::lock_guard g (worker->lock);
    // There is no wake: the running scan sees the flag at its next check, and the idle loop at its
    // next pass.
    worker->paused = true;
}

void SampleFolders::resume()
{
    std::lock_guard g (worker->lock);
    worker->paused = false;
    worker->wake();
}

void SampleFolders::cancel()
{
    std::lock_guard g (worker->lock);
    ++worker->cancels;
    for (const auto& j : worker->jobs)
        if (auto* f = worker->statusOf (j.folderId); f != nullptr && j.type == Worker::Job::scan && f->state == FolderState::waiting)
            f->state = FolderState::cancelled;
    std::erase_if (worker->jobs, [] (const Worker::Job& j) { return j.type == Worker::Job::scan; });
    worker->changed();
    worker->wake();
}

ScanProgress SampleFolders::progress() const
{
    std::lock_guard g (worker->lock);
    auto copy = worker->status;
    // Paused: asked to, and no file is being worked on any more.
    copy.paused = worker->paused && (copy.paused || ! copy.busy);
    return copy;
}

SoundPage SampleFolders::query (const SoundQuery& q) const
{
    std::shared_ptr<SoundIndex> reader;
    {
        std::lock_guard g (worker->lock);
        // The handle is copied under the lock and used outside it, so a query never holds up the
        // scanner; with no index the page is empty.
        reader = worker->reader;
    }
    return reader != nullptr ? reader->query (q) : SoundPage {};
}

bool SampleFolders::setCorrection (juce::int64 soundId, std::optional<double> tempo, std::optional<juce::String> key)
{
    std::shared_ptr<SoundIndex> reader;
    {
        std::lock_guard g (worker->lock);
        reader = worker->reader;
    }
    // Without an index the correction is refused and false comes back.
    return reader != nullptr && reader->setCorrection (soundId, tempo, key);
}
} // namespace tallowmere::folders
