#pragma once

#include <juce_core/juce_core.h>

namespace tallowmere
{
/** The MIME type of a served file, from the extension after its last "."
    (ignoring letter case); "application/octet-stream" for anything unknown. */
juce::String mimeTypeFor (const juce::String& path);
} // namespace tallowmere
