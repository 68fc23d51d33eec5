// Download throughput of the fetch job over loopback, against the curl command line
// fetching the same file from the same server in the same run. The quick run of the
// test script uses 64 MB; TALLOWMERE_BENCH_DOWNLOAD_MB=256 gives the full-size figure.
#include "store/CloudStore.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment is passed to the spawned server and curl processes.
extern char** environ;

using namespace tallowmere;

namespace
{
struct Fixture
{
    Fixture()
    {
        // Megabytes here are 10^6 bytes, with at least 1: the default 64 gives 64 000 000 bytes.
        const auto mb = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("TALLOWMERE_BENCH_DOWNLOAD_MB", "64").getIntValue());
        bytes = (juce::int64) mb * 1000000;
        folder = juce::File::createTempFile ("bench-download");
        folder.createDirectory();

        // Random bytes, written once and served from the page cache.
        juce::FileOutputStream out (folder.getChildFile ("body.bin"));
        // A single 1 MiB random chunk with a fixed seed is written repeatedly, the last write cut
        // to what is left. 64 000 000 bytes are 61 full chunks plus 36 864 bytes.
        juce::HeapBlock<char> chunk (1 << 20);
        juce::Random random (7);
        random.fillBitsRandomly (chunk.get(), 1 << 20);
        for (juce::int64 left = bytes; left > 0; left -= 1 << 20)
            out.write (chunk.get(), (size_t) juce::jmin<juce::int64> (left, 1 << 20));
        // The body must be complete on disk before the server starts serving it.
        out.flush();

        int pipeFds[2];
        // If no pipe can be made, the server is never started and url stays empty, so every
        // transfer fails.
        if (pipe (pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The server's standard output goes into the pipe; the first line it prints there is taken
        // as its port.
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
        const std::string root = folder.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> ("/usr/bin/python3"), const_cast<char*> (TALLOWMERE_LOOPBACK_SERVER),
                         const_cast<char*> (root.c_str()), nullptr };
        posix_spawn (&serverPid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        // The parent's write end is closed so the read below sees end of file if the server exits
        // without printing a line.
        close (pipeFds[1]);
        std::string line;
        char c;
        while (read (pipeFds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close (pipeFds[0]);
        url = "http://127.0.0.1:" + juce::String (line) + "/file/body.bin";
    }

    ~Fixture()
    {
        // The server is killed and reaped only if it was spawned, then the temporary folder goes.
        if (serverPid > 0)
        {
            kill (serverPid, SIGKILL);
            waitpid (serverPid, nullptr, 0);
        }
        folder.deleteRecursively();
    }

    juce::int64 bytes = 0;
    juce::File folder;
    juce::String url;
    pid_t serverPid = -1;
    // A best time of 0 means nothing has been recorded yet.
    double bestCurl = 0, bestCurlSynced = 0, bestJob = 0; // seconds
    double bestFsync = 0;      // of the freshly written curl file
    int progressReports = 0;   // of the last fetch job run
    double lastJobSeconds = 0;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Keeps the smallest time seen, treating 0 as unset.
void record (double& best, double seconds) { best = best == 0 ? seconds : std::min (best, seconds); }

// The fetch job flushes its part file to disk (fsync) before moving it into place;
// with `synced` the curl run is followed by the same fsync.
void runCurl (benchmark::State& state, bool synced)
{
    auto& f = fixture();
    const auto target = f.folder.getChildFile ("curl.out");
    for (auto _ : state)
    {
        // Removed first so the size check below only passes for this run's download.
        target.deleteFile();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        const std::string out = target.getFullPathName().toStdString();
        const std::string u = f.url.toStdString();
        char* argv[] = { const_cast<char*> ("curl"), const_cast<char*> ("-s"), const_cast<char*> ("-f"),
                         const_cast<char*> ("-o"), const_cast<char*> (out.c_str()), const_cast<char*> (u.c_str()), nullptr };
        pid_t pid = -1;
        int status = 0;
        // status must be exactly 0, a normal exit with code 0, and the file must have the full
        // size.
        if (posix_spawnp (&pid, "curl", nullptr, nullptr, argv, environ) != 0 || waitpid (pid, &status, 0) != pid
            || status != 0 || target.getSize() != f.bytes)
            state.SkipWithError ("curl failed");
        if (synced)
        {
            const auto s0 = juce::Time::getMillisecondCounterHiRes();
            // The fsync is timed inside the iteration, because t0 is before curl, and also on its
            // own in bestFsync.
            const int fd = open (out.c_str(), O_WRONLY);
            fsync (fd);
            close (fd);
            record (f.bestFsync, (juce::Time::getMillisecondCounterHiRes() - s0) / 1000.0);
        }
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        state.SetIterationTime (seconds);
        record (synced ? f.bestCurlSynced : f.bestCurl, seconds);
    }
    // Bytes per iteration times iterations, so the report shows throughput.
    state.SetBytesProcessed ((int64_t) state.iterations() * f.bytes);
}

void BM_CurlCommandLine (benchmark::State& state) { runCurl (state, false); }
void BM_CurlCommandLineThenFsync (benchmark::State& state) { runCurl (state, true); }

void BM_FetchJob (benchmark::State& state)
{
    auto& f = fixture();
    const auto target = f.folder.getChildFile ("job.out");
    for (auto _ : state)
    {
        target.deleteFile();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        int reports = 0;
        // The progress callback only counts reports, and the two other callbacks always return
        // false. An empty message means the transfer succeeded.
        const auto message = CloudStore::FetchJob::transfer (CloudStore::FetchJob::Kind::download, f.url, target, 0,
                                                             [&] (double) { ++reports; }, [] { return false; },
                                                             [] (const juce::String&) { return false; });
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        f.progressReports = reports;
        f.lastJobSeconds = seconds;
        if (message.isNotEmpty() || target.getSize() != f.bytes)
            state.SkipWithError (("fetch failed: " + message).toRawUTF8());
        state.SetIterationTime (seconds);
        record (f.bestJob, seconds);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * f.bytes);
}

// Alternating runs so neither side gets a warmer machine.
BENCHMARK (BM_CurlCommandLine)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
// Each benchmark is registered twice with 3 iterations each, giving the six runs per side that
// main reports as best of 6.
BENCHMARK (BM_CurlCommandLineThenFsync)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FetchJob)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CurlCommandLine)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CurlCommandLineThenFsync)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FetchJob)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto& f = fixture();
    // Printed only when both curl and the fetch job recorded a time. A ratio above 1 means the
    // fetch job was faster than that curl run.
    if (f.bestCurl > 0 && f.bestJob > 0)
        std::printf ("download %.0f MB: fetch job %.0f MB/s, curl %.0f MB/s (ratio %.2f), curl then fsync %.0f MB/s"
                     " (ratio %.2f); best of 6 each\n",
                     (double) f.bytes / 1e6, (double) f.bytes / 1e6 / f.bestJob, (double) f.bytes / 1e6 / f.bestCurl,
                     f.bestCurl / f.bestJob, (double) f.bytes / 1e6 / f.bestCurlSynced, f.bestCurlSynced / f.bestJob);
    // Printed only when a synced curl run recorded an fsync time, together with the last fetch
    // job's report count and duration.
    if (f.bestFsync > 0)
        std::printf ("download %.0f MB: the fsync before the rename takes %.0f ms (best of 6); the last fetch job run"
                     " sent %d progress reports in %.0f ms (at most one per 150 ms)\n",
                     (double) f.bytes / 1e6, f.bestFsync * 1000.0, f.progressReports, f.lastJobSeconds * 1000.0);
    return 0;
}
