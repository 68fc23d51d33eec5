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
    // Another process (or thread) making the same folder, or one of its parents, at the
    // same moment makes ours fail with "File exists". A parent lost that way leaves the
    // folder itself unmade, so try again: the parents are there by then.
    auto created = folder.createDirectory();

    for (int retry = 0; retry < 3 && ! created.wasOk() && ! folder.isDirectory(); ++retry)
        created = folder.createDirectory();

    if (created.wasOk() || folder.isDirectory())
        return true;

    logLine ("Tallowmere: cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());
    return false;
}
} // namespace tallowmere
