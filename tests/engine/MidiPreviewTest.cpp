/*
 * Drives MidiPreview, which plays a MidiSequence through a small sampled piano block by block, as
 * a host would. The fixture prepares it at 48 kHz, installs a three-zone piano, and its run helper
 * renders whole 512-frame blocks while passing the host's tempo, play state and ppq position. Each
 * test starts a sequence, renders, then reads getState, getBeatPosition and the voices. Together
 * they check note timing, gain, tempo clamping, host sync, voice stealing, looping or stopping at
 * the end, and release on stop.
 */
#include "engine/MidiPreview.h"

#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>

using tallowmere::MidiPreview;
using tallowmere::MidiSequence;

namespace
{
constexpr double rate = 48000.0;

// Zones rooted at notes 48, 60 and 72, each a mono ten-second sound of constant 0.5. A note
// therefore stays audible through every test, and its level depends only on its gain.
std::shared_ptr<const tallowmere::PianoSet> testPiano()
{
    auto piano = std::make_shared<tallowmere::PianoSet>();
    for (int root : { 48, 60, 72 })
        piano->zones.push_back ({ root, tallowmere::test::makeSound (1, (int) (10 * rate), rate, [] (int, int) { return 0.5f; }) });
    return piano;
}

// Notes are given as start beat, end beat, note number and velocity, and finish is called before
// the sequence is shared with the preview.
std::shared_ptr<const MidiSequence> sequence (std::initializer_list<MidiSequence::Note> notes)
{
    auto s = std::make_shared<MidiSequence>();
    s->notes = notes;
    s->finish();
    return s;
}

struct MidiPreviewFixture : ::testing::Test
{
    MidiPreview preview;
    juce::AudioBuffer<float> out { 2, 512 };

    MidiPreviewFixture()
    {
        preview.prepare (rate);
        preview.installPiano (testPiano());
    }

    // The buffer is cleared before each block, so checks see only the last block's output; the
    // defaults describe a stopped host with no tempo.
    void run (int blocks, bool hasTempo = false, double hostBpm = 0, bool hostPlaying = false, double ppq = 0)
    {
        for (int i = 0; i < blocks; ++i)
        {
            out.clear();
            preview.renderBlock (out, out.getNumSamples(), hasTempo, hostBpm, hostPlaying, ppq);
        }
    }
};
} // namespace

TEST_F (MidiPreviewFixture, StateBeforeAnyPreview)
{
    const auto s = preview.getState();
    EXPECT_FALSE (s.playing);
    EXPECT_EQ (s.beat, 0.0);
    EXPECT_EQ (s.lengthBeats, 0.0);
    EXPECT_EQ (s.bpm, 120.0);
}

TEST_F (MidiPreviewFixture, NotesStartOnTheirFrameAndEqualStartsTogether)
{
    // 120 bpm at 48 kHz: 24,000 frames per beat. Two notes at beat 0.25 = frame 6000.
    preview.start (sequence ({ { 0.25, 1.0, 60, 1.0f }, { 0.25, 1.0, 64, 0.5f } }), 120.0, false, false);
    // One 8000-frame block covers frame 6000, so the notes start inside a single renderBlock call
    // rather than at a block edge.
    juce::AudioBuffer<float> big (2, 8000);
    preview.renderBlock (big, 8000, false, 0, false, 0);

    int first = -1;
    for (int i = 0; i < 8000 && first < 0; ++i)
        if (big.getSample (0, i) != 0.0f)
            first = i;
    EXPECT_NEAR (first, 6000, 1);
    EXPECT_EQ (big.getSample (0, 7000), big.getSample (1, 7000)); // mono piano on both channels

    ASSERT_EQ (preview.getNumActiveVoices(), 2);
    // Position divided by increment gives the frames each voice has played; equal values mean both
    // began on the same frame, even though they play at different speeds.
    EXPECT_NEAR (preview.getVoice (0).position / preview.getVoice (0).increment,
                 preview.getVoice (1).position / preview.getVoice (1).increment, 1e-6); // same frames played
    EXPECT_DOUBLE_EQ (preview.getVoice (1).increment, std::pow (2.0, 4 / 12.0)); // zone 60, 4 semitones up
    // Gain is velocity to the power 1.5, scaled into 0.12..1.0 and halved. Velocity 1 gives (0.88
    // + 0.12) * 0.5 = 0.5. Velocity 0.5 gives (0.354 * 0.88 + 0.12) * 0.5, about 0.216.
    EXPECT_FLOAT_EQ (preview.getVoice (0).gain, (1.0f * 0.88f + 0.12f) * 0.5f);
    EXPECT_FLOAT_EQ (preview.getVoice (1).gain, (std::pow (0.5f, 1.5f) * 0.88f + 0.12f) * 0.5f);
}

TEST_F (MidiPreviewFixture, TempoIsClampedOrTakenFromTheHost)
{
    struct Case { double bpm; bool follow; bool hostTempo; double hostBpm; double expected; };
    // The tempo is clamped to 20..400. The host's tempo replaces it only when follow is on and the
    // host reports a tempo, and that tempo is clamped too.
    const Case cases[] = {
        { 10, false, false, 0, 20 },
        { 1000, false, false, 0, 400 },
        { 90, true, true, 140, 140 },
        { 90, false, true, 140, 90 },
        { 90, true, false, 0, 90 },   // following a host without tempo
        { 90, true, true, 1000, 400 },
    };
    for (const auto& c : cases)
    {
        // Restarting resets the beat, because the check below expects exactly one block's advance
        // from zero.
        preview.start (sequence ({ { 0.0, 1.0, 60, 1.0f } }), c.bpm, c.follow, false);
        run (1, c.hostTempo, c.hostBpm);
        const auto state = preview.getState();
        EXPECT_DOUBLE_EQ (state.bpm, c.expected) << c.bpm << " follow " << c.follow;
        // One block advances 512 frames times bpm / 60 / rate beats; at 140 bpm that is about
        // 0.0249 beats.
        EXPECT_NEAR (state.beat, 512 * c.expected / 60.0 / rate, 1e-9);
    }
}

TEST_F (MidiPreviewFixture, LoopingWithTheHostKeepsPhase)
{
    const auto eightBeats = sequence ({ { 0.0, 8.0, 60, 1.0f } });
    const double bpf = 120.0 / 60.0 / rate;

    preview.start (eightBeats, 120.0, true, true);
    run (1, true, 120.0, true, 13.25);
    // Host ppq 13.25 modulo the 8-beat length is 5.25, so the preview jumps there and then
    // advances by one block.
    EXPECT_NEAR (preview.getBeatPosition(), 5.25 + 512 * bpf, 1e-9);

    // 7.99 is within 0.02 beat of the host's 16.0 (= beat 0) around the loop: no jump.
    preview.seekTo (7.99);
    run (1, true, 120.0, true, 16.0);
    EXPECT_NEAR (preview.getBeatPosition(), std::fmod (7.99 + 512 * bpf, 8.0), 1e-4); // within a frame

    // Without a playing host, or without loop, nothing jumps.
    preview.start (eightBeats, 120.0, true, true);
    run (1, true, 120.0, false, 13.25);
    EXPECT_NEAR (preview.getBeatPosition(), 512 * bpf, 1e-9);
    preview.start (eightBeats, 120.0, true, false);
    run (1, true, 120.0, true, 13.25);
    EXPECT_NEAR (preview.getBeatPosition(), 512 * bpf, 1e-9);
}

TEST_F (MidiPreviewFixture, SixtyFifthNoteTakesTheOldestReleasedVoiceOrTheOldest)
{
    for (bool someReleased : { false, true })
    {
        std::vector<MidiSequence::Note> notes;
        for (int i = 0; i < MidiPreview::numVoices; ++i)
            notes.push_back ({ 0.0, (someReleased && (i == 10 || i == 20)) ? 0.1 : 3.0, 60, 0.8f });
        notes.push_back ({ 0.5, 3.0, 61, 0.8f });
        auto s = std::make_shared<MidiSequence>();
        s->notes = notes;
        s->finish();

        preview.prepare (rate);
        preview.start (s, 120.0, false, false);
        // 30 blocks are 15,360 frames, past beat 0.5 at frame 12,000.
        run (30); // past beat 0.5
        // With no voice released, voice 0 is the one taken.
        const int taken = someReleased ? 10 : 0;
        EXPECT_DOUBLE_EQ (preview.getVoice (taken).increment, std::pow (2.0, 1 / 12.0)) << someReleased;
        EXPECT_EQ (preview.getNumActiveVoices(), MidiPreview::numVoices);
        if (someReleased)
            EXPECT_TRUE (preview.getVoice (20).releasing);
    }
}

TEST_F (MidiPreviewFixture, EndOfSequenceLoopsOrStopsAndReleasesVoices)
{
    // Four beats at 400 bpm: 28,800 frames, the wrap falls in block 57. The second note
    // would end past the wrap; the wrap releases it and the first note starts again.
    const auto s = sequence ({ { 0.0, 1.0, 60, 1.0f }, { 3.5, 4.0, 62, 1.0f } });
    auto voiceWithIncrement = [this] (double increment) -> const tallowmere::PianoVoice* {
        for (int i = 0; i < MidiPreview::numVoices; ++i)
            if (preview.getVoice (i).sound != nullptr && std::abs (preview.getVoice (i).increment - increment) < 1e-9)
                return &preview.getVoice (i);
        return nullptr;
    };
    const double up2 = std::pow (2.0, 2 / 12.0);

    preview.start (s, 400.0, false, true);
    // 56 blocks end at frame 28,672, just before the wrap at 28,800 (7,200 frames per beat at 400
    // bpm).
    run (56);
    ASSERT_NE (voiceWithIncrement (up2), nullptr);
    EXPECT_FALSE (voiceWithIncrement (up2)->releasing);
    EXPECT_EQ (voiceWithIncrement (1.0), nullptr); // the first note has rung out
    run (1);
    ASSERT_NE (voiceWithIncrement (up2), nullptr);
    EXPECT_TRUE (voiceWithIncrement (up2)->releasing);
    ASSERT_NE (voiceWithIncrement (1.0), nullptr);
    EXPECT_FALSE (voiceWithIncrement (1.0)->releasing);
    // Block 57 ends at frame 29,184, which is 384 frames past the wrap; 384 / 7200 is about beat
    // 0.053.
    EXPECT_NEAR (preview.getBeatPosition(), (57 * 512 - 28800) / 7200.0, 1e-3);
    EXPECT_TRUE (preview.getState().playing);

    preview.start (s, 400.0, false, false);
    run (57);
    const auto state = preview.getState();
    EXPECT_FALSE (state.playing);
    // Without looping, the beat stops at the length, 4.0, instead of wrapping.
    EXPECT_EQ (state.beat, 4.0);
    EXPECT_EQ (state.lengthBeats, 4.0);
    run (60); // voices ring out and end
    EXPECT_EQ (preview.getNumActiveVoices(), 0);
}

TEST_F (MidiPreviewFixture, StopLetsVoicesRingOut)
{
    preview.start (sequence ({ { 0.0, 2.0, 60, 1.0f } }), 120.0, false, false);
    run (2);
    preview.stop();
    EXPECT_FALSE (preview.getState().playing);
    EXPECT_TRUE (preview.getVoice (0).releasing);
    run (1);
    // The block after stop still has sound, because released voices fade rather than cut off.
    EXPECT_GT (out.getMagnitude (0, 0, 512), 0.0f);
}
