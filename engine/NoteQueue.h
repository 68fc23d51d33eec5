#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <mutex>

namespace tallowmere
{
/** Notes from the front-end's on-screen keyboard and pads, on their way to the audio
    thread. Any thread may push (pushers serialise among themselves); the audio thread
    pops without ever waiting: the reading side is a single-reader lock-free ring. A
    full queue drops the note. */
class NoteQueue
{
public:
    static constexpr int capacity = 512;

    /** Queues a short message of 1 to 3 bytes. False when it was dropped. */
    bool push (const juce::MidiMessage& message);

    /** Audio thread: moves every queued message into `midi` at frame 0. Never
        allocates as long as `midi` has room reserved for `capacity` more events. */
    void popAllInto (juce::MidiBuffer& midi);

    /** Forgets queued notes. Pushers may run meanwhile, but not the audio thread. */
    void clear();

    int getNumQueued() const noexcept { return fifo.getNumReady(); }

private:
    struct Note
    {
        juce::uint8 bytes[3] {};
        juce::uint8 size = 0;
    };

    juce::AbstractFifo fifo { capacity };
    std::array<Note, capacity> notes {};
    std::mutex pushLock;
};
} // namespace tallowmere
