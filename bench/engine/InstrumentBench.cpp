// The sampler's and the MIDI-file preview's cost per block as a share of the real-time
// budget (thread CPU time, so preemption by other processes is not counted).
#include "BenchSupport.h"

#include "engine/MidiSequence.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

namespace
{
using namespace tallowmere::bench;

/** Runs blocks until the benchmark's iterations are spent, calling `beforeBlock` with
    the block number first, and reports the per-block shares of the budget. */
template <typename BeforeBlock>
void measureBlocks (benchmark::State& state, TallowmereProcessor& p, int block, BeforeBlock&& beforeBlock,
                    const std::function<int()>& activeVoices)
{
    const double budget = block / deviceRate;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<double> shares;
    shares.reserve ((size_t) state.max_iterations);
    double voices = 0.0;
    long n = 0;

    for (auto _ : state)
    {
        beforeBlock (n);
        const double t0 = threadSeconds();
        p.processBlock (buffer, midi);
        const double dt = threadSeconds() - t0;
        state.SetIterationTime (dt);
        shares.push_back (dt / budget * 100.0);
        voices += activeVoices();
        ++n;
    }
    reportShares (state, shares);
    state.counters["mean_voices"] = voices / (double) std::max (n, 1L);
}

/** 24 held keys of a stereo 44.1 kHz sound, none at the sound's own pitch; the chord
    is struck again every 400 blocks so that no voice runs out of sound. */
void samplerKeys24 (benchmark::State& state)
{
    const int block = (int) state.range (0);
    TallowmereProcessor p;
    p.prepareToPlay (deviceRate, block);
    auto sound = stereoMusic (30.0, 44100.0);
    p.keepSoundAlive (sound);
    p.getSampler().setKeySound (sound);

    auto strike = [&] {
        for (int i = 0; i < tallowmere::Sampler::numVoices; ++i)
            p.getNoteQueue().push (juce::MidiMessage::noteOn (1, 36 + i, (juce::uint8) 100)); // 36 to 59
    };
    measureBlocks (state, p, block, [&] (long n) { if (n % 400 == 0) strike(); },
                   [&] { return p.getSampler().getNumActiveVoices(); });
}

/** Dense chords on the piano: 64 new notes every two beats at 120 bpm, each lasting two
    beats, so all 64 voices sound (new notes take over released ones). */
void midiPreview64 (benchmark::State& state)
{
    const int block = (int) state.range (0);
    TallowmereProcessor p;
    p.prepareToPlay (deviceRate, block);

    juce::String notes;
    for (int chord = 0; chord < 8; ++chord)
        for (int i = 0; i < tallowmere::MidiPreview::numVoices; ++i)
            notes << (notes.isEmpty() ? "" : ",") << "[" << chord * 960 << ", 960, " << (28 + i) << ", " << (50 + i) << "]";
    auto sequence = tallowmere::MidiSequence::fromJson ("{\"ppq\": 480, \"notes\": [" + notes + "]}");
    if (sequence == nullptr || ! p.startMidiPreview (sequence, 120.0, false, true))
    {
        state.SkipWithError ("cannot start the preview");
        return;
    }
    measureBlocks (state, p, block, [] (long) {}, [&] { return p.getMidiPreview().getNumActiveVoices(); });
}
} // namespace

BENCHMARK (samplerKeys24)->Arg (128)->Arg (512)->Iterations (6000)->UseManualTime();
BENCHMARK (midiPreview64)->Arg (128)->Arg (512)->Iterations (6000)->UseManualTime();
