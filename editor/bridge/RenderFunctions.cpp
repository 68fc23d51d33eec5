// Offline render of an edited copy of a downloaded sound, on the store's work pool.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"
#include "engine/OfflineRender.h"

namespace
{
juce::var failure (const juce::String& error)
{
    return tallowmere::makeObject ({ { "ok", false }, { "error", error } });
}

tallowmere::RenderEdit readRenderEdit (const juce::var& options)
{
    using tallowmere::numberProp, tallowmere::boolProp;
    tallowmere::RenderEdit edit;
    edit.start = numberProp (options, "start", 0.0, 3600.0);
    edit.end = numberProp (options, "end", 0.0, 3600.0);
    edit.reverse = boolProp (options, "reverse");
    edit.semitones = numberProp (options, "semitones", -24.0, 24.0);
    edit.soundBpm = numberProp (options, "soundBpm", 0.0, 400.0);
    edit.targetBpm = numberProp (options, "targetBpm", 0.0, 400.0);
    edit.fadeIn = numberProp (options, "fadeIn", 0.0, 60.0);
    edit.fadeOut = numberProp (options, "fadeOut", 0.0, 60.0);
    edit.normalize = boolProp (options, "normalize");
    return edit;
}
} // namespace

void TallowmereEditor::renderSound (const Args& args, Completion completion)
{
    const auto id = tallowmere::sampleIdArg (args, 0);
    const auto options = tallowmere::argAt (args, 1);
    // A JS array reaches here as an object too.
    if (id.isEmpty() || args.size() < 2 || ! options.isObject() || options.isArray())
        return completion (failure ("bad_request"));

    auto& store = processor.getCloudStore();
    const auto source = store.findDownloadedFile (id);
    if (source == juce::File())
        return completion (failure ("download_first"));

    const auto edit = readRenderEdit (options);
    const auto folder = store.getLibraryFolder().getChildFile ("Edited");
    const auto baseName = tallowmere::renderBaseName (source, tallowmere::cleanRenderLabel (tallowmere::argAt (args, 2)));

    // The file is written even if the window closes meanwhile; only the reply is dropped.
    // Closing the last instance stops the pool, and the render gives up at its next
    // check instead of holding the host up, leaving no file behind.
    juce::Component::SafePointer<TallowmereEditor> editor (this);
    // The completion is moved on to the message thread, never released on the worker.
    store.workPool.addJob ([=, completion = std::move (completion)]() mutable {
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        const auto result = tallowmere::renderEditedSound (source, edit, folder, baseName,
                                                           [job] { return job != nullptr && job->shouldExit(); });
        juce::MessageManager::callAsync ([editor, completion = std::move (completion), result] {
            if (editor == nullptr)
                return;
            completion (result.ok ? tallowmere::makeObject ({ { "ok", true },
                                                              { "path", result.file.getFullPathName() },
                                                              { "name", result.file.getFileName() } })
                                  : failure (result.error));
        });
    });
}
