#include "engine/Sound.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tallowmere
{
std::shared_ptr<const Sound> decodeSound (juce::AudioFormatManager& formats,
                                          std::unique_ptr<juce::InputStream> stream,
                                          double maxSeconds)
{
    if (stream == nullptr)
        return {};

    // Tries every registered format in order and rewinds the stream after each refusal.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return {};

    const double rate = reader->sampleRate;
    if (! (rate > 0.0) || reader->lengthInSamples < 1)
        return {};

    constexpr juce::int64 maxFrames = 536870911; // 2^29 - 1
    const double capped = maxSeconds * rate;
    const auto capFrames = std::isfinite (capped) ? (juce::int64) std::clamp (capped, 0.0, (double) maxFrames)
                                                  : (capped > 0 ? maxFrames : 0);
    const auto frames = (int) std::min ({ reader->lengthInSamples, capFrames, maxFrames });
    const int channels = (int) std::clamp<unsigned int> (reader->numChannels, 1u, 2u);

    try
    {
        auto sound = std::make_shared<Sound>();
        sound->buffer.setSize (channels, frames);

        if (frames >= 1 && ! reader->read (&sound->buffer, 0, frames, 0, true, true))
            return {};

        sound->sampleRate = rate;
        return sound;
    }
    catch (const std::bad_alloc&)
    {
        // A sound too big for memory is just "could not decode" to every caller.
        return {};
    }
}
} // namespace tallowmere
