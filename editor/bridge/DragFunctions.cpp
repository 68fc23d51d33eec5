// Drags of library files out of the window, and showing them in the file browser.
// Files named by id come from the download list; paths the page names must lie
// inside the library folders or the producer's listed sample folders.
#include "editor/DesktopOpener.h"
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"
#include "store/Diagnostics.h"

#include <filesystem>

using namespace tallowmere;

namespace
{
constexpr int maxDraggedFiles = 200;

/** A page path: absolute ("/…") or home-relative ("~…"); anything else is no file. */
juce::File pathArg (const juce::Array<juce::var>& args, int index)
{
    const auto value = argAt (args, index);
    if (! value.isString())
        return {};

    const auto text = value.toString();
    return text.startsWithChar ('/') || text.startsWithChar ('~') ? juce::File (text) : juce::File();
}

/** What the platform drag is given for each path. On Linux the drag offers
    "text/uri-list", so each path goes as a properly escaped file URI: drop targets
    refuse a name that holds "%" or other reserved characters unescaped. */
juce::StringArray dragItemsFor (const juce::StringArray& paths)
{
   #if JUCE_LINUX || JUCE_BSD
    juce::StringArray uris;
    for (const auto& path : paths)
        uris.add (juce::URL (juce::File (path)).toString (false));
    return uris;
   #else
    return paths;
   #endif
}

/** The downloaded file of the id at `index`: always the store's record, never a
    path from the page. No file when the id is not valid or not downloaded. */
juce::File downloadedFileArg (const CloudStore& store, const juce::Array<juce::var>& args, int index)
{
    const auto id = sampleIdArg (args, index);
    return id.isEmpty() ? juce::File() : store.findDownloadedFile (id);
}

/** The path with every link and ".." resolved, as far as it exists. */
juce::File resolved (const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);
    return error ? juce::File() : juce::File (juce::String (path.string()));
}
} // namespace

bool TallowmereEditor::isOurFile (const juce::File& file) const
{
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    // Compared with links and ".." resolved, so a link inside the library cannot
    // lead out of it.
    const auto real = resolved (file);
    if (real == juce::File())
        return false;

    const auto& store = processor.getCloudStore();
    const auto within = [&real] (const juce::File& folder) {
        const auto root = resolved (folder);
        return root != juce::File() && real.isAChildOf (root);
    };
    if (within (store.getLibraryFolder()) || within (store.getDefaultLibraryFolder()))
        return true;

    // The producer's own folders, as listed (the list is read only once the page
    // has shown them).
    return userFolders->isStarted() && userFolders->contains (real);
}

void TallowmereEditor::startFileDrag (const juce::StringArray& paths, Completion completion)
{
    if (dragStarterForTests != nullptr)
        return completion (dragStarterForTests (paths));

    // Either way a copy, never a move: the drop target gets its own file.
    const auto items = dragItemsFor (paths);

   #if JUCE_LINUX || JUCE_BSD
    // A press in the page belongs to the web view's own process, which holds the
    // pointer until the button is released, so only that process can start the
    // drag. It refuses once the button is up; our own drag would then start late
    // and stick to the pointer, so there is no fallback to it.
    if (browser == nullptr)
        return completion (false);

    browser->startFileDragFromWebView (items, [completion = std::move (completion)] (bool started) { completion (started); });
   #else
    completion (juce::DragAndDropContainer::performExternalDragDropOfFiles (items, false, this));
   #endif
}

void TallowmereEditor::showInFileBrowser (const juce::File& fileOrFolder)
{
    // A missing opener is logged there; the file itself is fine, so callers still answer true.
    showInDesktopFileBrowser (fileOrFolder);
}

void TallowmereEditor::startDrag (const Args& args, Completion completion)
{
    const auto file = downloadedFileArg (processor.getCloudStore(), args, 0);
    if (file == juce::File())
        return completion (false);

    startFileDrag (juce::StringArray (file.getFullPathName()), std::move (completion));
}

void TallowmereEditor::startDragMany (const Args& args, Completion completion)
{
    const auto ids = argAt (args, 0);
    if (! ids.isArray())
        return completion (false);

    const auto& store = processor.getCloudStore();
    juce::StringArray paths;

    for (const auto& element : *ids.getArray())
    {
        if (paths.size() >= maxDraggedFiles)
            break;
        if (! element.isString() || ! CloudStore::isValidSampleId (element.toString()))
            continue;
        if (const auto file = store.findDownloadedFile (element.toString()); file != juce::File())
            paths.add (file.getFullPathName());
    }

    if (paths.isEmpty())
        return completion (false);

    startFileDrag (paths, std::move (completion));
}

void TallowmereEditor::dragFile (const Args& args, Completion completion)
{
    const auto file = pathArg (args, 0);
    if (! isOurFile (file))
        return completion (false);

    startFileDrag (juce::StringArray (file.getFullPathName()), std::move (completion));
}

void TallowmereEditor::reveal (const Args& args, Completion completion)
{
    const auto file = downloadedFileArg (processor.getCloudStore(), args, 0);
    if (file == juce::File())
        return completion (false);

    showInFileBrowser (file);
    completion (true);
}

void TallowmereEditor::revealFile (const Args& args, Completion completion)
{
    const auto file = pathArg (args, 0);
    if (! isOurFile (file))
        return completion (false);

    showInFileBrowser (file);
    completion (true);
}

void TallowmereEditor::revealLibrary (const Args&, Completion completion)
{
    const auto folder = processor.getCloudStore().getLibraryFolder();
    if (! createFolderOrLog (folder))
        return completion (false);

    if (folder.isDirectory())
        showInFileBrowser (folder);
    completion (true);
}
