/*
 * Tests the processor on its own, without an editor or bridge: its plugin properties and bus
 * layouts, host tempo read through a play head, the note queue being emptied at prepare, the
 * preview gain ramp, mono downmix and the pool of live sounds. Each test makes a fresh processor
 * and usually calls prepareToPlay before processBlock. The helpers build sounds filled with
 * constant values and hand each one to keepSoundAlive before starting it on the preview player.
 * That lets the pool keep a reference of its own.
 */
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct FixedPlayHead : juce::AudioPlayHead
{
    // Returned unchanged; an empty Optional stands for a host that gives no position.
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    // Comparing with a default (disabled) set skips the input bus, so layout ({}, out) has no
    // input buses at all.
    if (in != juce::AudioChannelSet())
        l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

std::shared_ptr<const tallowmere::Sound> constant (int channels, int frames, float left, float right)
{
    auto s = std::make_shared<tallowmere::Sound>();
    s->buffer.setSize (channels, frames);
    // Clears the whole buffer and then writes channel 0, plus channel 1 only when the sound has
    // two channels.
    s->buffer.clear();
    for (int i = 0; i < frames; ++i)
    {
        s->buffer.setSample (0, i, left);
        if (channels > 1)
            s->buffer.setSample (1, i, right);
    }
    // Matches the 48000 Hz rate at which the tests that play a sound prepare the processor.
    s->sampleRate = 48000.0;
    return s;
}

void play (TallowmereProcessor& p, std::shared_ptr<const tallowmere::Sound> s)
{
    p.keepSoundAlive (s);
    p.getPreviewPlayer().start (std::move (s), { 0, 0, 0, true, false });
}
} // namespace

TEST (Processor, IsAnInstrumentWithMidiInAndNoParameters)
{
    TallowmereProcessor p;
    EXPECT_EQ (p.getName(), "Tallowmere");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getParameters().size(), 0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (p.hasEditor());
}

TEST (Processor, AcceptsMonoOrStereoOutputAndNoAudioInput)
{
    TallowmereProcessor p;
    using S = juce::AudioChannelSet;
    // The only layouts accepted have no input bus and a mono or stereo output.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({}, S::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout ({}, S::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout ({}, S::create5point1())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (S::stereo(), S::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (S::mono(), S::mono())));
}

TEST (Processor, RendersSilenceAndReportsTheHostTempo)
{
    TallowmereProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p.isPrepared());

    FixedPlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (123.5);
    info.setIsPlaying (true);
    head.position = info;
    p.setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // The input is filled with 0.5 and a note-on is sent, yet the output is silent: no preview is
    // playing and the input does not pass through.
    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    auto host = p.getHostInfo();
    EXPECT_TRUE (host.valid);
    EXPECT_TRUE (host.playing);
    EXPECT_DOUBLE_EQ (host.bpm, 123.5);

    // A play head that reports no tempo (or an absurd one) leaves no tempo behind.
    info = {};
    // The info is reset first, so the NaN tempo block also reports not playing.
    info.setBpm (std::numeric_limits<double>::quiet_NaN());
    head.position = info;
    p.processBlock (buffer, midi);
    host = p.getHostInfo();
    EXPECT_FALSE (host.valid);
    EXPECT_FALSE (host.playing);
    EXPECT_EQ (host.bpm, 0.0);

    // A host that reports 0 bpm does report a tempo.
    info = {};
    // Only a non-finite tempo is dropped; 0 bpm is still a reported tempo.
    info.setBpm (0.0);
    head.position = info;
    p.processBlock (buffer, midi);
    host = p.getHostInfo();
    EXPECT_TRUE (host.valid);
    EXPECT_EQ (host.bpm, 0.0);

    p.setPlayHead (nullptr);
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.getHostInfo().valid);
}

TEST (Processor, NotesQueuedWhileTheHostWasNotProcessingAreDroppedAtPrepare)
{
    TallowmereProcessor p;
    p.prepareToPlay (48000.0, 512);
    // Queues 300 note-ons, cycling through note numbers 40 to 79.
    for (int n = 0; n < 300; ++n)
        p.getNoteQueue().push (juce::MidiMessage::noteOn (1, 40 + n % 40, (juce::uint8) 90));
    p.prepareToPlay (48000.0, 512); // processing resumes
    EXPECT_EQ (p.getNoteQueue().getNumQueued(), 0);
}

TEST (Processor, NonPositiveSampleRateFallsBackTo44100)
{
    TallowmereProcessor p;
    // Any rate that is not positive is replaced by 44100, and a later valid rate replaces it
    // again.
    p.prepareToPlay (0.0, 256);
    EXPECT_EQ (p.getLastSampleRate(), 44100.0);
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (p.getLastSampleRate(), 96000.0);
}

TEST (Processor, ZeroFrameBlockReturnsAtOnce)
{
    TallowmereProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    p.processBlock (empty, midi);
    // A zero-frame block returns before the MIDI buffer is read, so the event is left in place.
    EXPECT_EQ (midi.getNumEvents(), 1); // not consumed
}

TEST (Processor, GainRampsLinearlyOver20Milliseconds)
{
    TallowmereProcessor p;
    p.prepareToPlay (48000.0, 480);
    play (p, constant (1, 48000, 1.0f, 1.0f));

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // The default preview gain is 0.8, as the constant 1.0 sound shows.
    EXPECT_NEAR (buffer.getSample (0, 100), 0.8f, 1.0e-6f);

    p.setPreviewGain (0.2f);
    std::vector<float> out;
    for (int b = 0; b < 3; ++b)
    {
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 480);
    }
    // floor(0.02 x 48000) = 960 steps from 0.8 to 0.2.
    for (int k : { 0, 100, 479, 480, 900, 958 })
        EXPECT_NEAR (out[(size_t) k], 0.8f - 0.6f * (float) (k + 1) / 960.0f, 5.0e-5f) << k; // float steps
    EXPECT_NEAR (out[959], 0.2f, 1.0e-6f);
    // The ramp ends at index 959 and the gain then holds at 0.2, as index 1400 in the third block
    // shows.
    EXPECT_NEAR (out[1400], 0.2f, 1.0e-6f);

    // The setter clamps and refuses non-finite values.
    p.setPreviewGain (3.0f);
    // 3.0 clamps to 1.0, and a NaN is stored as 0.
    EXPECT_EQ (p.getPreviewGain(), 1.0f);
    p.setPreviewGain (std::nanf (""));
    EXPECT_EQ (p.getPreviewGain(), 0.0f);
}

TEST (Processor, MonoOutputGetsTheStereoSoundsAverage)
{
    TallowmereProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout ({}, juce::AudioChannelSet::mono())));
    p.setPreviewGain (1.0f);
    p.prepareToPlay (48000.0, 256);
    play (p, constant (2, 4800, 0.6f, 0.2f));
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // At gain 1 the mono output is the channel average: (0.6 + 0.2) / 2 = 0.4.
    EXPECT_NEAR (buffer.getSample (0, 10), 0.4f, 1.0e-6f);
}

TEST (Processor, ReportsATempoWithoutPlaying)
{
    TallowmereProcessor p;
    p.prepareToPlay (44100.0, 64);
    FixedPlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (90.0);
    head.position = info;
    p.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // The tempo is set without setIsPlaying, so the host is valid but not playing.
    p.processBlock (buffer, midi);
    const auto host = p.getHostInfo();
    EXPECT_TRUE (host.valid);
    EXPECT_FALSE (host.playing);
    EXPECT_EQ (host.bpm, 90.0);
    p.setPlayHead (nullptr);
}

TEST (Processor, PoolFreesSoundsOnlyWhenNothingElseHoldsThem)
{
    TallowmereProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::weak_ptr<const tallowmere::Sound> first, second;
    {
        auto a = constant (1, 4800, 0.1f, 0.1f), b = constant (1, 4800, 0.2f, 0.2f);
        first = a;
        second = b;
        play (p, a);
        play (p, b); // replaces a; the player gave it back and this scope drops it
    }
    // Right after the scope ends the pool still counts both sounds; nothing is freed until
    // releaseUnusedSounds runs.
    EXPECT_EQ (p.getNumLiveSounds(), 2u);
    p.releaseUnusedSounds();
    EXPECT_TRUE (first.expired());   // only the pool held it
    EXPECT_FALSE (second.expired()); // still playing
    EXPECT_EQ (p.getNumLiveSounds(), 1u);

    p.getPreviewPlayer().stop();
    EXPECT_FALSE (second.expired()); // the pool still has it: freed by the timer, not here
    p.releaseUnusedSounds();
    EXPECT_TRUE (second.expired());
}
