#pragma once

#include <juce_core/juce_core.h>

namespace tallowmere
{
/** Writes one diagnostic line ("Tallowmere: …") to the standard error stream and
    flushes it at once. Any thread. */
void logLine (const juce::String& line);

/** Creates the folder with any missing parents; on failure says so in one line
    ("Tallowmere: cannot create <path>: <reason>") and answers false. */
bool createFolderOrLog (const juce::File& folder);
} // namespace tallowmere
