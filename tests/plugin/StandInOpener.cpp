/*
 * Puts a shell script named xdg-open in a temporary folder at the front of PATH, so any program
 * that looks xdg-open up through PATH runs the script, which appends its arguments to a record
 * file instead of opening anything. calls() parses that file and waitForCalls polls it until
 * enough calls arrive. The destructor restores PATH and removes the folder.
 */
#include "StandInOpener.h"

#include <cstdlib>

namespace bridgetest
{
namespace
{
// Each call appends its arguments, each ended by a NUL, and then an RS byte.
constexpr char argumentEnd = '\0', callEnd = '\x1e';
} // namespace

StandInOpener::StandInOpener()
    : folder (folderName.getFile()), record (folderName.getFile().getChildFile ("calls"))
{
    folder.createDirectory();
    const auto script = folder.getChildFile ("xdg-open");
    // Each argument is written followed by a NUL and each call is closed by octal 036, the RS byte
    // calls() splits on; the explicit "\n" line ending keeps the shebang line intact.
    script.replaceWithText ("#!/bin/sh\n"
                            "{ printf '%s\\0' \"$@\"; printf '\\036'; } >> '" + record.getFullPathName() + "'\n",
                            false, false, "\n");
    script.setExecutePermission (true);

    oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    // Prepending the folder makes this script the xdg-open found before any other; the old value
    // is kept for the destructor.
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
}

StandInOpener::~StandInOpener()
{
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    folder.deleteRecursively();
}

std::vector<juce::StringArray> StandInOpener::calls() const
{
    juce::MemoryBlock bytes;
    // A record that does not exist yet loads as no bytes, giving an empty list.
    record.loadFileAsData (bytes);

    std::vector<juce::StringArray> found;
    juce::StringArray current;
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t start = 0;
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        if (data[i] == argumentEnd)
        {
            current.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
            start = i + 1;
        }
        else if (data[i] == callEnd)
        {
            // Only calls already closed by RS are returned, so a call whose bytes are still being
            // written is left out until its RS arrives.
            found.push_back (current);
            current.clear();
            start = i + 1;
        }
    }
    return found;
}

std::vector<juce::StringArray> StandInOpener::waitForCalls (size_t count, int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (calls().size() < count && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    return calls();
}
} // namespace bridgetest
