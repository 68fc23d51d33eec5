#pragma once

#include <juce_core/juce_core.h>

namespace tallowmere
{
/** True when `url` is an https link on a sub-domain of the object-storage host
    suffix, with no port, no user information and nothing that could confuse a
    URL parser (spaces, control characters, back-slashes, a query or fragment
    before the path). Only such links are
    ever fetched. */
bool isAllowedMediaUrl (const juce::String& url, const juce::String& hostSuffix);

/** The same check against the object-storage suffix of this build. */
bool isAllowedMediaUrl (const juce::String& url);
} // namespace tallowmere
