#pragma once

#include "engine/PianoSamples.h"
#include "engine/Sound.h"

#include <memory>
#include <vector>

namespace tallowmere
{
/** The decoded embedded piano: one zone per recording, each played at its own pitch
    on its root note. Immutable once built; any number of audio threads may read it. */
struct PianoSet
{
    struct Zone
    {
        int rootNote = 60;
        std::shared_ptr<const Sound> sound; // never empty
    };

    std::vector<Zone> zones; // sorted by rootNote, distinct

    /** The zone with the nearest root note (the lower one on a tie); null without zones. */
    const Zone* findZone (int note) const noexcept;
};

/** Decodes each sample (cut at 10 seconds) into a zone; samples that fail are left
    out. Empty when no zone could be built. */
std::shared_ptr<const PianoSet> decodePiano (juce::AudioFormatManager& formats,
                                             const std::vector<PianoSample>& samples);

/** The process-wide piano, decoded from the embedded recordings on first use and
    shared for as long as anyone holds it. Message thread; a caller arriving while
    another decodes waits for it. Empty when nothing could be decoded (the next call
    tries again). */
std::shared_ptr<const PianoSet> getSharedPiano (juce::AudioFormatManager& formats);
} // namespace tallowmere
