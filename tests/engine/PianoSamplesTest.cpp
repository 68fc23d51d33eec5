/*
 * Checks the piano sample list and that each sample decodes. It expects 30 entries whose notes
 * rise three semitones at a time from 21, each with a bounded size and data that starts with the
 * Ogg page marker. Each entry is then decoded from memory with JUCE's basic formats and must be
 * mono Ogg Vorbis at 44.1 kHz, 2 to 10 seconds long, with a peak above 0.2.
 */
#include "engine/PianoSamples.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using tallowmere::buildPianoSampleList;

TEST (PianoSamples, ThirtyNotesEveryThirdSemitoneFromA0ToC8)
{
    const auto samples = buildPianoSampleList();
    ASSERT_EQ (samples.size(), 30u);

    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Index 0 gives note 21 and index 29 gives 21 + 87 = 108, so the list spans 21 to 108.
        EXPECT_EQ (samples[i].note, 21 + 3 * (int) i);
        EXPECT_GE (samples[i].size, 10'000u) << "note " << samples[i].note;
        EXPECT_LE (samples[i].size, 60'000u) << "note " << samples[i].note;
        ASSERT_NE (samples[i].data, nullptr);
        EXPECT_EQ (std::memcmp (samples[i].data, "OggS", 4), 0) << "note " << samples[i].note;
    }
}

TEST (PianoSamples, EachDecodesAsMonoVorbisAt44100WithSound)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& sample : buildPianoSampleList())
    {
        // Passing false makes the stream read the sample bytes in place instead of copying them.
        auto stream = std::make_unique<juce::MemoryInputStream> (sample.data, sample.size, false);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
        ASSERT_NE (reader, nullptr) << "note " << sample.note;
        EXPECT_EQ (reader->getFormatName(), "Ogg-Vorbis file");
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->sampleRate, 44100.0);

        const auto seconds = (double) reader->lengthInSamples / reader->sampleRate;
        EXPECT_GT (seconds, 2.0);
        EXPECT_LE (seconds, 10.0);

        juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false));
        // The top notes of the sound font peak at about 0.27.
        EXPECT_GT (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.2f) << "note " << sample.note;
    }
}
