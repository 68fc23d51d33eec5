#pragma once
// What the folder scanner needs from sound analysis, and nothing more: the
// analysis itself lives elsewhere and is handed in as a function.
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace tallowmere::folders
{
enum class SoundKind
{
    unknown = 0,
    loop = 1,
    oneShot = 2
};

struct AnalysisResult
{
    /** Non-empty when the sound could not be analysed; the file is then listed
        with this message and not retried until it changes. */
    juce::String error;
    SoundKind kind = SoundKind::unknown;
    std::optional<double> tempo; // beats per minute
    juce::String key;            // e.g. "C#m", empty when none was found
    std::optional<double> loudnessLufs;
    juce::MemoryBlock peaks; // the waveform overview, opaque to the index
};

/** Called on the scanner's own thread, one file at a time, for files that are new
    or changed since they were last analysed. May throw; that counts as an error.
    `shouldStop` turns true when the scan is cancelled or the folders are closing:
    an analysis that checks it now and then may return at once (with anything; the
    result is then dropped and the file analysed on a later scan). */
using Analyser = std::function<AnalysisResult (const juce::File&, const std::function<bool()>& shouldStop)>;
} // namespace tallowmere::folders
