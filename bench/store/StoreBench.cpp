// Scrambler throughput, reading back a 64 MiB cached preview, the prune of a cache
// folder of 10 000 files totalling 1.2 GiB, and the cost of flushing the user-data
// document to disk before its rename.
#include "store/CloudStore.h"
#include "store/StoreFiles.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tallowmere;

namespace
{
// A private HOME so the benchmarks never touch the user's app data.
struct BenchHome
{
    BenchHome()
    {
        root = juce::File::createTempFile ("bench-home");
        root.createDirectory();
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }
    ~BenchHome() { root.deleteRecursively(); }
    juce::File root;
};

void BM_Scramble (benchmark::State& state)
{
    juce::MemoryBlock block ((size_t) state.range (0), true);
    for (auto _ : state)
    {
        storefiles::Scrambler (0x1234567).apply (block.getData(), block.getSize());
        benchmark::DoNotOptimize (block.getData());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
}
BENCHMARK (BM_Scramble)->Arg (64 << 20)->Unit (benchmark::kMillisecond);

void BM_ReadBackPreview64MiB (benchmark::State& state)
{
    BenchHome home;
    CloudStore store;
    const auto size = (size_t) 64 << 20;
    juce::MemoryBlock bytes (size, true);
    storefiles::Scrambler (store.previewKeyFor ("123")).apply (bytes.getData(), size);
    store.previewFileFor ("123").getParentDirectory().createDirectory();
    store.previewFileFor ("123").replaceWithData (bytes.getData(), size);

    for (auto _ : state)
    {
        auto stream = store.openPlayable ("123");
        if (stream == nullptr || stream->getTotalLength() != (juce::int64) size)
            state.SkipWithError ("read-back failed");
        benchmark::DoNotOptimize (stream.get());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) size);
}
BENCHMARK (BM_ReadBackPreview64MiB)->Unit (benchmark::kMillisecond)->UseRealTime();

// Real allocated files (not sparse), so deleting them frees blocks as it would for a user.
void makeCacheFile (const juce::File& f, juce::int64 size, juce::int64 modified)
{
    const int fd = open (f.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (posix_fallocate (fd, 0, size) != 0)
        (void) ftruncate (fd, size);
    close (fd);
    f.setLastModificationTime (juce::Time (modified));
}

void BM_Prune10000Files (benchmark::State& state)
{
    BenchHome home;
    const auto cache = getAppDataDirectory().getChildFile ("PreviewCache");
    cache.createDirectory();
    const int count = 10000;
    const juce::int64 each = (juce::int64) (1.2 * 1073741824.0) / count;
    const auto now = juce::Time::currentTimeMillis();

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < count; ++i)
        {
            const auto f = cache.getChildFile (juce::String (i + 1) + ".twp");
            if (! f.existsAsFile())
                makeCacheFile (f, each, now - (juce::int64) i * 1000);
        }
        state.ResumeTiming();

        CloudStore::PruneJob job;
        job.runJob();
    }

    state.counters["files_left"] = (double) cache.getNumberOfChildFiles (juce::File::findFiles);
}
BENCHMARK (BM_Prune10000Files)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
// The user-data document written the way the store writes it (flushed to disk,
// renamed, folder flushed) against the same write and rename without flushing: the
// difference is what the flush costs.
void writeUserData (benchmark::State& state, bool synced)
{
    static BenchHome home;
    const auto target = home.root.getChildFile ("userdata.json");
    const auto text = juce::String::repeatedString ("{\"likes\":[123456789],\"n\":\"x\"},", (int) state.range (0) / 32);

    for (auto _ : state)
    {
        if (synced)
        {
            if (! storefiles::replaceThroughTemporary (target, text))
                state.SkipWithError ("write failed");
        }
        else
        {
            const auto temp = target.getSiblingFile ("userdata.unsynced");
            {
                juce::FileOutputStream out (temp);
                out.setPosition (0);
                out.truncate();
                out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            }
            temp.moveFileTo (target);
        }
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void BM_UserDataWriteFlushed (benchmark::State& state) { writeUserData (state, true); }
void BM_UserDataWriteNotFlushed (benchmark::State& state) { writeUserData (state, false); }
BENCHMARK (BM_UserDataWriteFlushed)->Arg (64 << 10)->Arg (4 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_UserDataWriteNotFlushed)->Arg (64 << 10)->Arg (4 << 20)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
