// processBlock cost as a share of the real-time budget (median and worst block, in
// thread CPU time so that preemption by other processes is not counted), and
// decodeSound speed as a multiple of real time.
#include "BenchSupport.h"

#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace
{
using namespace tallowmere::bench;

// The benchmark writes these fields directly between blocks, and getPosition reports them as the
// host position, so seeks and tempo can be driven without a real host.
struct TestPlayHead : juce::AudioPlayHead
{
    bool playing = false;
    double bpm = 0.0, ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        // A tempo is only reported when bpm is above zero, so in the idle and plain modes the
        // position carries no tempo at all.
        if (bpm > 0.0)
            info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        return info;
    }
};

// idle starts no sound, plain plays a sound with the host stopped, and stretched plays it against
// a running host at a tempo that differs from the sound's.
enum class Mode { idle, plain, stretched };

/** One iteration = one block. Every 150 blocks of the stretched case a user seek or a
    host transport jump happens (alternately); the blocks from that one up to the
    first block of the new stream are reported on their own. */
void processBlockCost (benchmark::State& state, Mode mode)
{
    const int block = (int) state.range (0);
    // The real-time budget of one block in seconds; at 48 kHz a 512-frame block has about 10.67
    // ms.
    const double budget = block / deviceRate;

    TallowmereProcessor p;
    TestPlayHead head;
    // The play head is a local declared after p, so it is destroyed first; it is detached at the
    // end so p never points at it after that.
    p.setPlayHead (&head);
    p.prepareToPlay (deviceRate, block);
    auto& player = p.getPreviewPlayer();

    if (mode != Mode::idle)
    {
        auto sound = stereoMusic (8.0, 44100.0);
        p.keepSoundAlive (sound);
        if (mode == Mode::plain)
            player.start (sound, { 0, 0, 0, true, false });
        else
        {
            head.playing = true;
            head.bpm = 108.33; // ratio 1.0833 against the sound's 100 bpm
            player.start (sound, { 100, 0, 3, true, true });
        }
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<double> all, jumps;
    // With Iterations() fixed, max_iterations is the exact block count, so the vector never
    // reallocates inside the loop.
    all.reserve ((size_t) state.max_iterations);
    int jumpBlocksLeft = 0;
    // The number of blocks that cover initialAimSeconds of audio, rounded up, plus two more. If it
    // were 0.25 s at 48 kHz with 512 frames, that is ceil(23.4) + 2 = 26 blocks reported after
    // each jump.
    const int leadBlocks = (int) std::ceil (tallowmere::PreviewPlayer::initialAimSeconds * deviceRate / block) + 2;
    long n = 0;

    for (auto _ : state)
    {
        // This wait comes before t0 so that waiting for the stream is not counted as block cost.
        player.waitForSeeding(); // blocks come faster than real time here
        // Jumps happen at n = 150, 300, 450 and so on: odd multiples of 150 seek the player, even
        // ones move the host position. With 3000 iterations that makes 19 jumps.
        if (mode == Mode::stretched && n > 0 && n % 150 == 0)
        {
            if ((n / 150) % 2 == 1)
                player.seekToFraction (0.37);
            else
                head.ppq += 13.25;
            jumpBlocksLeft = leadBlocks;
        }

        // Thread CPU time around processBlock only, handed to the benchmark as manual time.
        const double t0 = threadSeconds();
        p.processBlock (buffer, midi);
        const double dt = threadSeconds() - t0;
        state.SetIterationTime (dt);
        // Cost as a percentage of the budget: 0.5 ms on a 10.67 ms budget is about 4.7.
        all.push_back (dt / budget * 100.0);
        if (jumpBlocksLeft > 0)
        {
            jumps.push_back (all.back());
            --jumpBlocksLeft;
        }
        // Advances the host position by the block's length in beats: 512 / 48000 s at 108.33 bpm
        // is about 0.0193 beats. When bpm is zero the position stays at 0.
        head.ppq += block / deviceRate * head.bpm / 60.0;
        ++n;
    }

    reportShares (state, all);
    if (mode == Mode::stretched)
    {
        // The stretcher itself runs on the player's stretch thread: its CPU time per
        // second of audio played.
        const double audioSeconds = (double) n * block / deviceRate;
        // CPU seconds of the stretch thread divided by the seconds of audio played, as a
        // percentage.
        state.counters["stretch_thread_pct_of_realtime"] = player.getStretchThreadSeconds() / audioSeconds * 100.0;
    }
    if (! jumps.empty())
    {
        // The worst single block among all those recorded after a seek or transport jump.
        state.counters["worst_jump_block_pct"] = *std::max_element (jumps.begin(), jumps.end());
        state.counters["seed_and_prefill_ms_on_stretch_thread"] = player.getLastSeedSeconds() * 1000.0;
    }
    p.setPlayHead (nullptr);
}

BENCHMARK_CAPTURE (processBlockCost, idle, Mode::idle)->Arg (128)->Arg (512)->Iterations (20000)->UseManualTime();
BENCHMARK_CAPTURE (processBlockCost, plain_44k1_on_48k, Mode::plain)->Arg (128)->Arg (512)->Iterations (8000)->UseManualTime();
BENCHMARK_CAPTURE (processBlockCost, stretched_r1_0833_plus3st, Mode::stretched)->Arg (128)->Arg (512)->Iterations (3000)->UseManualTime();

//==============================================================================
juce::MemoryBlock encodedMusic (const juce::String& kind)
{
    // Each format is encoded once per process and then returned as a copy. An empty result is
    // cached too, so a missing lame is not retried.
    static std::map<juce::String, juce::MemoryBlock> cache;
    if (auto it = cache.find (kind); it != cache.end())
        return it->second;

    const auto music = stereoMusic (30.0, 44100.0);
    juce::MemoryBlock wavBlock;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::MemoryOutputStream (wavBlock, false), 44100.0, 2, 16, {}, 0));
        w->writeFromAudioSampleBuffer (music->buffer, 0, music->getNumFrames());
    }

    juce::MemoryBlock out;
    if (kind == "wav")
        out = wavBlock;
    else if (kind == "mp3")
    {
        // JUCE has no MP3 writer: encode with the lame tool when it is installed.
        const auto dir = juce::File::createTempFile ("tallowmere-bench");
        dir.createDirectory();
        const auto in = dir.getChildFile ("in.wav"), mp3 = dir.getChildFile ("out.mp3");
        in.replaceWithData (wavBlock.getData(), wavBlock.getSize());
        juce::ChildProcess lame;
        // If lame cannot start, times out after 60 s or exits non-zero, out stays empty and the
        // decode benchmark for mp3 skips itself.
        if (lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", in.getFullPathName(), mp3.getFullPathName() })
            && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0)
            mp3.loadFileAsData (out);
        dir.deleteRecursively();
    }
    else
    {
        std::unique_ptr<juce::AudioFormat> format;
        // FLAC takes the writer's default quality index 0.
        int quality = 0;
        if (kind == "flac")
            format = std::make_unique<juce::FlacAudioFormat>();
        else
        {
            format = std::make_unique<juce::OggVorbisAudioFormat>();
            quality = 4; // about 128 kbit/s, like the catalog's previews
        }
        std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (new juce::MemoryOutputStream (out, false), 44100.0, 2, 16, {}, quality));
        w->writeFromAudioSampleBuffer (music->buffer, 0, music->getNumFrames());
    }
    // This stores an empty block for mp3 as well when encoding failed.
    cache[kind] = out;
    return out;
}

void decodeThirtySeconds (benchmark::State& state, const char* kind)
{
    const auto data = encodedMusic (kind);
    if (data.isEmpty())
    {
        state.SkipWithError ("cannot encode this format here (is lame installed?)");
        return;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double seconds = 0.0;
    for (auto _ : state)
    {
        // 600.0 is far above the 30 s of music, so the whole sound is decoded in each iteration.
        auto sound = tallowmere::decodeSound (formats, std::make_unique<juce::MemoryInputStream> (data, false), 600.0);
        if (sound == nullptr)
        {
            state.SkipWithError ("decode failed");
            return;
        }
        // Adds the decoded length in seconds. kIsRate below divides this by the elapsed time, so
        // 30 s decoded in 100 ms reports 300.
        seconds += sound->getNumFrames() / sound->sampleRate;
        benchmark::DoNotOptimize (sound);
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE (decodeThirtySeconds, wav, "wav")->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK_CAPTURE (decodeThirtySeconds, flac, "flac")->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_CAPTURE (decodeThirtySeconds, ogg_vorbis, "ogg")->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_CAPTURE (decodeThirtySeconds, mp3, "mp3")->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace

int main (int argc, char** argv)
{
    // Declared first, so it outlives every benchmark and processor run below.
    juce::ScopedJuceInitialiser_GUI juce; // the processor runs a timer
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
