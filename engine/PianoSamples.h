#pragma once

#include <cstddef>
#include <vector>

namespace tallowmere
{
/** One embedded piano recording: the MIDI note it sounds at and its Ogg bytes. */
struct PianoSample
{
    int note = 0;
    const void* data = nullptr;
    size_t size = 0;
};

/** The embedded recordings, in table order, each with the root note parsed from its
    file name ("021.ogg" sounds at note 21). Entries that are missing or whose note is
    outside 0 to 127 are left out. */
std::vector<PianoSample> buildPianoSampleList();
} // namespace tallowmere
