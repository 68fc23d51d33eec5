#include "editor/bridge/PlayableSound.h"

namespace tallowmere
{
PlayableSound loadPlayable (TallowmereProcessor& processor, const juce::String& id, double maxSeconds)
{
    if (id.isEmpty())
        return { "missing", {} };

    auto stream = processor.getCloudStore().openPlayable (id);
    if (stream == nullptr)
        return { "missing", {} };

    auto sound = decodeSound (processor.getFormatManager(), std::move (stream), maxSeconds);
    if (sound == nullptr)
        return { "error", {} };

    processor.keepSoundAlive (sound);
    return { "ok", std::move (sound) };
}
} // namespace tallowmere
