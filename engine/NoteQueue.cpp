#include "engine/NoteQueue.h"

#include <chrono>
#include <cmath>

namespace tallowmere
{
int64_t NoteQueue::nowMicros() noexcept
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool NoteQueue::push (const juce::MidiMessage& message)
{
    return push (message, nowMicros());
}

bool NoteQueue::push (const juce::MidiMessage& message, int64_t stampMicros)
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return false;

    const std::lock_guard<std::mutex> guard (pushLock);
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;

    auto& note = notes[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    std::memcpy (note.bytes, message.getRawData(), (size_t) size);
    note.size = (juce::uint8) size;
    note.stamp = stampMicros;
    return true;
}

void NoteQueue::popAllInto (juce::MidiBuffer& midi, int numFrames, double sampleRate)
{
    popAllInto (midi, numFrames, sampleRate, nowMicros());
}

void NoteQueue::popAllInto (juce::MidiBuffer& midi, int numFrames, double sampleRate, int64_t now)
{
    if (numFrames <= 0 || ! (sampleRate > 0.0))
        return;

    const auto ready = fifo.getNumReady();
    if (ready == 0 && ! tied)
        return;

    const auto blockMicros = (int64_t) std::llround (numFrames * 1.0e6 / sampleRate);
    auto blockStart = tieMicros + (int64_t) std::llround (samplesSinceTie * 1.0e6 / sampleRate);

    // This block's callback runs now; a timeline far from it (the audio stalled, or a
    // long phrase let the clocks drift apart) is tied again.
    if (! tied || std::abs (now - blockStart) > resyncMicros + 2 * blockMicros)
    {
        tied = true;
        tieMicros = blockStart = now;
        samplesSinceTie = 0;
        // A note pushed just after a callback waits up to a block for the next one.
        delayMicros = blockMicros + jitterMarginMicros;
    }
    const bool tiedNow = samplesSinceTie == 0;

    int taken = 0, played = 0;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (ready, start1, size1, start2, size2);

    for (int i = 0; i < size1 + size2; ++i)
    {
        const auto& note = notes[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
        auto at = (int64_t) std::llround ((double) (note.stamp + delayMicros - blockStart) * sampleRate * 1.0e-6);
        if (at >= numFrames)
            break; // a later block's; those behind it are later still
        ++taken;
        if (at < 0)
        {
            // Late (the callbacks jitter more than the margin): it plays at once, and the
            // delay grows by as much, up to a block, so the notes after it keep their
            // distance to it.
            if (! tiedNow)
                delayMicros = std::min (delayMicros + (int64_t) std::llround ((double) -at * 1.0e6 / sampleRate),
                                        2 * blockMicros + jitterMarginMicros);
            at = 0;
        }
        midi.addEvent (note.bytes, note.size, (int) at);
        ++played;
    }
    fifo.finishedRead (taken);

    samplesSinceTie += numFrames;
    samplesSinceNote = played > 0 ? 0 : samplesSinceNote + numFrames;
    if (fifo.getNumReady() == 0 && samplesSinceNote >= (int64_t) sampleRate)
        tied = false;
}

void NoteQueue::clear()
{
    const std::lock_guard<std::mutex> guard (pushLock);
    fifo.reset();
    tied = false;
    samplesSinceNote = 0;
}
} // namespace tallowmere
