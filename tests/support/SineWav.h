#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace testsupport
{
/** The bytes of a stereo 16-bit WAV holding a sine tone. */
inline juce::MemoryBlock sineWavBytes (double seconds, double frequency = 440.0, double sampleRate = 48000.0,
                                       float gain = 0.5f)
{
    const auto frames = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = gain * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }

    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return bytes;
}

/** Writes a sine WAV to `file` (making its folder) and returns the file. */
inline juce::File writeSineWav (const juce::File& file, double seconds, double frequency = 440.0)
{
    const auto bytes = sineWavBytes (seconds, frequency);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace testsupport
