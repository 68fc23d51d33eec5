#pragma once

#include "engine/Sound.h"

#include <functional>
#include <optional>

namespace tallowmere
{
/** What the user asked an edited copy to be; every value already limited to its range. */
struct RenderEdit
{
    double start = 0.0; // seconds, 0 to 3600
    double end = 0.0;   // seconds, 0 to 3600; 0 = to the end of the sound
    bool reverse = false;
    double semitones = 0.0; // -24 to 24
    double soundBpm = 0.0;  // 0 to 400
    double targetBpm = 0.0; // 0 to 400
    double fadeIn = 0.0;    // seconds, 0 to 60
    double fadeOut = 0.0;   // seconds, 0 to 60
    bool normalize = false;
};

struct RenderResult
{
    bool ok = false;
    juce::File file;    // the written file when ok
    juce::String error; // a sentence for the user when not
};

namespace renderErrors
{
inline const char* const unreadable = "Could not read the original file.";
inline const juce::String nothingLeft = juce::String::fromUTF8 ("Nothing left to save \xe2\x80\x94 check the start and end.");
inline const char* const cannotSave = "Could not save ";
inline const char* const cancelled = "Cancelled.";
} // namespace renderErrors

/** Asked now and then by a long render; true makes it give up soon (within about a
    tenth of a second), leaving no file behind. Empty: never stop. */
using ShouldStop = std::function<bool()>;

/** The user's label made safe for a file name: the first 60 characters, only letters,
    digits, space and "#+-.", trimmed; "edit" when nothing is left or it is not a string. */
juce::String cleanRenderLabel (const juce::var& label);

/** "<source name without extension> (<label>)", the source's name cut (between
    code points) so that the whole is at most 240 bytes of UTF-8. */
juce::String renderBaseName (const juce::File& source, const juce::String& label);

/** The edited frames of a sound: region, reverse, tempo and pitch, fades, normalise.
    Nothing when the region has 15 frames or fewer. Allocates; for worker threads. */
std::optional<juce::AudioBuffer<float>> applyEdit (const Sound& sound, const RenderEdit& edit,
                                                   const ShouldStop& shouldStop = {});

/** Writes frames as a 24-bit WAV file at a free name "<baseName>.wav" (or "<baseName>
    (2).wav", ...) in folder, through a temporary file; an existing file is never
    overwritten. */
RenderResult writeRender (const juce::AudioBuffer<float>& frames, double sampleRate,
                          const juce::File& folder, const juce::String& baseName,
                          const ShouldStop& shouldStop = {});

/** The whole job: decode source (at most 30 minutes), applyEdit, writeRender. When
    shouldStop turns true it ends early with renderErrors::cancelled. */
RenderResult renderEditedSound (const juce::File& source, const RenderEdit& edit,
                                const juce::File& folder, const juce::String& baseName,
                                const ShouldStop& shouldStop = {});
} // namespace tallowmere
