#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace tallowmere
{
/** Notes from the front-end's on-screen keyboard and pads, on their way to the audio
    thread. Any thread may push (pushers serialise among themselves); the audio thread
    pops without ever waiting: the reading side is a single-reader lock-free ring. A
    full queue drops the note.

    Each note is stamped with the steady clock when it is pushed, and the reader keeps
    the notes' spacing the way the JACK MIDI input's queue does: it ties the clock to
    its own sample count at the first block with something queued, and every note then
    plays a constant delay (a block and a margin for the callbacks' jitter) after its
    stamp, not at the start of whichever block first sees it. A note later than that
    plays at once and lengthens the delay by as much (up to a block), so the notes
    after it keep their spacing again; a reader that fell out of step with the clock
    (the audio stalled, the clocks drifted apart) and one that had nothing to play for
    a second tie again. */
class NoteQueue
{
public:
    static constexpr int capacity = 512;

    /** Queues a short message of 1 to 3 bytes, stamped now. False when it was dropped. */
    bool push (const juce::MidiMessage& message);
    /** The same with the stamp given, in microseconds of the steady clock. */
    bool push (const juce::MidiMessage& message, int64_t stampMicros);

    /** Audio thread: moves the notes due in the next numFrames samples into `midi` at
        their offsets; later ones stay queued. Never allocates as long as `midi` has
        room reserved for `capacity` more events. */
    void popAllInto (juce::MidiBuffer& midi, int numFrames, double sampleRate);
    /** The same at a given time of the steady clock, in microseconds (the block's callback). */
    void popAllInto (juce::MidiBuffer& midi, int numFrames, double sampleRate, int64_t nowMicros);

    /** Forgets queued notes and the tie to the clock. Pushers may run meanwhile, but
        not the audio thread. */
    void clear();

    int getNumQueued() const noexcept { return fifo.getNumReady(); }

    /** The steady clock the stamps are read from. */
    static int64_t nowMicros() noexcept;

    /** The jitter of callbacks that the delay allows for beyond one block. */
    static constexpr int64_t jitterMarginMicros = 4000;
    /** Out of step by more than this (plus two blocks), the reader ties again. */
    static constexpr int64_t resyncMicros = 40000;

private:
    struct Note
    {
        juce::uint8 bytes[3] {};
        juce::uint8 size = 0;
        int64_t stamp = 0;
    };

    juce::AbstractFifo fifo { capacity };
    std::array<Note, capacity> notes {};
    std::mutex pushLock;

    // Reader side only.
    bool tied = false;
    int64_t tieMicros = 0;       // the clock at sample 0 of the tie
    int64_t samplesSinceTie = 0; // the reader's samples from the tie to this block
    int64_t delayMicros = 0;     // from a stamp to when its note plays
    int64_t samplesSinceNote = 0;
};
} // namespace tallowmere
