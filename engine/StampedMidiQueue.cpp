#include "engine/StampedMidiQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallowmere
{
namespace
{
size_t channelMessageSize (uint8_t status) noexcept
{
    if (status < 0x80 || status >= 0xf0)
        return 0;
    const auto kind = status & 0xf0;
    return kind == 0xc0 || kind == 0xd0 ? 2 : 3;
}

uint32_t periodStart (uint64_t period) noexcept { return (uint32_t) (period >> 32); }
uint32_t periodFrames (uint64_t period) noexcept { return (uint32_t) period; }
} // namespace

bool StampedMidiQueue::push (const uint8_t* data, size_t size, uint32_t frame) noexcept
{
    if (data == nullptr || size == 0 || size != channelMessageSize (data[0]))
        return false;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return false;

    auto& e = events[(size_t) (size1 > 0 ? start1 : start2)];
    std::memcpy (e.bytes, data, size);
    e.size = (uint8_t) size;
    e.frame = frame;
    fifo.finishedWrite (1);
    return true;
}

void StampedMidiQueue::periodDelivered (uint32_t start, uint32_t frames) noexcept
{
    lastPeriod.store ((uint64_t) start << 32 | frames, std::memory_order_release);
}

int64_t StampedMidiQueue::offsetInBlock (uint32_t frame, double ratio) const noexcept
{
    // Wrapping difference: the device clock's 32 bits turn over every day or so.
    const auto sinceTie = (int32_t) (frame - tieFrame);
    return (int64_t) std::llround (sinceTie * ratio) + delay - samplesSinceTie;
}

void StampedMidiQueue::tieTo (uint32_t deviceFrame) noexcept
{
    tied = true;
    tieFrame = deviceFrame;
    samplesSinceTie = 0;
    delay = 0;
}

void StampedMidiQueue::drainInto (juce::MidiBuffer& midi, int numFrames, double sampleRate) noexcept
{
    const auto period = lastPeriod.load (std::memory_order_acquire);
    if (numFrames <= 0 || period == 0)
        return;

    const double source = sourceRate.load();
    const double ratio = source > 0.0 && sampleRate > 0.0 ? sampleRate / source : 1.0;
    // Later than two periods and a block cannot be jitter: such an event was sent
    // while nothing played (before the audio started, or while it stalled), and
    // would only sound stale.
    const auto periodSamples = (int64_t) std::llround (periodFrames (period) * ratio);
    const auto staleAfter = 2 * periodSamples + numFrames;

    // The last period delivered plays from the start of this block: its events keep
    // their place in it, and the next period's land in the blocks that follow. The
    // tie is made again when the reader has fallen behind the device clock (it
    // stalled) or the clock went back (the server started over).
    if (tied)
    {
        const auto lastPeriodAt = offsetInBlock (periodStart (period), ratio);
        if (lastPeriodAt > 2 * (periodSamples + numFrames) || lastPeriodAt < -(int64_t) sampleRate)
            tied = false;
    }
    const bool tiedNow = ! tied;
    if (tiedNow)
        tieTo (periodStart (period));

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    int taken = 0, played = 0;
    for (int i = 0; i < size1 + size2; ++i)
    {
        const auto& e = events[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
        auto at = offsetInBlock (e.frame, ratio);
        if (at >= numFrames)
            break;
        ++taken;
        if (at < -staleAfter)
            continue;
        if (at < 0)
        {
            // Late: it plays now, and the ones after it keep their distance to it;
            // those from before a new tie were already out of step.
            if (! tiedNow)
                delay = std::min (delay - at, periodSamples + numFrames);
            at = 0;
        }
        midi.addEvent (e.bytes, e.size, (int) at);
        ++played;
    }
    fifo.finishedRead (taken);

    samplesSinceTie += numFrames;
    samplesSinceEvent = played > 0 ? 0 : samplesSinceEvent + numFrames;
    if (fifo.getNumReady() == 0 && (samplesSinceEvent >= (int64_t) sampleRate || samplesSinceTie >= (int64_t) sampleRate * 3600))
        tied = false;
}

void StampedMidiQueue::reset() noexcept
{
    fifo.finishedRead (fifo.getNumReady());
    tied = false;
    samplesSinceEvent = 0;
}
} // namespace tallowmere
