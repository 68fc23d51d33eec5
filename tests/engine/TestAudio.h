/*
 * Builds synthetic test sounds and measures what comes back: the tone frequency from zero
 * crossings, the pitch error in cents and where onsets fall. It can also encode a buffer into
 * memory with a JUCE audio format writer. Every generator goes through makeSound, which fills a
 * Sound's buffer and sample rate from a callback taking frame and channel.
 */
#pragma once

#include "engine/Sound.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tallowmere::test
{
/** A sound made directly from a generator: frame, channel -> sample. */
inline std::shared_ptr<const Sound> makeSound (int channels, int frames, double rate,
                                               const std::function<float (int, int)>& gen)
{
    // make_shared gives a mutable Sound to fill in, and it converts to the const pointer on
    // return.
    auto s = std::make_shared<Sound>();
    s->buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s->buffer.setSample (c, i, gen (i, c));
    s->sampleRate = rate;
    return s;
}

inline std::shared_ptr<const Sound> makeSine (int channels, double seconds, double rate, double hz, float amp = 0.5f)
{
    // The lambda ignores the channel, so every channel carries the same sine.
    return makeSound (channels, (int) (seconds * rate), rate, [=] (int i, int) {
        return amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    });
}

/** Short decaying noise bursts at each beat of a loop of `beats` beats at `bpm`. */
inline std::shared_ptr<const Sound> makeClickLoop (int channels, double bpm, int beats, double rate)
{
    // Rounded so the loop has a whole number of frames. For example, 4 beats at 120 BPM and 48 kHz
    // give 4 × 0.5 s × 48000 = 96000 frames, with 24000 frames per beat.
    const int frames = (int) std::lround (beats * 60.0 / bpm * rate);
    const int beatFrames = (int) std::lround (60.0 / bpm * rate);
    // A fixed seed makes the loop the same on every run. The noise is computed once per frame
    // index and captured by value, so every channel gets the same samples.
    juce::Random rng (7);
    std::vector<float> noise ((size_t) frames);
    for (auto& v : noise)
        v = rng.nextFloat() * 2.0f - 1.0f;
    return makeSound (channels, frames, rate, [=] (int i, int) {
        const int k = i % beatFrames;
        // Each burst covers the first 480 frames of its beat and decays with a time constant of 90
        // frames.
        return k < 480 ? 0.8f * noise[(size_t) i] * std::exp (-k / 90.0f) : 0.0f;
    });
}

/** Frequency of a steady tone from interpolated rising zero crossings. */
inline double measureFrequency (const float* x, int n, double rate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = 1; i < n; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation between frames i-1 and i. With x[i-1] = -0.2 and x[i] = 0.6, t
            // = (i-1) + 0.25.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    // count is the number of whole periods between the first and last crossing, and it is zero
    // when fewer than two crossings were found. For example, 10 periods across 1000 frames at 48
    // kHz give 480 Hz.
    return count > 0 ? count * rate / (last - first) : 0.0;
}

// The result is positive when the measured value is sharp; at twice the expected frequency it is
// 1200.
inline double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

/** Onsets: the first frame above `threshold` after at least `quiet` frames below it. */
inline std::vector<int> findOnsets (const float* x, int n, float threshold, int quiet)
{
    std::vector<int> onsets;
    // Starting at quiet lets a loud first frame count as an onset.
    int below = quiet;
    for (int i = 0; i < n; ++i)
    {
        if (std::abs (x[i]) >= threshold)
        {
            // Every loud frame resets the quiet run, so a burst gives a single onset until quiet
            // frames follow.
            if (below >= quiet)
                onsets.push_back (i);
            below = 0;
        }
        else
            ++below;
    }
    return onsets;
}

/** Encodes a buffer with one of JUCE's writers into memory. */
inline juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate,
                                 int bits = 16, int quality = 0)
{
    juce::MemoryBlock block;
    {
        // Allocated raw because, on success, the writer takes the stream and deletes it. It is
        // deleted here only when no writer was made.
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
        if (writer == nullptr)
        {
            delete stream;
            // An empty block tells the caller that the format refused these settings.
            return {};
        }
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    // The inner scope destroys the writer before block is returned, which finishes its output into
    // block.
    return block;
}
} // namespace tallowmere::test
