#include "editor/bridge/NativeFunctions.h"

#include "editor/PluginEditor.h"

namespace tallowmere
{
const std::vector<NativeFunctionEntry>& nativeFunctionTable()
{
    static const std::vector<NativeFunctionEntry> table {
        { "getHostInfo", &TallowmereEditor::getHostInfo },
    };
    return table;
}

juce::WebBrowserComponent::Options registerNativeFunctions (juce::WebBrowserComponent::Options options,
                                                            TallowmereEditor& editor)
{
    for (const auto& entry : nativeFunctionTable())
    {
        options = options.withNativeFunction (entry.name,
                                              [editor = &editor, member = entry.member] (const juce::Array<juce::var>& args,
                                                                                         TallowmereEditor::Completion completion)
                                              { (editor->*member) (args, std::move (completion)); });
    }
    return options;
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : pairs)
        object->setProperty (key, value);
    return juce::var (object.release());
}
} // namespace tallowmere
