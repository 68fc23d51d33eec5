#include "engine/StampedMidiQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using tallowmere::StampedMidiQueue;

bool pushNote (StampedMidiQueue& q, int note, uint32_t frame)
{
    const uint8_t on[] { 0x90, (uint8_t) note, 100 };
    return q.push (on, 3, frame);
}

struct Placed
{
    int note;
    int64_t sample; // in the reader's samples since its first block
};

int64_t drain (StampedMidiQueue& q, juce::MidiBuffer& midi, int frames, double rate, int64_t blockStart, std::vector<Placed>& out)
{
    midi.clear();
    q.drainInto (midi, frames, rate);
    for (const auto meta : midi)
    {
        EXPECT_GE (meta.samplePosition, 0);
        EXPECT_LT (meta.samplePosition, frames);
        out.push_back ({ meta.getMessage().getNoteNumber(), blockStart + meta.samplePosition });
    }
    return blockStart + frames;
}
} // namespace

// A JACK server delivering periods and a reader running blocks of another size, both
// in real time: every note arrives once, in order, and a constant time after its
// stamp, except while the first notes of the phrase settle how late they come.
TEST (StampedMidiQueue, KeepsTheSpacingOfNotesAcrossPeriodsAndBlocks)
{
    struct Case { int period; int block; double sourceRate; double rate; uint32_t firstFrame; };
    const Case cases[] {
        { 256, 256, 48000.0, 48000.0, 5000 },          // the Standalone on JACK itself
        { 256, 64, 48000.0, 48000.0, 5000 },           // smaller blocks
        { 256, 480, 48000.0, 48000.0, 5000 },          // larger blocks, not a multiple
        { 256, 441, 48000.0, 44100.0, 0xffff0000u },   // another rate; the JACK clock wraps
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "period " << c.period << ", block " << c.block << ", rate " << c.rate);
        StampedMidiQueue q;
        q.setSourceRate (c.sourceRate);
        juce::MidiBuffer midi;
        midi.ensureSize (65536);

        // Notes every 1 to 300 frames for 1.5 s, with their stamps.
        std::mt19937 random (7);
        std::vector<uint32_t> stamps;
        for (uint32_t at = 3; at < (uint32_t) (1.5 * c.sourceRate); at += 1 + random() % 300)
            stamps.push_back (c.firstFrame + at);

        const double ratio = c.rate / c.sourceRate;
        std::vector<Placed> placed;
        size_t pushed = 0;
        int64_t block = 0, nextPeriod = 0;
        const auto total = (int64_t) (2.0 * c.sourceRate);
        // The reader's block j runs at j * block samples; the server hands over a
        // period's notes at the period's start.
        while (block / ratio < total)
        {
            while (nextPeriod * c.period <= block / ratio)
            {
                const uint32_t start = c.firstFrame + (uint32_t) (nextPeriod * c.period);
                for (; pushed < stamps.size() && (uint32_t) (stamps[pushed] - start) < (uint32_t) c.period; ++pushed)
                    ASSERT_TRUE (pushNote (q, (int) (pushed % 128), stamps[pushed]));
                q.periodDelivered (start, (uint32_t) c.period);
                ++nextPeriod;
            }
            block = drain (q, midi, c.block, c.rate, block, placed);
        }

        ASSERT_EQ (placed.size(), stamps.size());
        std::vector<double> latency;
        for (size_t i = 0; i < placed.size(); ++i)
        {
            ASSERT_EQ (placed[i].note, (int) (i % 128));
            latency.push_back ((double) placed[i].sample - (uint32_t) (stamps[i] - c.firstFrame) * ratio);
        }
        for (size_t i = 1; i < latency.size(); ++i)
            EXPECT_GE (latency[i], latency[i - 1] - 1.0) << "note " << i;
        // Settled within the first 10 % of the notes.
        for (size_t i = latency.size() / 10; i < latency.size(); ++i)
            EXPECT_NEAR (latency[i], latency.back(), 1.0) << "note " << i;
        EXPECT_LE (latency.back(), c.period * ratio + c.block + 1.0);
    }
}

TEST (StampedMidiQueue, TakesShortChannelMessagesOnlyAndDropsWhenFull)
{
    struct Case { std::vector<uint8_t> bytes; bool taken; };
    const Case cases[] {
        { { 0x90, 60, 100 }, true },      // note on
        { { 0x8f, 60, 0 }, true },        // note off, channel 16
        { { 0xb0, 64, 127 }, true },      // sustain
        { { 0xe0, 0, 64 }, true },        // pitch bend
        { { 0xc3, 5 }, true },            // program change: two bytes
        { { 0xd0, 90 }, true },           // channel pressure
        { { 0xc3, 5, 0 }, false },        // program change with a stray byte
        { { 0x90, 60 }, false },          // cut short
        { { 0xf8 }, false },              // clock
        { { 0xf0, 0x7e, 0xf7 }, false },  // sysex
        { { 60, 100 }, false },           // running status: JACK never sends it
    };
    StampedMidiQueue q;
    int taken = 0;
    for (const auto& c : cases)
    {
        EXPECT_EQ (q.push (c.bytes.data(), c.bytes.size(), 10), c.taken) << "status " << (int) c.bytes[0];
        taken += c.taken ? 1 : 0;
    }
    EXPECT_EQ (q.getNumQueued(), taken);

    for (int i = 0; i < StampedMidiQueue::capacity; ++i)
        pushNote (q, 60, 10);
    EXPECT_EQ (q.getNumQueued(), StampedMidiQueue::capacity - 1); // the ring keeps one slot free
    EXPECT_FALSE (pushNote (q, 61, 10));
}

// Notes sent while nothing played must not all sound at once when the audio starts;
// a note after a pause plays with the shortest delay again, however late the last
// phrase came.
TEST (StampedMidiQueue, DropsStaleNotesAndStartsAfreshAfterAPause)
{
    constexpr int period = 256;
    StampedMidiQueue q;
    juce::MidiBuffer midi;
    midi.ensureSize (65536);
    std::vector<Placed> placed;
    auto deliver = [&] (uint32_t start, std::initializer_list<int> offsets) {
        for (const auto o : offsets)
            pushNote (q, o % 128, start + (uint32_t) o);
        q.periodDelivered (start, period);
    };

    // Half a second of notes with no reader; then a prepare drops them.
    for (uint32_t p = 0; p < 100; ++p)
        deliver (p * period, { 10 });
    q.reset();
    EXPECT_EQ (q.getNumQueued(), 0);
    deliver (100 * period, { 20 });
    int64_t at = drain (q, midi, period, 48000.0, 0, placed);
    ASSERT_EQ (placed.size(), 1u);
    EXPECT_EQ (placed[0].sample, 20); // the last period plays from the block's start

    // The reader stalls for 19 periods (no prepare): it catches up with the clock,
    // the last period's note at its place, a few just before it at once, the rest
    // dropped.
    for (uint32_t p = 101; p < 120; ++p)
        deliver (p * period, { 30 });
    placed.clear();
    drain (q, midi, period, 48000.0, at, placed);
    ASSERT_FALSE (placed.empty());
    EXPECT_LT (placed.size(), 5u);
    EXPECT_EQ (placed.back().sample, at + 30);
    EXPECT_EQ (q.getNumQueued(), 0);

    // A phrase whose second note comes a period late (the reader ran before the
    // server delivered it) plays on with the same spacing; after more than a second
    // of silence a new note plays at its place in the last period again.
    q.reset();
    placed.clear();
    at = 0;
    deliver (200 * period, { 5 });
    at = drain (q, midi, period, 48000.0, at, placed);
    at = drain (q, midi, period, 48000.0, at, placed);
    deliver (201 * period, { 5 });
    at = drain (q, midi, period, 48000.0, at, placed);
    deliver (202 * period, { 5 });
    at = drain (q, midi, period, 48000.0, at, placed);
    ASSERT_EQ (placed.size(), 3u);
    EXPECT_EQ (placed[0].sample, 5);
    EXPECT_EQ (placed[1].sample, 2 * period); // late: at the start of the block
    EXPECT_EQ (placed[2].sample, 3 * period); // a period after it, as sent
    for (uint32_t p = 203; p < 203 + 200; ++p)
    {
        q.periodDelivered (p * period, period);
        at = drain (q, midi, period, 48000.0, at, placed);
    }
    deliver (403 * period, { 7 });
    const auto blockStart = at;
    drain (q, midi, period, 48000.0, at, placed);
    ASSERT_EQ (placed.size(), 4u);
    EXPECT_EQ (placed[3].sample, blockStart + 7);
}
