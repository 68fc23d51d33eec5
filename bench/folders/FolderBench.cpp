// The sample folders with a fake fast analysis: the first scan of a generated tree of
// 10 000 small WAV files (files/s), a rescan of the unchanged tree (goal: at most 2 s),
// and the page's first 50 rows of the 10 000-sound folder (goal: at most 300 ms).
#include "folders/SampleFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tallowmere::folders;

namespace
{
// 100 folders of 100 files, 10 000 files in all.
constexpr int folderCount = 100, filesPerFolder = 100, total = folderCount * filesPerFolder;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** A small mono 16-bit WAV, written by hand. */
void writeWav (const juce::File& f, int frames, int seed)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // RIFF chunk size: 36 bytes of header after this field plus 2 bytes per mono 16-bit frame. For
    // 256 frames that is 548, and the file is 556 bytes.
    out.writeInt (36 + frames * 2);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // PCM format 1, then one channel.
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (44100);
    // Byte rate is 44100 frames times 2 bytes, and block align is 2.
    out.writeInt (88200);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (frames * 2);
    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) ((i * 31 + seed) % 16000 - 8000));
    f.replaceWithData (out.getData(), out.getDataSize());
}

// The tree is generated once per process and shared by every benchmark; its destructor removes the
// whole temporary root at exit.
struct Tree
{
    Tree()
    {
        root = juce::File::createTempFile ("folders-bench");
        samples = root.getChildFile ("samples");
        const auto t0 = nowMs();
        for (int d = 0; d < folderCount; ++d)
        {
            const auto dir = samples.getChildFile ("Pack " + juce::String (d));
            dir.createDirectory();
            for (int i = 0; i < filesPerFolder; ++i)
                writeWav (dir.getChildFile ((i % 3 == 0 ? "Loop " : "Hit ") + juce::String (d * filesPerFolder + i) + ".wav"), 256, i);
        }
        std::printf ("folders: %d WAV files generated in %.0f ms\n", total, nowMs() - t0);
    }
    ~Tree() { root.deleteRecursively(); }
    juce::File root, samples;
};

// A function-local static: the first caller pays for generation, and each benchmark calls it
// before its timed loop.
Tree& tree()
{
    static Tree t;
    return t;
}

// Derives every result from a hash of the file name without reading the file, so scans measure the
// folder code and not analysis; the cancel callback is ignored.
Analyser fastAnalyser()
{
    return [] (const juce::File& f, const std::function<bool()>&)
    {
        AnalysisResult r;
        // Masking the sign bit keeps h non-negative, so the modulo results below index keys safely
        // and give tempo 80 to 179 and loudness -10 to -29.
        const auto h = (int) (f.getFileName().hashCode() & 0x7fffffff);
        const bool loop = f.getFileName().startsWith ("Loop");
        r.kind = loop ? SoundKind::loop : SoundKind::oneShot;
        if (loop)
        {
            static const char* keys[] = { "Am", "C", "F#m", "G", "Dm", "Eb" };
            r.tempo = 80.0 + h % 100;
            r.key = keys[h % 6];
        }
        r.loudnessLufs = -10.0 - h % 20;
        r.peaks.setSize (64, true);
        return r;
    };
}

// Polls once a millisecond until the folder is ready and the whole instance is no longer busy. It
// returns false after the timeout, 10 minutes by default.
bool waitReady (const SampleFolders& folders, juce::int64 id, int timeoutMs = 600000)
{
    const auto end = nowMs() + timeoutMs;
    while (nowMs() < end)
    {
        const auto p = folders.progress();
        for (const auto& f : p.folders)
            if (f.id == id && f.state == FolderState::ready && ! p.busy)
                return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

/** One data folder whose index holds the whole tree, for the rescan and the queries. */
struct Scanned
{
    // Built on first use, outside any timed loop, with a full scan into the data-shared folder
    // that the rescan, restart and query benchmarks then reuse.
    Scanned()
    {
        data = tree().root.getChildFile ("data-shared");
        folders = std::make_unique<SampleFolders> (data, fastAnalyser());
        juce::String error;
        id = folders->addFolder (tree().samples, error);
        waitReady (*folders, id);
    }
    juce::File data;
    std::unique_ptr<SampleFolders> folders;
    juce::int64 id = 0;
};

Scanned& scanned()
{
    static Scanned s;
    return s;
}

void BM_FirstScan10000Files (benchmark::State& state)
{
    auto& t = tree();
    int run = 0;
    for (auto _ : state)
    {
        // A fresh data folder each run, so no index from an earlier run or from Scanned is reused.
        const auto data = t.root.getChildFile ("data-first-" + juce::String (run++));
        const auto t0 = nowMs();
        SampleFolders folders (data, fastAnalyser());
        juce::String error;
        const auto id = folders.addFolder (t.samples, error);
        // A failed wait is reported, but the time and counters are still filled in.
        if (! waitReady (folders, id))
            state.SkipWithError ("the scan did not finish");
        const auto ms = nowMs() - t0;
        state.SetIterationTime (ms / 1000.0);
        const auto p = folders.progress();
        std::printf ("folders: first scan of %d files (%d analysed, %d indexed): %.0f ms, %.0f files/s\n", total,
                     p.filesAnalysed, p.folders.at (0).sounds, ms, total / (ms / 1000.0));
        state.counters["files/s"] = total / (ms / 1000.0);
        data.deleteRecursively();
    }
}
BENCHMARK (BM_FirstScan10000Files)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_RescanUnchanged10000Files (benchmark::State& state)
{
    auto& s = scanned();
    for (auto _ : state)
    {
        const auto t0 = nowMs();
        // Iteration time starts before the request, so the wait for it to leave the waiting state
        // is counted too.
        s.folders->rescan (s.id);
        // The request is taken at once; wait for it to start, then to end.
        while (s.folders->progress().folders.at (0).state == FolderState::waiting)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        if (! waitReady (*s.folders, s.id))
            state.SkipWithError ("the rescan did not finish");
        const auto ms = nowMs() - t0;
        state.SetIterationTime (ms / 1000.0);
        const auto p = s.folders->progress();
        std::printf ("folders: rescan of the unchanged %d files: %.0f ms (goal <= 2000 ms), %d analysed again\n", total, ms,
                     p.filesAnalysed);
    }
}
BENCHMARK (BM_RescanUnchanged10000Files)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_RestartWithUnchangedTree (benchmark::State& state)
{
    auto& s = scanned();
    for (auto _ : state)
    {
        const auto t0 = nowMs();
        // A second instance on the shared data folder; waiting on s.id relies on the stored index
        // giving the folder the same id.
        SampleFolders again (s.data, fastAnalyser());
        // A second instance on the same data: opens and checks the index, then the start's scan.
        if (! waitReady (again, s.id))
            state.SkipWithError ("the start's scan did not finish");
        const auto ms = nowMs() - t0;
        state.SetIterationTime (ms / 1000.0);
        std::printf ("folders: start (index check and scan) with %d unchanged files: %.0f ms, %d analysed again\n", total,
                     ms, again.progress().filesAnalysed);
    }
}
BENCHMARK (BM_RestartWithUnchangedTree)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_First50Rows (benchmark::State& state)
{
    auto& s = scanned();
    SoundQuery q;
    q.folderId = s.id;
    q.limit = 50;
    q.withPeaks = true;
    const char* label = "by name";
    // The argument 0 to 3 comes from DenseRange and selects the query; 0 keeps the default sort by
    // name.
    switch (state.range (0))
    {
        case 1: q.sort = SortBy::tempo; q.kind = SoundKind::loop; label = "loops by tempo"; break;
        case 2: q.text = "loop 12"; q.key = "Am"; q.minTempo = 90; q.maxTempo = 140; label = "text, key and tempo"; break;
        // An offset of 5000 with 50 rows per page is page 5000 / 50 + 1 = 101.
        case 3: q.sort = SortBy::loudness; q.descending = true; q.offset = 5000; label = "by loudness, page 101"; break;
        default: break;
    }
    state.SetLabel (label);
    std::vector<double> times;
    int rows = 0, matched = 0;
    for (auto _ : state)
    {
        const auto t0 = nowMs();
        const auto page = s.folders->query (q);
        const auto ms = nowMs() - t0;
        times.push_back (ms);
        rows = (int) page.rows.size();
        matched = page.total;
        state.SetIterationTime (ms / 1000.0);
    }
    std::sort (times.begin(), times.end());
    std::printf ("folders: first 50 rows of a %d-sound folder, %s: %d rows of %d matching, median %.2f ms, slowest %.2f ms"
                 " (goal <= 300 ms)\n",
                 total, label, rows, matched, times[times.size() / 2], times.back());
}
BENCHMARK (BM_First50Rows)->DenseRange (0, 3)->Iterations (20)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
