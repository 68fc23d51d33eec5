// Downloads into the library folder and their progress events.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

using namespace tallowmere;

namespace
{
constexpr int maxNameLength = 400;
} // namespace

void TallowmereEditor::download (const Args& args, Completion completion)
{
    const auto id = sampleIdArg (args, 0);
    if (id.isEmpty() || args.size() < 4 || ! args[1].isString() || ! args[2].isString() || ! args[3].isString())
        return completion (false);

    const auto url = args[1].toString(), pack = args[2].toString(), fileName = args[3].toString();
    if (! CloudStore::isAllowedMediaUrl (url) || pack.length() > maxNameLength || fileName.length() > maxNameLength)
        return completion (false);

    const auto folderArg = argAt (args, 4);
    const auto folder = folderArg.isString() ? folderArg.toString().substring (0, maxNameLength) : juce::String();

    // The catalog's size of the file, when the page passes it, caps the body.
    const auto sizeArg = argAt (args, 5);
    const auto expectedBytes = isNumber (sizeArg) && (double) sizeArg >= 1.0 && (double) sizeArg < 1.0e15
                                   ? (juce::int64) (double) sizeArg
                                   : (juce::int64) -1;

    processor.getCloudStore().requestDownload (id, url, pack, fileName, folder, expectedBytes);
    completion (true);
}

void TallowmereEditor::getDownloads (const Args&, Completion completion)
{
    auto& store = processor.getCloudStore();
    store.reloadDownloads();

    juce::Array<juce::var> ids;
    for (const auto& id : store.getDownloadedIds())
        ids.add (id);
    completion (ids);
}

void TallowmereEditor::cancelDownloads (const Args&, Completion completion)
{
    completion (processor.getCloudStore().cancelQueuedDownloads());
}

void TallowmereEditor::downloadChanged (const CloudStore::DownloadEvent& event)
{
    sendEvent ("downloadState", makeObject ({ { "id", event.id },
                                              { "status", event.status },
                                              { "progress", event.progress },
                                              { "message", event.message } }));
}
