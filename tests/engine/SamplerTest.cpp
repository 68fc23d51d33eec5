/*
 * Tests the Sampler's note mapping, gains, voice stealing, releases and rendering through a
 * fixture that prepares it at 44.1 kHz. MIDI arrives either one message at a time through
 * handleMessage or as a timed MidiBuffer through renderBlock. Results are read back through
 * getVoice, getNumActiveVoices, getState and the rendered buffer. Each looped case calls prepare
 * again first, and then expects its new note on voice 0.
 */
#include "engine/Sampler.h"

#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>

using tallowmere::Sampler;
using tallowmere::test::makeSound;

namespace
{
constexpr double deviceRate = 44100.0;

// Builds a sound through makeSound whose samples are value where the generator's second argument
// is 0 and -value elsewhere, so a mono sound is one constant.
std::shared_ptr<const tallowmere::Sound> constant (int channels, int frames, double rate, float value = 0.5f)
{
    return makeSound (channels, frames, rate, [=] (int, int c) { return c == 0 ? value : -value; });
}

struct SamplerFixture : ::testing::Test
{
    Sampler sampler;
    juce::AudioBuffer<float> out { 2, 4096 };

    SamplerFixture() { sampler.prepare (deviceRate); }

    void noteOn (int note, int velocity = 100, int channel = 1) { sampler.handleMessage (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity)); }
    void noteOff (int note) { sampler.handleMessage (juce::MidiMessage::noteOff (1, note)); }
    // Renders in chunks of at most 4096 frames, all written from the start of out, which is
    // cleared only once; run (5000) renders 4096 frames, then 904.
    void run (int frames)
    {
        out.clear();
        for (int done = 0; done < frames; done += out.getNumSamples())
            sampler.render (out, 0, std::min (out.getNumSamples(), frames - done));
    }
};
} // namespace

// The expected increments are 2^((note - 60) / 12) times the sound's rate over the device rate;
// note 72 gives 2 × 48000 / 44100 ≈ 2.177. In kit mode, notes 36 to 51 pick pads 0 to 15 as
// one-shots at rate 1, and 35 and 52 start nothing.
TEST_F (SamplerFixture, NotesMapToSoundsRatesAndPadsByMode)
{
    const auto key = constant (2, 48000, 48000.0);
    sampler.setKeySound (key);
    std::vector<std::shared_ptr<const tallowmere::Sound>> pads;
    for (int i = 0; i < Sampler::numPads; ++i)
    {
        pads.push_back (constant (1, 1000, 44100.0));
        sampler.setPadSound (i, pads.back());
    }

    struct Case { int mode, note; bool starts; double increment; bool oneShot; int pad; };
    const Case cases[] = {
        { Sampler::keys, 72, true, 2.0 * 48000.0 / 44100.0, false, -1 }, // an octave up, 48 kHz sound on a 44.1 kHz device
        { Sampler::keys, 60, true, 48000.0 / 44100.0, false, -1 },
        { Sampler::keys, 48, true, 0.5 * 48000.0 / 44100.0, false, -1 },
        { Sampler::kit, 35, false, 0, false, -1 },
        { Sampler::kit, 52, false, 0, false, -1 },
        { Sampler::kit, 36, true, 1.0, true, 0 },
        { Sampler::kit, 51, true, 1.0, true, 15 },
        { Sampler::off, 60, false, 0, false, -1 },
    };
    for (const auto& c : cases)
    {
        sampler.prepare (deviceRate);
        sampler.setMode (c.mode);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 100), 0);
        // Sixteen frames are enough to handle the note-on stamped at frame 0.
        sampler.renderBlock (out, midi, 16);

        const auto& v = sampler.getVoice (0);
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " note " << c.note);
        ASSERT_EQ (v.sound != nullptr, c.starts);
        if (! c.starts)
            continue;
        EXPECT_DOUBLE_EQ (v.increment, c.increment);
        EXPECT_EQ (v.oneShot, c.oneShot);
        EXPECT_EQ (v.sound, c.pad < 0 ? key : pads[(size_t) c.pad]);
    }
}

// The expected gains are velocity / 127 × 0.85 with a floor of 0.0425. Velocity 6 gives 0.0402,
// which is raised to the floor, while velocity 7 gives 0.0469, which passes unchanged.
TEST_F (SamplerFixture, VelocityBytesGiveGains)
{
    sampler.setKeySound (constant (1, 1000, deviceRate));
    const std::pair<int, float> cases[] = { { 1, 0.0425f }, { 6, 0.0425f }, { 7, 7.0f / 127.0f * 0.85f },
                                            { 64, 64.0f / 127.0f * 0.85f }, { 127, 0.85f } };
    for (const auto& [velocity, gain] : cases)
    {
        sampler.prepare (deviceRate);
        noteOn (60, velocity);
        EXPECT_FLOAT_EQ (sampler.getVoice (0).gain, gain) << "velocity " << velocity;
    }
}

TEST_F (SamplerFixture, TwentyFifthNoteStealsVoiceZeroUnlessAQuieterVoiceIsReleasing)
{
    sampler.setKeySound (constant (1, 100000, deviceRate));
    for (int n = 0; n < Sampler::numVoices; ++n)
        noteOn (40 + n);
    // Two hundred frames keep every voice sounding and none released, so the next note has no
    // releasing voice to take and goes to voice 0.
    run (200); // all attacking: no voice is releasing

    noteOn (90);
    EXPECT_EQ (sampler.getVoice (0).note, 90);
    EXPECT_EQ (sampler.getNumActiveVoices(), Sampler::numVoices);

    // Voices 7 and 9 released together: both quieter than voice 0, equally quiet, so
    // the first of them is taken.
    run (200);
    noteOff (40 + 7);
    noteOff (40 + 9);
    // After 100 frames of release, voices 7 and 9 are at the same level. The lower index wins, so
    // voice 9 still holds its note, 40 + 9 = 49.
    run (100);
    noteOn (91);
    EXPECT_EQ (sampler.getVoice (7).note, 91);
    EXPECT_EQ (sampler.getVoice (9).note, 49);
}

// The pad note is sent on channel 1, but the release messages use channels 9 and 16, so the
// channel must not matter.
TEST_F (SamplerFixture, PadsIgnoreNoteOffButAllNotesOffOnAnyChannelReleasesEverything)
{
    sampler.setMode (Sampler::kit);
    sampler.setPadSound (0, constant (2, 100000, deviceRate));
    noteOn (36);
    run (500);
    noteOff (36);
    EXPECT_FALSE (sampler.getVoice (0).releasing);

    for (const auto& message : { juce::MidiMessage::allNotesOff (9), juce::MidiMessage::allSoundOff (16) })
    {
        sampler.prepare (deviceRate);
        noteOn (36);
        sampler.handleMessage (message);
        EXPECT_TRUE (sampler.getVoice (0).releasing) << message.getDescription();
    }
}

TEST_F (SamplerFixture, ModeChangeFadesHeldKeysOutOverSixtyMilliseconds)
{
    sampler.setKeySound (constant (2, 100000, deviceRate));
    noteOn (60);
    noteOn (64);
    run (1000);
    ASSERT_EQ (sampler.getNumActiveVoices(), 2);

    sampler.setMode (Sampler::kit);
    // This is about 2646 frames at 44.1 kHz. Rendering 10 fewer leaves both voices active, and 20
    // more ends them.
    const int releaseFrames = (int) std::ceil (deviceRate * 0.06);
    run (releaseFrames - 10);
    EXPECT_EQ (sampler.getNumActiveVoices(), 2);
    EXPECT_GT (out.getMagnitude (0, 0, 100), 0.5f); // still sounding near full level
    run (20);
    EXPECT_EQ (sampler.getNumActiveVoices(), 0);
}

TEST_F (SamplerFixture, RendersSampleAccuratelyWithAttackAndEndsWithTheSound)
{
    // A mono sound of 0.5 into stereo: both channels get it; 1000 frames long.
    sampler.setKeySound (makeSound (1, 1000, deviceRate, [] (int, int) { return 0.5f; }));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 100);
    out.clear();
    sampler.renderBlock (out, midi, 2000);

    // lround (88.2) gives an attack of 88 frames. The note starts at frame 100, with full level
    // 0.5 × 0.85 = 0.425 for velocity 127. The 1000-frame sound ends at frame 1100, after which
    // the buffer is silent and the voice is free.
    const int attack = (int) std::lround (deviceRate * 0.002);
    EXPECT_EQ (out.getMagnitude (0, 0, 100), 0.0f);
    EXPECT_GT (out.getSample (0, 100), 0.0f);
    EXPECT_LT (out.getSample (0, 100 + attack / 2), 0.5f * 0.85f * 0.6f);
    EXPECT_NEAR (out.getSample (0, 100 + attack + 50), 0.5f * 0.85f, 1e-5f);
    EXPECT_NEAR (out.getSample (1, 100 + attack + 50), 0.5f * 0.85f, 1e-5f);
    EXPECT_EQ (out.getMagnitude (0, 1100, 900), 0.0f);
    EXPECT_EQ (sampler.getNumActiveVoices(), 0);
}

TEST_F (SamplerFixture, ReplacingTheKeySoundLetsSoundingVoicesFinishWithTheOldOne)
{
    const auto first = constant (1, 50000, deviceRate);
    sampler.setKeySound (first);
    noteOn (60);
    // setKeySound returns the sound it replaces, while the playing voice keeps its pointer to the
    // first one.
    const auto previous = sampler.setKeySound (constant (1, 50000, deviceRate));
    EXPECT_EQ (previous, first);
    EXPECT_EQ (sampler.getVoice (0).sound, first);

    const auto state = sampler.getState();
    EXPECT_TRUE (state.hasKeySound);
    // No setMode was called, so keys is the mode the sampler starts in.
    EXPECT_EQ (state.mode, Sampler::keys);
}
