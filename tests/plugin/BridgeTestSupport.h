#pragma once

#include "editor/PluginEditor.h"

#include "StandInOpener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace bridgetest
{
struct Event
{
    juce::String name;
    juce::var payload;
};

/** A processor and its editor in a fresh home, with the editor's events and drags
    recorded instead of reaching a web view or the platform, and a stand-in desktop
    opener that records what would have been opened. */
struct Bridge
{
    Bridge();
    ~Bridge();

    /** Calls a native function through the registration table; fails the test unless
        it completed exactly once before returning. */
    juce::var call (const char* name, const std::vector<juce::var>& args = {});

    /** Calls a native function whose completion may come later; returns a counter of
        completions and the last value. */
    struct Deferred
    {
        int completions = 0;
        juce::var value;
    };
    std::shared_ptr<Deferred> callDeferred (const char* name, const std::vector<juce::var>& args = {});

    std::vector<Event> eventsNamed (const juce::String& name) const;
    tallowmere::CloudStore& store() { return processor.getCloudStore(); }

    /** Records `file` as the download of `id`. */
    void markDownloaded (const juce::String& id, const juce::File& file);

    storetest::TempHome home;
    StandInOpener opener;
    TallowmereProcessor processor;
    std::unique_ptr<TallowmereEditor> editor;
    std::vector<Event> events;
    std::vector<juce::StringArray> drags;
};

/** A sine WAV file of the given length, 48 kHz stereo 16-bit. */
juce::File writeSineWav (const juce::File& file, double seconds);

/** The bytes of a sine WAV, as a preview fetch would store them. */
juce::MemoryBlock sineWavBytes (double seconds);

/** Puts `plain` into the preview cache for `id` the way a finished fetch leaves it. */
void writeCachedPreview (tallowmere::CloudStore& store, const juce::String& id, const juce::MemoryBlock& plain);
} // namespace bridgetest
