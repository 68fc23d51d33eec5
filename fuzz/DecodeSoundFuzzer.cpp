// decodeSound over any bytes: every registered format (WAV, AIFF, FLAC, Ogg Vorbis, MP3)
// gets a try, as with a downloaded or cached file.
#include "engine/Sound.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();
    // Neither a limit nor the caller's time may be taken by the header's claims. A short
    // limit reaches the same code as a long one, and keeps each run cheap.
    constexpr double maxSeconds = 2.0;
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    const auto sound = tallowmere::decodeSound (formats, std::move (stream), maxSeconds);
    if (sound != nullptr)
    {
        if (sound->getNumChannels() < 1 || sound->getNumChannels() > 2)
            __builtin_trap();
        if (! (sound->sampleRate >= tallowmere::minSoundRate && sound->sampleRate <= tallowmere::maxSoundRate))
            __builtin_trap();
        if (sound->getNumFrames() > (juce::int64) std::ceil (maxSeconds * sound->sampleRate))
            __builtin_trap();
    }
    return 0;
}
