#pragma once

#include <juce_core/juce_core.h>

class TallowmereProcessor;

namespace tallowmere
{
/** The user-data document's file in the app data folder. */
juce::File userDataFile();

/** Largest user-data file served back to the page. */
inline constexpr juce::int64 maxUserDataBytes = 67108864;

/** Keys of the page's memory cache: 1 to 64 of a-z, 0-9, ":", "_" and "-". */
bool isValidCacheKey (const juce::String& key);

/** The text stored for a local-store route name (what follows "__tw/"), or an empty
    text when the route is unknown or nothing is stored. */
juce::String readLocalStoreRoute (const juce::String& route, const TallowmereProcessor& processor);
} // namespace tallowmere
