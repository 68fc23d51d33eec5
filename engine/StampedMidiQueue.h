#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace tallowmere
{
/** Short MIDI channel messages from a device with a clock of its own (a JACK MIDI
    port), on their way to the audio thread with their times.

    One writer (the device's real-time thread) pushes each period's events stamped
    with that clock's frame, then says which frames it has delivered; one reader (the
    audio thread) places them into its blocks. Neither side waits, locks or
    allocates.

    The reader ties the device clock to its own sample count once, from the last
    delivered period, and from then on keeps the events' spacing: a note plays a
    constant time after its stamp. A note that comes later than that moves the tie
    so that it and those after it play at once, keeping their spacing again (up to a
    period and a block later than the first note would have); after a
    second with nothing to play the tie is made afresh, so a late moment does not
    delay the next phrase. Notes from well before the last period (sent while the
    audio stood still) are dropped. */
class StampedMidiQueue
{
public:
    static constexpr int capacity = 1024;

    //== Writer ===================================================================
    /** Sets the device clock's rate; before the first period. */
    void setSourceRate (double framesPerSecond) noexcept { sourceRate.store (framesPerSecond); }

    /** Queues a channel message (status 0x80 to 0xEF and its data bytes) stamped with
        the device frame it belongs to. False when it is no such message or the queue
        is full. */
    bool push (const uint8_t* data, size_t size, uint32_t frame) noexcept;

    /** Says that every event of the period [start, start + frames) is queued. */
    void periodDelivered (uint32_t start, uint32_t frames) noexcept;

    //== Reader ===================================================================
    /** Audio thread: moves the events due in the next numFrames samples at
        sampleRate into midi, at their sample offsets; later ones stay queued. Never
        allocates as long as midi has room reserved for `capacity` more events. */
    void drainInto (juce::MidiBuffer& midi, int numFrames, double sampleRate) noexcept;

    /** Drops what is queued and forgets the tie to the device clock. Only while the
        reader does not run (the audio is being prepared); the writer may. */
    void reset() noexcept;

    int getNumQueued() const noexcept { return fifo.getNumReady(); }

private:
    struct Event
    {
        uint8_t bytes[3] {};
        uint8_t size = 0;
        uint32_t frame = 0;
    };

    // Where an event falls, in samples from the start of the block being filled.
    int64_t offsetInBlock (uint32_t frame, double ratio) const noexcept;
    void tieTo (uint32_t deviceFrame) noexcept;

    juce::AbstractFifo fifo { capacity };
    std::array<Event, capacity> events {};
    std::atomic<uint64_t> lastPeriod { 0 }; // start << 32 | frames; 0 before the first
    std::atomic<double> sourceRate { 48000.0 };

    // Reader side only.
    bool tied = false;
    uint32_t tieFrame = 0;        // the device frame that maps to sample 0 of the tie
    int64_t samplesSinceTie = 0;  // the reader's samples from the tie to this block
    int64_t delay = 0;            // samples added by notes that came late
    int64_t samplesSinceEvent = 0;
};
} // namespace tallowmere
