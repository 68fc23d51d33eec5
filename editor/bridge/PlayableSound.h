#pragma once

#include "engine/PluginProcessor.h"

namespace tallowmere
{
/** A sound decoded from the library or the preview cache for one of the players. */
struct PlayableSound
{
    juce::String reply; // "ok", "missing" (nothing usable on disk) or "error" (the download does not decode)
    std::shared_ptr<const Sound> sound;
};

/** Decodes the first `maxSeconds` of the downloaded file (or else the cached preview)
    of an id, or of the indexed file of a user sound id ("u<digits>"), and keeps the sound alive for the audio thread. A cached preview that
    cannot be read back or decoded is deleted. */
PlayableSound loadPlayable (TallowmereProcessor& processor, const juce::String& id, double maxSeconds);
} // namespace tallowmere
