// Our fix to JUCE's thread names on Linux (scripts/juce-patches/thread-names-fit.patch).

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
// The name the system shows for a juce::Thread called `name`.
juce::String shownNameOfThread (const juce::String& name)
{
    struct Probe final : juce::Thread
    {
        using juce::Thread::Thread;
        void run() override { shown = juce::File ("/proc/thread-self/comm").loadFileAsString().trimEnd(); }
        juce::String shown;
    };
    Probe probe (name);
    probe.startThread();
    probe.stopThread (2000);
    return probe.shown;
}
} // namespace

TEST (ThreadNames, ALongNameIsCutToWhatLinuxKeeps)
{
    struct Case { const char* name; const char* shown; };
    const Case cases[] = {
        { "Tallowmere work", "Tallowmere work" },           // 15 bytes fit as they are
        { "Tallowmere previews", "Tallowmere prev" },       // JUCE 8.0.6 left this one unnamed
        { "JUCE v8.0.6: Plugin Message Thread", "JUCE v8.0.6: Pl" },
        { "Tallowmere Küche", "Tallowmere K\xc3\xbc" "c" }, // 17 bytes: the first 15 end on a whole character
        { "Tallowmere Kü", "Tallowmere K\xc3\xbc" },       // 14 bytes
        { "Abcdefghijklmn\xc3\xbc", "Abcdefghijklmn" },    // a two-byte character across byte 15 goes whole
    };
    for (const auto& c : cases)
        EXPECT_EQ (shownNameOfThread (juce::String::fromUTF8 (c.name)), juce::String::fromUTF8 (c.shown)) << c.name;
}
