#include "TestAudio.h"
#include "engine/Stretcher.h"

#include <gtest/gtest.h>

using namespace tallowmere;

namespace
{
constexpr double rate = 48000.0;

/** Feeds `source` from `from` at `step` source frames per output frame, the way the
    player does, and returns `outFrames` frames of channel 0. */
std::vector<float> run (Stretcher& s, const juce::AudioBuffer<float>& source, int from, double step, int outFrames,
                        int block = 512)
{
    const int seekLen = s.outputSeekLength ((float) step);
    const int len = source.getNumSamples();
    juce::AudioBuffer<float> in (source.getNumChannels(), std::max (seekLen, 8 * block));
    auto fill = [&] (juce::int64 start, int n) {
        for (int c = 0; c < in.getNumChannels(); ++c)
            for (int k = 0; k < n; ++k)
            {
                const auto p = start + k;
                in.setSample (c, k, p >= 0 && p < len ? source.getSample (c, (int) p) : 0.0f);
            }
    };

    juce::int64 pos = from - s.preRollLength();
    fill (pos, seekLen);
    s.outputSeek (in.getArrayOfReadPointers(), seekLen, (float) step);
    pos += seekLen;

    std::vector<float> out;
    juce::AudioBuffer<float> o (2, block);
    double frac = 0.0;
    for (int done = 0; done < outFrames; done += block)
    {
        const double want = block * step + frac;
        const int n = (int) want;
        frac = want - n;
        fill (pos, n);
        pos += n;
        s.process (in.getArrayOfReadPointers(), n, o.getArrayOfWritePointers(), block);
        out.insert (out.end(), o.getReadPointer (0), o.getReadPointer (0) + block);
    }
    out.resize ((size_t) outFrames);
    return out;
}
} // namespace

TEST (Stretcher, ExactOutputWithoutRunningDryAcrossTheRange)
{
    // 4 s of noise at the corners of the rates and transposes the player can ask for.
    juce::Random rng (1);
    juce::AudioBuffer<float> noise (2, (int) (10 * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, rng.nextFloat() - 0.5f);

    struct Case { double step; float transpose; int block; };
    const Case cases[] = { { 0.5 * 0.91875, 0.25f, 512 }, { 2.0 * 1.0884, 4.0f, 512 }, { 2.0, 0.25f, 128 }, { 0.5, 4.0f, 128 } };
    Stretcher s;
    s.configure (2, rate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.step) + " x " + juce::String (c.transpose));
        s.setTransposeFactor (c.transpose);
        const auto out = run (s, noise, 0, c.step, (int) (4 * rate), c.block);
        EXPECT_EQ (s.getUnderflowCount(), 0);
        double energy = 0.0;
        for (size_t i = out.size() - 48000; i < out.size(); ++i)
            energy += out[i] * out[i];
        EXPECT_GT (energy, 10.0); // still sounding at the end
    }
}

TEST (Stretcher, SeekPutsTheTargetAtTheFirstOutputFrame)
{
    // A click 100 ms after the seek target must come out 100 ms / step later.
    // Measured: within 0.8 ms except a pitch shift down, up to 2.4 ms early.
    juce::AudioBuffer<float> clicks (1, (int) (3 * rate));
    clicks.clear();
    const int click = (int) rate;
    for (int k = 0; k < 240; ++k)
        clicks.setSample (0, click + k, 0.9f * std::exp (-k / 40.0f) * (k % 2 ? 1.0f : -1.0f));

    struct Case { double step; float transpose; };
    const Case cases[] = { { 1.0, 1.0f }, { 0.8333, 1.0f }, { 1.2, 1.0f }, { 1.0, 1.189207f }, { 1.0833, 0.7071f } };
    Stretcher s;
    s.configure (1, rate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.step) + " x " + juce::String (c.transpose));
        s.setTransposeFactor (c.transpose);
        const auto out = run (s, clicks, click - 4800, c.step, 24000);
        // The stretcher smears a click over its window; its peak marks where it landed.
        const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_GT (std::abs (*peak), 0.2f);
        EXPECT_NEAR ((double) (peak - out.begin()), 4800.0 / c.step, 0.003 * rate); // within 3 ms
    }
}

TEST (Stretcher, ExactGivesTheRequestedLength)
{
    juce::AudioBuffer<float> in (2, 24000), out (2, 30000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));

    out.clear();
    ASSERT_TRUE (Stretcher::exact (2, rate, 1.0f, in.getArrayOfReadPointers(), 24000, out.getArrayOfWritePointers(), 30000));
    EXPECT_NEAR (test::cents (test::measureFrequency (out.getReadPointer (0, 5000), 20000, rate), 440.0), 0.0, 1.0);
    EXPECT_GT (out.getRMSLevel (1, 25000, 4000), 0.2f); // sound up to the end of the requested length

    // A few dozen frames are too short for the engine to produce anything.
    EXPECT_FALSE (Stretcher::exact (2, rate, 1.0f, in.getArrayOfReadPointers(), 32, out.getArrayOfWritePointers(), 64));
}

TEST (Stretcher, ExactFillsTheWholeOutputOfALongInput)
{
    // Longer than the engine's own buffers: output must be taken while input goes in,
    // or the end of the result comes out silent.
    const int frames = (int) (5 * rate), outFrames = frames * 4 / 3;
    juce::AudioBuffer<float> in (1, frames), out (1, outFrames);
    for (int i = 0; i < frames; ++i)
        in.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * i / rate));

    ASSERT_TRUE (Stretcher::exact (1, rate, std::pow (2.0f, 3.0f / 12.0f), in.getArrayOfReadPointers(), frames, out.getArrayOfWritePointers(), outFrames));
    for (int start = 0; start + 24000 <= outFrames - 4800; start += 24000)
        EXPECT_GT (out.getRMSLevel (0, start + 2400, 19200), 0.2f) << "from frame " << start;
    EXPECT_NEAR (test::cents (test::measureFrequency (out.getReadPointer (0, outFrames - 30000), 24000, rate),
                              300.0 * std::pow (2.0, 3.0 / 12.0)), 0.0, 1.0);
}
