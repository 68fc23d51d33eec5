/*
 * Accepts only https links of at most 4096 characters, free of blanks and back-slashes, whose host
 * ends with a non-empty suffix.
 */
#include "store/MediaUrl.h"

#include <tallowmere/BuildSettings.h>

namespace tallowmere
{
bool isAllowedMediaUrl (const juce::String& url, const juce::String& hostSuffix)
{
    static const juce::String scheme ("https://");

    if (! url.startsWith (scheme) || url.length() > 4096)
        return false;

    if (url.containsAnyOf (" \r\n\t\\"))
        return false;

    const auto host = url.substring (scheme.length()).upToFirstOccurrenceOf ("/", false, false);
    return hostSuffix.isNotEmpty() && host.endsWith (hostSuffix) && ! host.containsAnyOf ("@:?#");
}

bool isAllowedMediaUrl (const juce::String& url)
{
    return isAllowedMediaUrl (url, buildSettings::storageSuffix);
}
} // namespace tallowmere
