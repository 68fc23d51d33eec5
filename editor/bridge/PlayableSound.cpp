#include "editor/bridge/PlayableSound.h"

namespace tallowmere
{
PlayableSound loadPlayable (TallowmereProcessor& processor, const juce::String& id, double maxSeconds)
{
    if (id.isEmpty())
        return { "missing", {} };

    auto& store = processor.getCloudStore();
    auto stream = store.openPlayable (id);
    auto sound = stream != nullptr ? decodeSound (processor.getFormatManager(), std::move (stream), maxSeconds) : nullptr;

    if (sound == nullptr)
    {
        // A cached preview that does not read back or decode never will: drop it, so
        // the page fetches a fresh one instead of meeting the same failure each time.
        store.discardPreview (id);
        const bool downloaded = store.findDownloadedFile (id) != juce::File();
        return { downloaded ? "error" : "missing", {} };
    }

    processor.keepSoundAlive (sound);
    return { "ok", std::move (sound) };
}
} // namespace tallowmere
