#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

class TallowmereEditor;

namespace tallowmere
{
/** A native function as the page sees it: a name and the editor member behind it. */
struct NativeFunctionEntry
{
    const char* name;
    void (TallowmereEditor::*member) (const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion);
};

/** Every native function, in registration order. */
const std::vector<NativeFunctionEntry>& nativeFunctionTable();

/** Adds every native function of the table to the web view options; each call is
    forwarded unchanged to the editor's member. */
juce::WebBrowserComponent::Options registerNativeFunctions (juce::WebBrowserComponent::Options options,
                                                            TallowmereEditor& editor);

/** Builds a result object with its keys in the given order. */
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> pairs);
} // namespace tallowmere
