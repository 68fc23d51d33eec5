#pragma once

#include <juce_core/juce_core.h>

namespace tallowmere
{
/** Hands a link or a folder to the desktop's default handler (a browser, mail or
    torrent client, the file browser).

    On Linux the opener (xdg-open, or gio, kde-open, exo-open when it is missing) is
    started as a process of its own with `target` as its one argument, exactly as
    given: no shell ever reads the text, so catalog links and folder names made from
    pack names cannot run anything. The opener is detached at once, so the call never
    waits for the browser. Returns false when no opener could be started. */
bool openWithDesktop (const juce::String& target);

/** Opens the folder itself, or for a file the folder that holds it. */
bool showInDesktopFileBrowser (const juce::File& fileOrFolder);
} // namespace tallowmere
