#include "engine/NoteQueue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>
#include <vector>

TEST (NoteQueue, DeliversDueNotesInOrderAndDropsWhenFull)
{
    tallowmere::NoteQueue queue;
    juce::MidiBuffer midi;
    midi.ensureSize (16384);

    EXPECT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64)));
    EXPECT_TRUE (queue.push (juce::MidiMessage::noteOff (1, 60)));
    EXPECT_FALSE (queue.push (juce::MidiMessage::createSysExMessage ("ab", 2))); // not a short message
    queue.popAllInto (midi, 512, 48000.0, tallowmere::NoteQueue::nowMicros() + 1000000); // both due
    ASSERT_EQ (midi.getNumEvents(), 2);
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isNoteOn());
    EXPECT_EQ ((*it).samplePosition, 0);
    EXPECT_TRUE ((*++it).getMessage().isNoteOff());
    EXPECT_EQ (queue.getNumQueued(), 0);

    int accepted = 0;
    for (int i = 0; i < tallowmere::NoteQueue::capacity + 10; ++i)
        accepted += queue.push (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 1)) ? 1 : 0;
    EXPECT_EQ (accepted, tallowmere::NoteQueue::capacity - 1); // the ring keeps one slot free
}

TEST (NoteQueue, PushersOnSeveralThreadsLoseNothingWhileTheReaderDrains)
{
    tallowmere::NoteQueue queue;
    std::atomic<bool> done { false };
    int received = 0;
    std::thread reader ([&] {
        juce::MidiBuffer midi;
        midi.ensureSize (65536);
        while (! done.load() || queue.getNumQueued() > 0)
        {
            midi.clear();
            queue.popAllInto (midi, 512, 48000.0, tallowmere::NoteQueue::nowMicros() + 1000000);
            received += midi.getNumEvents();
        }
    });

    constexpr int perThread = 5000;
    std::atomic<int> accepted { 0 };
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t)
        pushers.emplace_back ([&] {
            for (int i = 0; i < perThread; ++i)
                while (! queue.push (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1)))
                    std::this_thread::yield();
            accepted += perThread;
        });
    for (auto& p : pushers)
        p.join();
    done = true;
    reader.join();
    EXPECT_EQ (received, 3 * perThread);
}

// The page's notes are stamped when they arrive and keep their spacing at a constant
// delay, whatever the blocks' callbacks do within their jitter; a note the reader
// sees too late plays at once, and a new phrase after a pause is tied afresh.
TEST (NoteQueue, NotesKeepTheirSpacingAtAConstantDelay)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const int64_t blockMicros = 10667, t0 = 5000000000;
    const int jitter[] = { 0, 1900, -1800, 1500, -1900, 600, 0, -1000, 1900, 1200 }; // within the margin's +-2 ms

    struct Phrase
    {
        const char* what;
        int64_t start;
        std::vector<int64_t> stamps; // after start
    } phrases[] = {
        { "a phrase", 3000, { 0, 3000, 7000, 12500, 20000, 21000, 33000, 47000, 80000 } },
        { "after a pause", 2500000, { 1000, 1500, 9000, 30000 } },
    };

    tallowmere::NoteQueue queue;
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t samples = 0;
    size_t k = 0;
    for (const auto& phrase : phrases)
    {
        std::vector<int64_t> heardAt; // in samples since the first callback
        size_t next = 0;
        for (; next < phrase.stamps.size() || queue.getNumQueued() > 0; ++k, samples += block)
        {
            const auto callback = t0 + (int64_t) k * blockMicros + jitter[k % std::size (jitter)];
            while (next < phrase.stamps.size() && t0 + phrase.start + phrase.stamps[next] <= callback)
            {
                const auto note = juce::MidiMessage::noteOn (1, 60 + (int) next, (juce::uint8) 90);
                ASSERT_TRUE (queue.push (note, t0 + phrase.start + phrase.stamps[next]));
                ++next;
            }
            midi.clear();
            queue.popAllInto (midi, block, rate, callback);
            for (const auto m : midi)
            {
                EXPECT_GE (m.samplePosition, 0);
                EXPECT_LT (m.samplePosition, block);
                heardAt.push_back (samples + m.samplePosition);
            }
            ASSERT_LT (k, 1000u);
        }

        ASSERT_EQ (heardAt.size(), phrase.stamps.size()) << phrase.what;
        for (size_t i = 1; i < heardAt.size(); ++i)
            EXPECT_NEAR ((double) (heardAt[i] - heardAt[0]), (double) (phrase.stamps[i] - phrase.stamps[0]) * rate * 1.0e-6, 1.0)
                << phrase.what << ", note " << i;
        // The constant delay: at most two blocks and the margin after the first stamp.
        const auto firstAtMicros = (double) heardAt[0] * 1.0e6 / rate + (double) t0;
        EXPECT_LT (firstAtMicros - (double) (t0 + phrase.start), 2.0 * (double) blockMicros + 2.0 * (double) tallowmere::NoteQueue::jitterMarginMicros)
            << phrase.what;
        EXPECT_GT (firstAtMicros, (double) (t0 + phrase.start)) << phrase.what;

        // Silence until the second phrase (the reader lets go of its tie).
        for (; t0 + (int64_t) k * blockMicros < t0 + phrases[1].start && &phrase == &phrases[0]; ++k, samples += block)
        {
            midi.clear();
            queue.popAllInto (midi, block, rate, t0 + (int64_t) k * blockMicros);
            EXPECT_EQ (midi.getNumEvents(), 0);
        }
    }

    // Callbacks that jitter beyond the margin: the late note plays at once and the
    // delay grows, so the ones after it keep their spacing to it again.
    {
        tallowmere::NoteQueue jittery;
        const auto base = t0 + 100000000;
        const std::vector<int64_t> stamps { 0, 8000, 16000, 24000, 32000, 40000 };
        const int late[] = { 0, 9000, 0, 0, 0, 0, 0, 0, 0, 0 }; // the tie's callback came 9 ms late
        std::vector<int64_t> heardAt;
        size_t next = 0;
        for (int b = 0; b < 12; ++b)
        {
            const auto callback = base + (int64_t) b * blockMicros + late[b % 10];
            while (next < stamps.size() && base + 1000 + stamps[next] <= callback)
                jittery.push (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), base + 1000 + stamps[next++]);
            midi.clear();
            jittery.popAllInto (midi, block, rate, callback);
            for (const auto m : midi)
                heardAt.push_back ((int64_t) b * block + m.samplePosition);
        }
        ASSERT_EQ (heardAt.size(), stamps.size());
        for (size_t i = 1; i < heardAt.size(); ++i)
            EXPECT_GT (heardAt[i], heardAt[i - 1]);
        const auto last = heardAt.size() - 1;
        EXPECT_NEAR ((double) (heardAt[last] - heardAt[last - 1]), 8000 * rate * 1.0e-6, 1.0);
    }

    // A reader that stalled for a while plays what it finds at once, in order.
    const auto stalledAt = t0 + (int64_t) k * blockMicros;
    queue.push (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 90), stalledAt);
    queue.push (juce::MidiMessage::noteOff (1, 70), stalledAt + 1000);
    midi.clear();
    queue.popAllInto (midi, block, rate, stalledAt + 300000);
    ASSERT_EQ (midi.getNumEvents(), 2);
    for (const auto m : midi)
        EXPECT_EQ (m.samplePosition, 0);
}
