// The download list with an empty library and with 100 000 downloaded sounds: opening
// a store until its downloads are known, the message thread's longest single step
// while one finished download, and a burst of 150, reach the list on disk (and, apart,
// the requests for them), the answers the page asks for (the downloaded ids, and the
// reload before them), and destroying a store whose save is pending.
// Downloads come from the loopback test server; the library is the store tests'
// fixture (tests/store/LibraryFixture).
#include "LibraryFixture.h"
#include "store/CloudStore.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace tallowmere;

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

struct Server
{
    Server()
    {
        int pipeFds[2];
        if (pipe (pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
        char* argv[] = { const_cast<char*> ("/usr/bin/python3"), const_cast<char*> (TALLOWMERE_LOOPBACK_SERVER), nullptr };
        posix_spawn (&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        close (pipeFds[1]);
        std::string line;
        char c;
        while (read (pipeFds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close (pipeFds[0]);
        url = "http://127.0.0.1:" + juce::String (line) + "/bytes/2000";
    }
    ~Server()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    juce::String url;
};

// A private HOME per library size, its library made once with a file on disk for
// every entry; every measurement starts from the fixture's own list.
struct Library
{
    explicit Library (int count)
    {
        root = juce::File::createTempFile ("bench-list-home");
        root.createDirectory();
        use();
        library = storetest::makeDownloadedLibrary (count, root.getChildFile ("Documents/Tallowmere/Library"));
        const auto t0 = nowMs();
        ok = storetest::writeDownloadedLibrary (library, listFile(), true);
        fixtureMs = nowMs() - t0;
    }
    ~Library() { root.deleteRecursively(); }

    void use() const
    {
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DOCUMENTS_DIR");
    }
    juce::File listFile() const { return getAppDataDirectory().getChildFile ("downloads.json"); }
    void reset() const
    {
        use();
        listFile().replaceWithText (storetest::downloadListText (library));
    }

    juce::File root;
    storetest::DownloadedLibrary library;
    bool ok = false;
    double fixtureMs = 0;
};

Library& library (int count)
{
    static std::map<int, std::unique_ptr<Library>> made;
    auto& l = made[count];
    if (l == nullptr)
        l = std::make_unique<Library> (count);
    return *l;
}

Server& server()
{
    static Server s;
    return s;
}

// The message loop, run one message at a time; the longest message (the longest the
// message thread was held at once) is kept.
struct Pump
{
    bool until (const std::function<bool()>& done, double timeoutMs = 60000)
    {
        const auto end = nowMs() + timeoutMs;
        while (! done())
        {
            if (nowMs() > end)
                return false;
            const auto t0 = nowMs();
            if (juce::detail::dispatchNextMessageOnSystemQueue (true))
                longest = std::max (longest, nowMs() - t0);
            else
                juce::Thread::sleep (1);
        }
        return true;
    }
    // A call made on the message thread, as one step.
    template <typename F>
    auto step (F&& f)
    {
        const auto t0 = nowMs();
        struct After { Pump& p; double t0; ~After() { p.longest = std::max (p.longest, nowMs() - t0); } } after { *this, t0 };
        return f();
    }
    double longest = 0;
};

struct Done : CloudStore::Listener
{
    void previewReady (const juce::String&, bool) override {}
    void downloadChanged (const CloudStore::DownloadEvent& e) override
    {
        if (e.status != "progress")
            finished[e.id] = e.status;
    }
    std::map<juce::String, juce::String> finished;
};

struct Figures
{
    double openMs = 0, openLongestMs = 0;
    double oneLongestMs = 0, oneSavedMs = 0, oneRequestMs = 0;
    double burstLongestMs = 0, burstSavedMs = 0, burstRequestMs = 0;
    double idsMs = 0, reloadAndIdsMs = 0;
    double destroyPendingMs = 0;
    int ids = 0;
};
std::map<int, Figures> figures;

// The list's text names every id (its layout is known, and a full parse would be timed too).
bool listMentions (const juce::File& list, const juce::StringArray& ids)
{
    const auto text = list.loadFileAsString();
    for (const auto& id : ids)
        if (! text.contains ("\"" + id + "\":"))
            return false;
    return text.isNotEmpty();
}

void record (double& best, double ms) { best = best == 0 ? ms : std::min (best, ms); }

int nextId = 100000000;

// Construction until the downloads are known (the list is read on its own thread and
// taken in by a message), and the longest message-thread step meanwhile.
void BM_Open (benchmark::State& state)
{
    auto& lib = library ((int) state.range (0));
    auto& f = figures[(int) state.range (0)];
    for (auto _ : state)
    {
        lib.reset();
        Pump pump;
        const auto t0 = nowMs();
        std::unique_ptr<CloudStore> store;
        pump.step ([&] { store = std::make_unique<CloudStore>(); });
        const auto known = pump.until ([&] { return pump.step ([&] { return store->downloadsKnown(); }); });
        const auto ms = nowMs() - t0;
        const auto last = lib.library.entries.empty() ? juce::String ("1") : lib.library.entries.back().first;
        if (! known || (! lib.library.entries.empty() && store->findDownloadedFile (last) != lib.library.entries.back().second))
            state.SkipWithError ("the list was not read");
        state.SetIterationTime (ms / 1000.0);
        record (f.openMs, ms);
        record (f.openLongestMs, pump.longest);
    }
}

// `count` downloads finish at once; the message thread is timed until the list is
// on disk with all of them.
void finishDownloads (benchmark::State& state, int count, double& longestOut, double& savedOut, double& requestOut)
{
    auto& lib = library ((int) state.range (0));
    auto& srv = server();
    for (auto _ : state)
    {
        lib.reset();
        Done done;
        auto store = std::make_unique<CloudStore>();
        store->listeners.add (&done);
        Pump pump;
        pump.until ([&] { return store->downloadsKnown(); }); // a download is asked for once the page shows

        juce::StringArray ids;
        for (int i = 0; i < count; ++i)
            ids.add (juce::String (nextId++));
        // The requests are timed apart: each looks through the list for a free name.
        Pump asking;
        for (const auto& id : ids)
            asking.step ([&] { store->requestDownload (id, srv.url, "Bench", id + ".wav", {}); });
        pump.longest = 0;
        const auto requested = nowMs();
        const bool ok = pump.until ([&] { return (int) done.finished.size() == count; })
                        && pump.until ([&] { return ! store->savePending; });
        const auto savedMs = nowMs() - requested;
        for (const auto& [id, status] : done.finished)
            if (status != "done")
                state.SkipWithError ("a download failed");
        if (! ok || ! listMentions (lib.listFile(), ids))
            state.SkipWithError ("the list on disk misses a download");
        store->listeners.remove (&done);
        store.reset();
        state.SetIterationTime (pump.longest / 1000.0);
        record (longestOut, pump.longest);
        record (requestOut, asking.longest);
        record (savedOut, savedMs);
    }
}

void BM_OneFinishedDownload (benchmark::State& state)
{
    auto& f = figures[(int) state.range (0)];
    finishDownloads (state, 1, f.oneLongestMs, f.oneSavedMs, f.oneRequestMs);
}

void BM_BurstOf150FinishedDownloads (benchmark::State& state)
{
    auto& f = figures[(int) state.range (0)];
    finishDownloads (state, 150, f.burstLongestMs, f.burstSavedMs, f.burstRequestMs);
}

// The page's questions: the downloaded ids (each checked on disk), and the reload of
// the list its "downloads" call makes before asking.
void BM_DownloadedIds (benchmark::State& state)
{
    auto& lib = library ((int) state.range (0));
    auto& f = figures[(int) state.range (0)];
    lib.reset();
    CloudStore store;
    store.findDownloadedFile ("1"); // known
    for (auto _ : state)
    {
        auto t0 = nowMs();
        const auto ids = store.getDownloadedIds();
        record (f.idsMs, nowMs() - t0);
        t0 = nowMs();
        store.reloadDownloads();
        const auto again = store.getDownloadedIds();
        const auto ms = nowMs() - t0;
        record (f.reloadAndIdsMs, ms);
        f.ids = ids.size();
        if (ids.size() != (int) lib.library.entries.size() || again.size() != ids.size())
            state.SkipWithError ("wrong number of ids");
        state.SetIterationTime (ms / 1000.0);
    }
}

// A store destroyed while a finished download waits for its save: the list must hold it.
void BM_DestroyWithAPendingSave (benchmark::State& state)
{
    auto& lib = library ((int) state.range (0));
    auto& f = figures[(int) state.range (0)];
    auto& srv = server();
    for (auto _ : state)
    {
        lib.reset();
        Done done;
        auto store = std::make_unique<CloudStore>();
        store->listeners.add (&done);
        const auto id = juce::String (nextId++);
        store->requestDownload (id, srv.url, "Bench", id + ".wav", {});
        Pump pump;
        if (! pump.until ([&] { return done.finished.count (id) > 0; }) || ! store->savePending)
            state.SkipWithError ("no pending save");
        store->listeners.remove (&done);
        const auto t0 = nowMs();
        store.reset();
        const auto ms = nowMs() - t0;
        if (! listMentions (lib.listFile(), { id }))
            state.SkipWithError ("the pending save was lost");
        state.SetIterationTime (ms / 1000.0);
        record (f.destroyPendingMs, ms);
    }
}

constexpr int big = 100000;
BENCHMARK (BM_Open)->Arg (0)->Arg (big)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OneFinishedDownload)->Arg (0)->Arg (big)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BurstOf150FinishedDownloads)->Arg (0)->Arg (big)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DownloadedIds)->Arg (0)->Arg (big)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DestroyWithAPendingSave)->Arg (0)->Arg (big)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto& [count, f] : figures)
    {
        std::printf ("download list of %d sounds: open until known %.1f ms (longest message-thread step %.1f ms)\n", count,
                     f.openMs, f.openLongestMs);
        std::printf ("download list of %d sounds: one finished download holds the message thread at most %.1f ms, on disk"
                     " after %.0f ms; a burst of 150 at most %.1f ms, on disk after %.0f ms\n",
                     count, f.oneLongestMs, f.oneSavedMs, f.burstLongestMs, f.burstSavedMs);
        std::printf ("download list of %d sounds: asking for a download holds the message thread %.1f ms (the longest of"
                     " 150: %.1f ms)\n",
                     count, f.oneRequestMs, f.burstRequestMs);
        std::printf ("download list of %d sounds: downloaded ids (%d) %.1f ms, reload then ids %.1f ms; destroying a store"
                     " with a pending save %.1f ms (best of each)\n",
                     count, f.ids, f.idsMs, f.reloadAndIdsMs, f.destroyPendingMs);
    }
    if (auto* l = figures.count (big) ? &library (big) : nullptr)
        std::printf ("download list fixture: %d sounds written with their files in %.0f ms\n", big, l->fixtureMs);
    return 0;
}
