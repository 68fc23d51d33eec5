#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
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

/** Rates a sound may have; a header outside them is refused. */
constexpr double minSoundRate = 1000.0, maxSoundRate = 384000.0;

/** Decodes the first maxSeconds of the stream completely into memory. The stream is
    consumed whatever happens; an empty pointer means nothing could be decoded
    (including when the sample block cannot be allocated).

    The header is not trusted: no more frames are decoded than the file's bytes can
    hold, memory grows with what is actually decoded, and a rate outside
    minSoundRate..maxSoundRate is refused. shouldStop, when given, is asked between
    pieces; once it returns true the result is empty. */
std::shared_ptr<const Sound> decodeSound (juce::AudioFormatManager& formats,
                                          std::unique_ptr<juce::InputStream> stream,
                                          double maxSeconds,
                                          const std::function<bool()>& shouldStop = {});
} // namespace tallowmere
