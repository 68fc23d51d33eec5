/*
 * Keeps sample previews as id.twp files in one folder under the app data directory and prunes that
 * folder on a pool thread. Each preview's key hashes installId, the id and previewKeyTag together.
 * discardPreview leaves alone any id whose fetch is still in previewsInFlight. PruneJob deletes
 * every .wav and each .part older than stalePartMs. Then, once the other files pass pruneAbove
 * bytes, it deletes them oldest first until their total falls to pruneDownTo.
 */
#include "store/CloudStore.h"

#include "store/StoreFiles.h"

#include <tallowmere/StoreSettings.h>

#include <algorithm>

namespace tallowmere
{
namespace
{
// Binds cache files to this build's key derivation; changing it orphans every cache.
using storeSettings::previewKeyTag;
static_assert (sizeof (previewKeyTag) == 23 && previewKeyTag[0] == '|', "22 characters beginning with |");
} // namespace

juce::File getPreviewCacheFolder()
{
    return getAppDataDirectory().getChildFile ("PreviewCache");
}

juce::File CloudStore::previewFileFor (const juce::String& id) const
{
    return getPreviewCacheFolder().getChildFile (id + ".twp");
}

void CloudStore::discardPreview (const juce::String& id)
{
    if (isValidSampleId (id) && previewsInFlight.count (id) == 0)
        storefiles::deleteIfPresent (previewFileFor (id));
}

juce::uint64 CloudStore::previewKeyFor (const juce::String& id) const
{
    // The tag ends the hashed text, so changing it changes every key, even for the same installId
    // and id.
    return storefiles::fnv1a (installId + "|" + id + previewKeyTag);
}

CloudStore::PruneJob::PruneJob()
    : juce::ThreadPoolJob ("Tallowmere preview cache cleanup")
{
}

juce::ThreadPoolJob::JobStatus CloudStore::PruneJob::runJob()
{
    std::vector<Entry> entries;
    juce::int64 total = 0;
    const auto now = juce::Time::currentTimeMillis();

    for (const auto& item : juce::RangedDirectoryIterator (getPreviewCacheFolder(), false, "*",
                                                           juce::File::findFiles))
    {
        if (shouldExit())
            return jobHasFinished;

        const auto& file = item.getFile();

        if (file.hasFileExtension ("wav"))
        {
            file.deleteFile();
        }
        else if (file.hasFileExtension ("part"))
        {
            // Younger .part files are neither deleted nor counted toward total.
            if (now - item.getModificationTime().toMilliseconds() > stalePartMs)
                file.deleteFile();
        }
        else
        {
            entries.push_back ({ file, item.getFileSize(), item.getModificationTime().toMilliseconds() });
            total += item.getFileSize();
        }
    }

    if (total <= pruneAbove)
        return jobHasFinished;

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.modified < b.modified; });

    for (size_t i = 0; i < entries.size() && ! shouldExit(); ++i)
    {
        const auto deleted = entries[i].file.deleteFile();

        if (i + 1 == entries.size())
            break;

        // A file that fails to delete still counts toward total, so pruning moves on to the next
        // oldest.
        if (deleted)
        {
            total -= entries[i].size;

            if (total <= pruneDownTo)
                break;
        }
    }

    return jobHasFinished;
}
} // namespace tallowmere
