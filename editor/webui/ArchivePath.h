#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tallowmere
{
/** The archive entry name a request path refers to (its %XX escapes decoded), or an
    empty string when the path is refused: one that climbs out with "..", has a
    backslash or colon, or decodes to malformed UTF-8. */
juce::String archivePathFor (const juce::String& requestPath);
} // namespace tallowmere
