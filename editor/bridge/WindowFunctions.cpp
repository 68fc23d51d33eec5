// The window itself. The web view is a native child window that covers JUCE's
// resize corner, so the page draws a grip of its own and drags it through here.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

#include <cmath>

using namespace tallowmere;

/** resizeWindow (width, height): sets the editor's size within its limits; the
    plug-in wrapper (or the Standalone's window) then asks its host for it, as
    after a drag of JUCE's own corner. Completes with the size the editor has
    afterwards, or void for arguments that are not two finite numbers. */
void TallowmereEditor::resizeWindow (const Args& args, Completion completion)
{
    const auto width = argAt (args, 0), height = argAt (args, 1);
    if (! isNumber (width) || ! isNumber (height) || ! std::isfinite ((double) width) || ! std::isfinite ((double) height))
        return completion (juce::var());

    const auto* limits = getConstrainer();
    const auto limit = [] (double value, int low, int high)
    { return juce::jlimit (low, high, (int) std::round (juce::jlimit ((double) low, (double) high, value))); };
    setSize (limit (width, limits->getMinimumWidth(), limits->getMaximumWidth()),
             limit (height, limits->getMinimumHeight(), limits->getMaximumHeight()));

    completion (makeObject ({ { "width", getWidth() }, { "height", getHeight() } }));
}
