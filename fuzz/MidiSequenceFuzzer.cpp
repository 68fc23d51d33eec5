// The MIDI sequence text the page sends for the piano preview.
#include "engine/MidiSequence.h"
#include "engine/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The text arrives as a juce::String from the page, so it is valid UTF-8.
    if (size > 0x7fffffff || ! tallowmere::isWellFormedUtf8 (data, size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto sequence = tallowmere::MidiSequence::fromJson (text);
    if (sequence == nullptr)
        return 0;
    if (sequence->notes.empty() || sequence->notes.size() > (size_t) tallowmere::MidiSequence::maxNotes)
        __builtin_trap();
    double previous = 0.0;
    for (const auto& n : sequence->notes)
    {
        if (! (n.endBeat > n.startBeat) || n.note < 0 || n.note > 127 || ! (n.velocity >= 0.0f && n.velocity <= 1.0f)
            || n.startBeat < previous || n.endBeat > sequence->lengthBeats * (1.0 + 1.0e-9) + 1.0e-5)
            __builtin_trap();
        previous = n.startBeat;
    }
    return 0;
}
