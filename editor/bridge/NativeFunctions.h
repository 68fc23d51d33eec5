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

//==============================================================================
// How every native function reads its arguments.

/** Only doubles, ints and int64s count as numbers: not bools, not digit strings. */
bool isNumber (const juce::var& value);

/** The argument at `index` if it is a string holding a valid sample id, else "". */
juce::String sampleIdArg (const juce::Array<juce::var>& args, int index);

/** A numeric property limited to low..high; missing, non-numeric and non-finite
    values read as 0. */
double numberProp (const juce::var& object, const char* name, double low, double high);

/** True only for a property that is the boolean true. */
bool boolProp (const juce::var& object, const char* name);

/** The argument at `index`, or void when it was not given. */
juce::var argAt (const juce::Array<juce::var>& args, int index);

/** The links openUrl may hand to the system: two messenger prefixes, a web-mail
    compose prefix, and http(s) links to a host with a dot; never mailto: or magnet:. */
bool isOpenableUrl (const juce::String& url);

/** Builds a result object with its keys in the given order. */
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> pairs);
} // namespace tallowmere
