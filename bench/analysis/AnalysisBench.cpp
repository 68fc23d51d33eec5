// The sound analyser: its accuracy on the rendered set (printed first), then the
// time to analyse one file of each kind, one thread.

#include "TestSetEvaluation.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace
{
using namespace tallowmere;

const std::string setFolder = TALLOWMERE_ANALYSIS_SET_DIR;

void analyseOne (benchmark::State& state, const std::string& file)
{
    const auto path = juce::File (setFolder).getChildFile (file);
    double seconds = 0.0;
    for (auto _ : state)
    {
        auto result = analyseSound (path);
        seconds = result.lengthSeconds;
        benchmark::DoNotOptimize (result);
    }
    state.counters["files/s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["audio_s"] = seconds;
}
} // namespace

int main (int argc, char** argv)
{
    if (const auto error = analysis_set::ensureSet (setFolder); ! error.empty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    const auto entries = analysis_set::readManifest (setFolder);
    const auto figures = analysis_set::evaluate (setFolder, entries, 2);
    analysis_set::print (figures, std::cout);
    // A short and a long file of each kind, and the compressed formats.
    for (const auto& e : entries)
    {
        const bool pick = e.kind == "oneshot" ? e.file.rfind ("Kick", 0) == 0
                                              : (e.bars == 4 || e.file.ends_with (".mp3") || e.file.ends_with (".ogg") || e.file.ends_with (".flac"));
        if (pick)
            benchmark::RegisterBenchmark (("analyseSound/" + e.file).c_str(), analyseOne, e.file)->Unit (benchmark::kMillisecond);
    }
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return figures.errors == 0 ? 0 : 1;
}
