// The library folder and the preview cache as the settings page sees them.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

using namespace tallowmere;

namespace
{
// Only .twp files directly inside the cache folder count; subfolders are not searched.
juce::Array<juce::File> cachedPreviews()
{
    return getPreviewCacheFolder().findChildFiles (juce::File::findFiles, false, "*.twp");
}

/** The folder itself or, while it does not exist yet, its nearest existing parent. */
juce::File nearestExistingFolder (juce::File folder)
{
    // Walks up until a directory exists. If /a/b/c is chosen and only /a exists, the result is /a.
    // At the filesystem root the parent equals the folder, which ends the loop even on a missing
    // volume.
    while (! folder.isDirectory())
    {
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}
} // namespace

juce::var TallowmereEditor::libraryInfo() const
{
    const auto& store = processor.getCloudStore();
    const auto folder = store.getLibraryFolder();
    const auto defaultFolder = store.getDefaultLibraryFolder();

    // Cache size is the sum of the sizes of the .twp files found now, so files still being written
    // count with their current size.
    juce::int64 cacheBytes = 0;
    for (const auto& file : cachedPreviews())
        cacheBytes += file.getSize();

    return makeObject ({ { "path", folder.getFullPathName() },
                         { "defaultPath", defaultFolder.getFullPathName() },
                         { "isDefault", folder == defaultFolder },
                         { "freeBytes", std::max<juce::int64> (0, nearestExistingFolder (folder).getBytesFreeOnVolume()) },
                         { "cacheBytes", cacheBytes },
                         { "downloaded", store.getDownloadedIds().size() },
                         { "queued", (int) store.downloadsInFlight.size() } });
}

void TallowmereEditor::getLibraryInfo (const Args&, Completion completion)
{
    completion (libraryInfo());
}

void TallowmereEditor::chooseLibraryFolder (const Args&, Completion completion)
{
    // The chooser is kept in a member because the dialog runs asynchronously and the object must
    // live until the callback. A new call replaces any earlier chooser.
    folderChooser = std::make_unique<juce::FileChooser> ("Where should Tallowmere save downloads?",
                                                         processor.getCloudStore().getLibraryFolder(),
                                                         juce::String(), true);

    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    folderChooser->launchAsync (chooserFlags,
                                [safeThis = juce::Component::SafePointer<TallowmereEditor> (this),
                                 completion = std::move (completion)] (const juce::FileChooser& chooser)
                                {
                                    // The window may have closed while the dialog was open.
                                    if (safeThis == nullptr)
                                        return;

                                    const auto chosen = chooser.getResult();
                                    // An empty File result means the dialog was cancelled, and the
                                    // reply says so instead of changing the folder.
                                    if (chosen == juce::File())
                                        return completion (makeObject ({ { "ok", false }, { "cancelled", true } }));

                                    // `ok` is whether the store accepted the folder. The reply
                                    // carries fresh library info so the page can redraw without a
                                    // second call.
                                    const bool ok = safeThis->processor.getCloudStore().setLibraryFolder (chosen);
                                    completion (makeObject ({ { "ok", ok }, { "info", safeThis->libraryInfo() } }));
                                });
}

void TallowmereEditor::resetLibraryFolder (const Args&, Completion completion)
{
    auto& store = processor.getCloudStore();
    // Same reply shape as `chooseLibraryFolder`, so the page can treat both results alike.
    const bool ok = store.setLibraryFolder (store.getDefaultLibraryFolder());
    completion (makeObject ({ { "ok", ok }, { "info", libraryInfo() } }));
}

void TallowmereEditor::clearPreviewCache (const Args&, Completion completion)
{
    const auto& inFlight = processor.getCloudStore().previewsInFlight;
    int deleted = 0;

    // A file's name without extension is its id. Previews still being downloaded are skipped, and
    // files that fail to delete are not counted in the reply.
    for (const auto& file : cachedPreviews())
        if (inFlight.count (file.getFileNameWithoutExtension()) == 0 && file.deleteFile())
            ++deleted;

    completion (deleted);
}
