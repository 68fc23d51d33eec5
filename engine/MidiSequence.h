#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace tallowmere
{
/** A MIDI file's notes measured in beats, ready for the piano preview. Immutable once
    built; read by the audio thread through a shared pointer to const. */
struct MidiSequence
{
    struct Note
    {
        double startBeat = 0.0;
        double endBeat = 0.0; // > startBeat
        int note = 60;        // 0 to 127
        float velocity = 0.0f; // 0 to 1
    };

    static constexpr int maxNotes = 20000;
    static constexpr int maxJsonLength = 2097152;

    std::vector<Note> notes; // by startBeat; equal starts keep their order in the JSON
    double lengthBeats = 4.0; // latest note end rounded up to whole 4-beat bars, at least 4

    /** Builds a sequence from the front-end's JSON text {"ppq": n, "notes": [[tick,
        duration, note, velocity], ...]}. Entries out of range are skipped. Empty when
        the text is too long, malformed, nested too deep, has no valid ppq, or leaves
        no note. */
    static std::shared_ptr<const MidiSequence> fromJson (const juce::String& json);

    /** Sorts the notes stably and sets lengthBeats from them. */
    void finish();
};
} // namespace tallowmere
