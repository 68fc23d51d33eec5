/*
 * Answers the page's local-store route names with stored text: "user-data" reads a JSON file in
 * the app data folder, while "ui-state" and "cache/<key>" ask the processor. Unknown routes,
 * absent or oversized files and refused keys give an empty text.
 */
#include "editor/webui/LocalStoreRoutes.h"

#include "engine/PluginProcessor.h"
#include "store/CloudStore.h"

namespace tallowmere
{
juce::File userDataFile()
{
    return getAppDataDirectory().getChildFile ("userdata.json");
}

bool isValidCacheKey (const juce::String& key)
{
    return key.isNotEmpty() && key.length() <= 64 && key.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789:_-");
}

juce::String readLocalStoreRoute (const juce::String& route, const TallowmereProcessor& processor)
{
    if (route == "user-data")
    {
        const auto file = userDataFile();
        if (! file.existsAsFile() || file.getSize() > maxUserDataBytes)
            return {};
        return file.loadFileAsString();
    }

    if (route == "ui-state")
        return processor.getUiState();

    if (route.startsWith ("cache/"))
    {
        // The key is unescaped before it is checked, so an escaped character outside the allowed
        // set is still refused.
        const auto key = juce::URL::removeEscapeChars (route.substring (6));
        return isValidCacheKey (key) ? processor.getUiCache (key) : juce::String();
    }

    return {};
}
} // namespace tallowmere
