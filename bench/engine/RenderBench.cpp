// Offline render speed as a multiple of real time, and the cost of decoding the
// embedded piano on first use.
#include "BenchSupport.h"

#include "engine/OfflineRender.h"
#include "engine/PianoSet.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace tallowmere::bench;

/** A 30-second stereo 48 kHz region through the edit; x_realtime = seconds of sound
    rendered per second of wall time. With writeFile the 24-bit WAV is written too. */
void renderThirtySeconds (benchmark::State& state, tallowmere::RenderEdit edit, bool writeFile)
{
    // The input is built once, outside the loop, so only applyEdit and writeRender are timed.
    const auto sound = stereoMusic (30.0, deviceRate);
    // This only names a unique path; it is deleted after the loop together with whatever
    // writeRender put there.
    const auto folder = juce::File::createTempFile ("tallowmere-render-bench");
    double seconds = 0.0;
    for (auto _ : state)
    {
        auto frames = tallowmere::applyEdit (*sound, edit);
        if (! frames)
        {
            state.SkipWithError ("nothing rendered");
            // After SkipWithError the loop is left at once, so the counter only reflects completed
            // renders.
            break;
        }
        if (writeFile && ! tallowmere::writeRender (*frames, deviceRate, folder, "bench").ok)
        {
            state.SkipWithError ("cannot write");
            break;
        }
        benchmark::DoNotOptimize (frames);
        // Each completed iteration adds the 30 s of input; kIsRate turns the total into seconds
        // rendered per second of wall time.
        seconds += sound->getNumFrames() / deviceRate;
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    folder.deleteRecursively();
}

tallowmere::RenderEdit stretchEdit()
{
    tallowmere::RenderEdit e;
    e.soundBpm = 100.0;
    // Against soundBpm 100 this is a 1.5 tempo ratio, combined with a 3 semitone shift.
    e.targetBpm = 150.0;
    e.semitones = 3.0;
    return e;
}

tallowmere::RenderEdit reverseFadesNormalise()
{
    tallowmere::RenderEdit e;
    e.reverse = true;
    e.fadeIn = 2.0;
    e.fadeOut = 5.0;
    e.normalize = true;
    return e;
}

void decodeEmbeddedPiano (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto samples = tallowmere::buildPianoSampleList();
    for (auto _ : state)
    {
        auto piano = tallowmere::decodePiano (formats, samples);
        // The decode only counts as complete when it yields exactly 30 zones.
        if (piano == nullptr || piano->zones.size() != 30)
        {
            state.SkipWithError ("piano incomplete");
            break;
        }
        benchmark::DoNotOptimize (piano);
    }
}
} // namespace

// A single iteration, since the stretched render is reported in seconds.
BENCHMARK_CAPTURE (renderThirtySeconds, tempo_100_to_150_plus3st, stretchEdit(), false)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK_CAPTURE (renderThirtySeconds, reverse_fades_normalise, reverseFadesNormalise(), false)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_CAPTURE (renderThirtySeconds, reverse_fades_normalise_to_wav, reverseFadesNormalise(), true)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (decodeEmbeddedPiano)->Unit (benchmark::kMillisecond)->Iterations (5);
