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
    if (created.wasOk())
        return true;

    logLine ("Tallowmere: cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());
    return false;
}
} // namespace tallowmere
