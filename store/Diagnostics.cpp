#include "store/Diagnostics.h"

#include <iostream>

namespace tallowmere
{
void logLine (const juce::String& line)
{
    std::cerr << line.toRawUTF8() << std::endl;
}

bool createFolderOrLog (const juce::File& folder)
{
    const auto created = folder.createDirectory();

    // Another process (or thread) making the same folder at the same moment makes
    // ours fail with "File exists": the folder is there, which is all that counts.
    if (created.wasOk() || folder.isDirectory())
        return true;

    logLine ("Tallowmere: cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());
    return false;
}
} // namespace tallowmere
