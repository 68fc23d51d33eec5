// Offline render: not written yet; every request is refused.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

void TallowmereEditor::renderSound (const Args&, Completion c)
{
    c (tallowmere::makeObject ({ { "ok", false }, { "error", "Rendering is not available yet." } }));
}
