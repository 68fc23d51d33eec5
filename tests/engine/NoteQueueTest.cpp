#include "engine/NoteQueue.h"

#include <gtest/gtest.h>

#include <thread>

TEST (NoteQueue, DeliversNotesInOrderAtFrameZeroAndDropsWhenFull)
{
    tallowmere::NoteQueue queue;
    juce::MidiBuffer midi;
    midi.ensureSize (16384);

    EXPECT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64)));
    EXPECT_TRUE (queue.push (juce::MidiMessage::noteOff (1, 60)));
    EXPECT_FALSE (queue.push (juce::MidiMessage::createSysExMessage ("ab", 2))); // not a short message
    queue.popAllInto (midi);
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
            queue.popAllInto (midi);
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
