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

void TallowmereEditor::getDownloads (const Args& args, Completion completion)
{
    auto& store = processor.getCloudStore();
    juce::Component::SafePointer<TallowmereEditor> editor (this);

    // Right after an instance opens, a large list may still be on its way in from the
    // disk: the answer waits for it without holding the message thread.
    if (! store.downloadsKnown())
        return juce::Timer::callAfterDelay (10, [editor, args, completion = std::move (completion)]() mutable {
            if (editor != nullptr)
                editor->getDownloads (args, std::move (completion));
        });

    store.reloadDownloads();

    // Whether each file is still there is asked of the disk on the store's work pool: a
    // library of many thousands of sounds takes the message thread (the host's GUI
    // thread) too long. The answer is dropped if the window closes meanwhile.
    store.workPool.addJob ([editor, records = store.getDownloadRecords(), completion = std::move (completion)]() mutable {
        juce::Array<juce::var> ids;
        for (const auto& id : CloudStore::idsWithFiles (records))
            ids.add (id);

        // The completion is moved on to the message thread, never released on the worker.
        juce::MessageManager::callAsync ([editor, completion = std::move (completion), ids = std::move (ids)] {
            if (editor != nullptr)
                completion (ids);
        });
    });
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
