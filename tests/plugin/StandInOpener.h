#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace bridgetest
{
/** An "xdg-open" of our own, first on PATH while it lives, that writes the
    arguments it was started with to a file instead of opening anything. */
class StandInOpener
{
public:
    StandInOpener();
    ~StandInOpener();

    /** The argument lists of the calls so far, once `count` have arrived or the
        time-out passed (the opener runs detached, so its record comes a little later). */
    std::vector<juce::StringArray> waitForCalls (size_t count, int timeoutMs = 5000) const;

    std::vector<juce::StringArray> calls() const;

private:
    juce::TemporaryFile folderName;
    juce::File folder, record;
    juce::String oldPath;
};
} // namespace bridgetest
