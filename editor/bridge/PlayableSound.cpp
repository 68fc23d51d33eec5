#include "editor/bridge/PlayableSound.h"

#include "editor/UserFolders.h"

namespace tallowmere
{
PlayableSound loadPlayable (TallowmereProcessor& processor, const juce::String& id, double maxSeconds)
{
    if (id.isEmpty())
        return { "missing", {} };

    if (UserFolders::isUserSoundId (id))
    {
        // The file the index lists for the id: never a path from the page.
        const juce::SharedResourcePointer<UserFolders> folders;
        const auto file = folders->fileOf (id);
        if (file == juce::File())
            return { "missing", {} };

        auto sound = decodeSound (processor.getFormatManager(), std::make_unique<juce::FileInputStream> (file), maxSeconds);
        if (sound == nullptr)
            return { "error", {} };
        processor.keepSoundAlive (sound);
        return { "ok", std::move (sound) };
    }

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
