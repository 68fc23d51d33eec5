/*
 * Binds every native function name the web page may call to a `TallowmereEditor` member, and
 * installs those bindings on the web view options. Each installed lambda holds a raw pointer to
 * the editor, so the editor must outlive any call from the page. The remaining helpers are the
 * argument readers those members share. A value of the wrong type, out of range or absent reads as
 * void, "", 0 or false, never as an error. `makeObject` builds the result objects sent back.
 */
#include "editor/bridge/NativeFunctions.h"

#include "editor/PluginEditor.h"
#include "store/CloudStore.h"

#include <cmath>

namespace tallowmere
{
const std::vector<NativeFunctionEntry>& nativeFunctionTable()
{
    using E = TallowmereEditor;
    // A function-local static, built once on first use. The name strings must match what the page
    // calls.
    static const std::vector<NativeFunctionEntry> table {
        { "getAccount", &E::getAccount },
        { "setToken", &E::setToken },
        { "play", &E::play },
        { "seek", &E::seek },
        { "stop", &E::stop },
        { "getVolume", &E::getVolume },
        { "setVolume", &E::setVolume },
        { "download", &E::download },
        { "getDownloads", &E::getDownloads },
        { "startDrag", &E::startDrag },
        { "reveal", &E::reveal },
        { "revealLibrary", &E::revealLibrary },
        { "openUrl", &E::openUrl },
        { "saveUserData", &E::saveUserData },
        { "setPlayOptions", &E::setPlayOptions },
        { "getHostInfo", &E::getHostInfo },
        { "cancelDownloads", &E::cancelDownloads },
        { "getLibraryInfo", &E::getLibraryInfo },
        { "chooseLibraryFolder", &E::chooseLibraryFolder },
        { "resetLibraryFolder", &E::resetLibraryFolder },
        { "clearPreviewCache", &E::clearPreviewCache },
        { "startDragMany", &E::startDragMany },
        { "renderSound", &E::renderSound },
        { "dragFile", &E::dragFile },
        { "revealFile", &E::revealFile },
        { "setKeyboardSound", &E::setKeyboardSound },
        { "setPad", &E::setPad },
        { "setSamplerMode", &E::setSamplerMode },
        { "getSamplerState", &E::getSamplerState },
        { "playNote", &E::playNote },
        { "playMidi", &E::playMidi },
        { "stopMidi", &E::stopMidi },
        { "getMidiState", &E::getMidiState },
        { "setUiState", &E::setUiState },
        { "cachePut", &E::cachePut },
        { "resizeWindow", &E::resizeWindow },
        { "getFolders", &E::getFolders },
        { "addFolder", &E::addFolder },
        { "removeFolder", &E::removeFolder },
        { "rescanFolder", &E::rescanFolder },
        { "setFoldersPaused", &E::setFoldersPaused },
        { "queryFolderSounds", &E::queryFolderSounds },
        { "setSoundCorrection", &E::setSoundCorrection },
    };
    return table;
}

juce::WebBrowserComponent::Options registerNativeFunctions (juce::WebBrowserComponent::Options options,
                                                            TallowmereEditor& editor)
{
    for (const auto& entry : nativeFunctionTable())
    {
        // `withNativeFunction` returns a new Options value, so the result is reassigned each time;
        // without that assignment no function would be registered.
        options = options.withNativeFunction (entry.name,
                                              [editor = &editor, member = entry.member] (const juce::Array<juce::var>& args,
                                                                                         TallowmereEditor::Completion completion)
                                              { (editor->*member) (args, std::move (completion)); });
    }
    return options;
}

//==============================================================================
bool isNumber (const juce::var& value)
{
    // Bools are excluded, so a page-side true never reads as the number 1.
    return value.isDouble() || value.isInt() || value.isInt64();
}

juce::var argAt (const juce::Array<juce::var>& args, int index)
{
    // Negative or past-the-end indexes give void instead of reaching `getReference` out of bounds.
    return juce::isPositiveAndBelow (index, args.size()) ? args.getReference (index) : juce::var();
}

juce::String sampleIdArg (const juce::Array<juce::var>& args, int index)
{
    const auto value = argAt (args, index);
    if (! value.isString())
        return {};

    const auto id = value.toString();
    // An invalid id reads the same as an absent one, so callers need only test `isEmpty`.
    return CloudStore::isValidSampleId (id) ? id : juce::String();
}

double numberProp (const juce::var& object, const char* name, double low, double high)
{
    // A var that is not an object has no DynamicObject, and `getVarPointer` returns null for an
    // absent name, so both read as missing.
    const auto* value = object.getDynamicObject() != nullptr
                            ? object.getDynamicObject()->getProperties().getVarPointer (name)
                            : nullptr;
    if (value == nullptr || ! isNumber (*value))
        return 0.0;

    const auto number = static_cast<double> (*value);
    // Finite values are clamped: semitones 30 in -24..24 gives 24. NaN and infinities return 0
    // instead of a bound.
    return std::isfinite (number) ? juce::jlimit (low, high, number) : 0.0;
}

bool boolProp (const juce::var& object, const char* name)
{
    const auto* value = object.getDynamicObject() != nullptr
                            ? object.getDynamicObject()->getProperties().getVarPointer (name)
                            : nullptr;
    // Only the boolean true counts; 1 or the string "true" read as false.
    return value != nullptr && value->isBool() && static_cast<bool> (*value);
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : pairs)
        object->setProperty (key, value);
    // The var takes reference-counted ownership of the released object. A repeated key overwrites
    // its earlier value.
    return juce::var (object.release());
}
} // namespace tallowmere
