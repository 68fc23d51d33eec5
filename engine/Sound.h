#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tallowmere
{
/** A decoded sound: 1 or 2 channels of float samples at the source file's own rate.
    Made only by decodeSound and never changed afterwards, so any thread may read it
    through a shared pointer to const without locking. */
struct Sound
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;

    int getNumFrames() const noexcept { return buffer.getNumSamples(); }
    int getNumChannels() const noexcept { return buffer.getNumChannels(); }
};

/** Decodes the first maxSeconds of the stream completely into memory. The stream is
    consumed whatever happens; an empty pointer means nothing could be decoded
    (including when the sample block cannot be allocated). */
std::shared_ptr<const Sound> decodeSound (juce::AudioFormatManager& formats,
                                          std::unique_ptr<juce::InputStream> stream,
                                          double maxSeconds);
} // namespace tallowmere
