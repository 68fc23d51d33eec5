// Documents the native side keeps for the page: user data, view state and the
// memory cache. The page reads them back through the local-store routes.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"
#include "editor/webui/LocalStoreRoutes.h"
#include "store/Diagnostics.h"
#include "store/StoreFiles.h"

using namespace tallowmere;

namespace
{
// A cap of 64 × 1024 × 1024 characters, as counted by juce::String::length.
constexpr int maxUserDataCharacters = 67108864;
} // namespace

void TallowmereEditor::saveUserData (const Args& args, Completion completion)
{
    const auto document = argAt (args, 0);
    if (! document.isString())
        return completion (false);

    const auto text = document.toString();
    // Anything that does not parse to a JSON object, such as "[1]" or "42", is refused before any
    // disk work, so the saved file stays as it was.
    if (text.length() > maxUserDataCharacters || ! juce::JSON::parse (text).isObject())
        return completion (false);

    const auto file = userDataFile();
    const auto folder = file.getParentDirectory();
    if (folder.createDirectory().failed())
    {
        logLine ("Tallowmere: cannot create " + folder.getFullPathName());
        return completion (false);
    }

    if (! storefiles::replaceThroughTemporary (file, text))
    {
        logLine ("Tallowmere: failed to save " + file.getFullPathName());
        return completion (false);
    }

    completion (true);
}

void TallowmereEditor::setUiState (const Args& args, Completion completion)
{
    const auto state = argAt (args, 0);
    // False when the argument is not a string or the processor refuses it; no reason is sent back.
    completion (state.isString() && processor.setUiState (state.toString()));
}

void TallowmereEditor::cachePut (const Args& args, Completion completion)
{
    // The size check comes first, so args[0] and args[1] are read only when both exist; the value
    // may be any string, but the key must pass isValidCacheKey.
    if (args.size() < 2 || ! args[0].isString() || ! isValidCacheKey (args[0].toString()) || ! args[1].isString())
        return completion (false);

    completion (processor.putUiCache (args[0].toString(), args[1].toString()));
}
