/*
 * Tests decodeSound, which takes a format manager, a stream, a cap in seconds and an optional stop
 * callback, and returns a Sound pointer or nullptr. The input is either a buffer encoded with
 * test::encode or bytes written by hand, and each is read through a MemoryInputStream. Good files
 * are checked for channel count, unchanged rate, frame count under the cap and samples. Empty,
 * broken, oversized or stopped input must give nullptr, and several cases also bound how long that
 * takes.
 */
#include "TestAudio.h"

#include <gtest/gtest.h>

using namespace tallowmere;

namespace
{
// Registers JUCE's basic formats, so the WAV, FLAC, Ogg Vorbis and AIFF data built here have
// readers.
struct Formats
{
    Formats() { manager.registerBasicFormats(); }
    juce::AudioFormatManager manager;
};

std::unique_ptr<juce::InputStream> streamOf (const juce::MemoryBlock& block)
{
    // Passing true makes the stream keep its own copy, so it stays valid after a temporary block
    // is gone.
    return std::make_unique<juce::MemoryInputStream> (block, true);
}

// Channel c is a sine of amplitude 0.1 × (c + 1) that advances 0.01 × (c + 1) radians per frame,
// so channel 1 peaks at 0.2. Because the channels differ, a swapped or duplicated channel fails
// the sample checks.
juce::AudioBuffer<float> ramps (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.1f * (float) (c + 1) * (float) std::sin (0.01 * i * (c + 1)));
    return b;
}
} // namespace

TEST (DecodeSound, KeepsChannelsRateAndSamplesOfEachFormat)
{
    Formats f;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::AudioFormat* format;
        int channels, expectChannels, bits;
        double rate;
        float tolerance;
    };
    const Case cases[] = {
        { &wav, 1, 1, 24, 44100.0, 1.0e-5f },  // mono stays mono
        { &wav, 2, 2, 24, 48000.0, 1.0e-5f },
        { &wav, 3, 2, 24, 48000.0, 1.0e-5f },  // only the first two channels
        { &flac, 2, 2, 24, 44100.0, 1.0e-5f },
        { &ogg, 2, 2, 16, 48000.0, 0.02f },    // lossy
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format->getFormatName() + " " + juce::String (c.channels) + " ch");
        const auto source = ramps (c.channels, 4000);
        // A cap of 600 s is far above 4000 frames, so nothing is cut here.
        const auto sound = decodeSound (f.manager, streamOf (test::encode (*c.format, source, c.rate, c.bits, 4)), 600.0);
        ASSERT_NE (sound, nullptr);
        EXPECT_EQ (sound->getNumChannels(), c.expectChannels);
        EXPECT_EQ (sound->sampleRate, c.rate); // never resampled
        ASSERT_EQ (sound->getNumFrames(), 4000);
        // Samples are compared every 97 frames from 500 to 3499, staying away from both ends of
        // the data.
        for (int ch = 0; ch < c.expectChannels; ++ch)
            for (int i = 500; i < 3500; i += 97)
                EXPECT_NEAR (sound->buffer.getSample (ch, i), source.getSample (ch, i), c.tolerance) << "frame " << i;
    }
}

TEST (DecodeSound, CapsTheDurationFromTheStart)
{
    Formats f;
    juce::WavAudioFormat wav;
    const auto block = test::encode (wav, ramps (2, 44100), 44100.0);

    struct Case { double maxSeconds; int frames; };
    // The frame count is the cap times 44100, truncated. 1e-6 s gives 0.0441 frames, which becomes
    // 0, yet still counts as a sound.
    const Case cases[] = {
        { 600.0, 44100 },   // shorter than the cap: all of it
        { 0.5, 22050 },     // trunc(0.5 x 44100)
        { 0.1234, 5441 },   // trunc(5441.94)
        { 1.0e-6, 0 },      // under one frame: a valid, empty sound
    };
    for (const auto& c : cases)
    {
        const auto sound = decodeSound (f.manager, streamOf (block), c.maxSeconds);
        ASSERT_NE (sound, nullptr) << c.maxSeconds;
        EXPECT_EQ (sound->getNumFrames(), c.frames) << c.maxSeconds;
        EXPECT_EQ (sound->getNumChannels(), 2);
    }
}

TEST (DecodeSound, UndecodableInputGivesAnEmptyPointer)
{
    Formats f;
    juce::WavAudioFormat wav;
    const auto good = test::encode (wav, ramps (1, 1000), 44100.0);

    // Printable noise: random binary can hold MP3 frame syncs that JUCE's MP3 reader
    // then decodes as (noisy) audio.
    juce::MemoryBlock random (4096);
    juce::Random rng (3);
    for (size_t i = 0; i < random.getSize(); ++i)
        random[i] = (char) (32 + rng.nextInt (95));

    const juce::MemoryBlock empty;
    const juce::MemoryBlock truncated (good.getData(), 20);
    // A WAV holding no frames is refused, unlike the zero-frame sound a tiny cap produces.
    const auto zeroLength = test::encode (wav, juce::AudioBuffer<float> (1, 0), 44100.0);

    // A null stream must give nullptr, like the unreadable blocks below.
    EXPECT_EQ (decodeSound (f.manager, nullptr, 600.0), nullptr);
    for (const auto* block : std::initializer_list<const juce::MemoryBlock*> { &random, &empty, &truncated, &zeroLength })
        EXPECT_EQ (decodeSound (f.manager, streamOf (*block), 600.0), nullptr) << block->getSize() << " bytes";
}

namespace
{
/** A 16-bit PCM WAV whose data chunk declares declaredBytes but holds actualBytes. */
juce::MemoryBlock lyingWav (int channels, juce::uint32 rate, juce::uint32 declaredBytes, int actualBytes)
{
    // Writes a 44-byte header with the RIFF size set to -1, a 16-byte fmt chunk of 16-bit PCM with
    // byte rate rate × channels × 2, and a data chunk declaring declaredBytes. It then appends
    // actualBytes bytes following i × 7.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (-1);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (juce::uint32) channels * 2));
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) declaredBytes);
    for (int i = 0; i < actualBytes; ++i)
        out.writeByte ((char) (i * 7));
    return out.getMemoryBlock();
}
} // namespace

TEST (DecodeSound, HeadersThatPromiseMoreThanTheFileHoldsAreBounded)
{
    Formats f;
    struct Case { juce::uint32 rate; int frames; };
    // 8 KB of stereo 16-bit data declaring 4 GB: the 2048 frames there are (the bound
    // counts the header's 44 bytes too), fast; 1 MHz is no sound rate.
    const Case cases[] = { { 48000, 2048 }, { 1000000, -1 }, { 100, -1 }, { 384000, 2048 } };
    for (const auto& c : cases)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        const auto sound = decodeSound (f.manager, streamOf (lyingWav (2, c.rate, 0xfffffff0u, 8192)), 1800.0);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
        if (c.frames < 0)
            EXPECT_EQ (sound, nullptr) << c.rate;
        else
        {
            ASSERT_NE (sound, nullptr) << c.rate;
            EXPECT_GE (sound->getNumFrames(), c.frames);
            EXPECT_LE (sound->getNumFrames(), c.frames + 11);
        }
        // Each case must finish within 200 ms, so the 4 GB the header declares is never read.
        EXPECT_LT (ms, 200.0) << c.rate;
    }
}

TEST (DecodeSound, StopsWhenAskedTo)
{
    Formats f;
    juce::WavAudioFormat wav;
    const auto block = test::encode (wav, ramps (2, 10 * 48000), 48000.0);
    int asked = 0;
    // The callback returns true on its third call. Decoding must then give nullptr after exactly
    // three calls, while a callback that never asks to stop gets a sound.
    EXPECT_EQ (decodeSound (f.manager, streamOf (block), 600.0, [&] { return ++asked > 2; }), nullptr);
    EXPECT_EQ (asked, 3);
    EXPECT_NE (decodeSound (f.manager, streamOf (block), 600.0, [] { return false; }), nullptr);
}

TEST (DecodeSound, AiffCountsBeyondTheirChunkAreRefusedAtOnce)
{
    // A 500-byte AIFF whose comment chunk declares 6682 comments (found by fuzzing),
    // and one whose chunk claims more bytes than the file has.
    Formats f;
    juce::AiffAudioFormat aiff;
    // A well-formed AIFF decodes, so the failures below come from the broken chunks alone.
    const auto good = test::encode (aiff, ramps (1, 100), 44100.0);
    ASSERT_NE (decodeSound (f.manager, streamOf (good), 600.0), nullptr);

    juce::MemoryOutputStream comments, longChunk;
    for (auto* out : { &comments, &longChunk })
    {
        out->write ("FORM", 4);
        out->writeIntBigEndian (500);
        out->write ("AIFF", 4);
    }
    comments.write ("COMT", 4);
    comments.writeIntBigEndian (480);
    // These bytes give a count of 0x1a1a = 6682 comments, held in a chunk of only 480 bytes.
    comments.writeShortBigEndian (0x1a1a);
    comments.writeRepeatedByte (0x1a, 478);
    longChunk.write ("INST", 4);
    // Written big-endian, -2 is a chunk size of 0xfffffffe bytes, far past the 500-byte form.
    longChunk.writeIntBigEndian (-2);
    longChunk.writeRepeatedByte (0, 20);

    for (const auto* block : { &comments, &longChunk })
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (decodeSound (f.manager, streamOf (block->getMemoryBlock()), 600.0), nullptr);
        // Each file must be refused within 50 ms.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 50.0);
    }
}

