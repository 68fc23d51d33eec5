/*
 * Tests analyseSound on WAV files the fixture writes to a temporary folder: synthetic silence,
 * drum hits, grooves and sines. The tests check the one-shot or loop decision, and tempo and bar
 * count taken from the audio or from a tempo in the file name. They also check loudness against a
 * known level, the peak envelope, errors on undecodable files, and that the stop callback and
 * concurrent calls behave.
 */
#include "tests/support/DrumHit.h"
#include "analysis/Detectors.h"
#include "analysis/SoundAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace tallowmere;

namespace
{
constexpr double rate = 44100.0;

class AnalyseSound : public ::testing::Test
{
protected:
    juce::TemporaryFile folderFile;
    // The temporary file's unique path serves only as a name: SetUp makes a folder there and
    // TearDown removes it with its contents.
    juce::File folder = folderFile.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate = rate)
    {
        const auto file = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
        auto* writer = wav.createWriterFor (out.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0);
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr) return file;
        // Once the writer exists it owns the stream, so the unique_ptr lets go; if creation fails,
        // the unique_ptr still deletes the stream.
        out.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        delete writer;
        return file;
    }
};

// Wraps the shared drum-hit helper at this file's sample rate.
void addHit (juce::AudioBuffer<float>& b, int at, float gain, std::mt19937& noise)
{
    testsupport::addDrumHit (b, rate, at, gain, noise);
}
} // namespace

TEST_F (AnalyseSound, SilenceIsAOneShotWithoutTempoKeyOrLoudness)
{
    juce::AudioBuffer<float> silence (2, (int) (3.0 * rate));
    silence.clear();
    // The name promises a tempo, a key and a loop, yet silence yields none of them.
    const auto a = analyseSound (write ("silence_120bpm_Am_loop.wav", silence));
    ASSERT_TRUE (a.ok()) << a.error;
    EXPECT_NEAR (a.lengthSeconds, 3.0, 1e-6);
    EXPECT_EQ (a.channels, 2);
    EXPECT_EQ (a.sampleRate, rate);
    EXPECT_FALSE (a.isLoop);
    EXPECT_FALSE (a.bpm.has_value());
    EXPECT_FALSE (a.key.has_value());
    EXPECT_FALSE (a.loudnessLufs.has_value());
    // With default options 512 peak pairs come back, each a minimum and a maximum, and for silence
    // all of them are zero.
    ASSERT_EQ (a.peaks.size(), 512u);
    for (const auto& [lo, hi] : a.peaks)
        ASSERT_TRUE (lo == 0.0f && hi == 0.0f);
}

TEST_F (AnalyseSound, ADrumHitIsAOneShotWithNoTempo)
{
    std::mt19937 noise (1);
    juce::AudioBuffer<float> hit (1, (int) (1.5 * rate));
    hit.clear();
    addHit (hit, 0, 0.9f, noise);
    // A tempo in the name is not taken for a one-shot, though its loudness is still measured.
    const auto a = analyseSound (write ("Kick_120bpm.wav", hit));
    ASSERT_TRUE (a.ok()) << a.error;
    EXPECT_FALSE (a.isLoop);
    EXPECT_FALSE (a.bpm.has_value());
    EXPECT_FALSE (a.key.has_value());
    EXPECT_TRUE (a.loudnessLufs.has_value());
}

TEST_F (AnalyseSound, AGrooveOfHitsIsALoopAtTheTempoThatFillsItWithWholeBars)
{
    // Two bars at 124 BPM: hits on every beat, quieter ones between. One bar at 62
    // and four at 248 give the same length; only 124 is a usual tempo with the
    // backbeat on the beat.
    const double beat = 60.0 / 124.0;
    std::mt19937 noise (2);
    // 8 beats at 124 BPM last 8 × 60 / 124 ≈ 3.871 s, about 170710 samples; hits fall every half
    // beat, with the on-beat ones louder.
    juce::AudioBuffer<float> groove (2, (int) std::lround (8 * beat * rate));
    groove.clear();
    for (int i = 0; i < 16; ++i)
        addHit (groove, (int) std::lround (i * beat / 2 * rate), i % 2 == 0 ? 0.8f : 0.25f, noise);
    const auto a = analyseSound (write ("take3.wav", groove));
    ASSERT_TRUE (a.ok()) << a.error;
    EXPECT_TRUE (a.isLoop);
    ASSERT_TRUE (a.bpm.has_value());
    // The tolerance is 1 % of 124.
    EXPECT_NEAR (*a.bpm, 124.0, 1.24);
    EXPECT_EQ (a.bars, 2);
    EXPECT_FALSE (a.bpmFromName);
}

TEST_F (AnalyseSound, ATempoInTheNameCountsOnlyWhenTheLengthAgrees)
{
    const double beat = 60.0 / 124.0;
    std::mt19937 noise (5);
    juce::AudioBuffer<float> groove (2, (int) std::lround (8 * beat * rate));
    groove.clear();
    for (int i = 0; i < 16; ++i)
        addHit (groove, (int) std::lround (i * beat / 2 * rate), i % 2 == 0 ? 0.8f : 0.25f, noise);

    struct Case { const char* name; double bpm; bool fromName; int bars; };
    // The file is 8 beats at 124. A named 62 fits it as 4 beats, one bar; 93 gives 6 beats, 1.5
    // bars; 100 gives about 6.45 beats, so the last two names are ignored.
    for (const auto& c : { Case { "groove_124bpm.wav", 124.0, true, 2 },
                           Case { "groove_62bpm.wav", 62.0, true, 1 },      // one bar at 62 fills it too
                           Case { "groove_93bpm.wav", 124.0, false, 2 },    // six beats at 93: no loop is cut so
                           Case { "groove_100bpm.wav", 124.0, false, 2 } }) // not whole beats at all
    {
        const auto a = analyseSound (write (c.name, groove));
        ASSERT_TRUE (a.ok()) << a.error;
        ASSERT_TRUE (a.bpm.has_value()) << c.name;
        EXPECT_NEAR (*a.bpm, c.bpm, c.bpm * 0.01) << c.name;
        EXPECT_EQ (a.bpmFromName, c.fromName) << c.name;
        EXPECT_EQ (a.bars, c.bars) << c.name;
    }
}

TEST_F (AnalyseSound, AFileLongerThanTheAnalysedPartGetsItsTempoFromTheOnsetsAlone)
{
    // Four bars at 124 BPM of which only the first 3 s are analysed: the length
    // says nothing then, and no bar count is claimed.
    const double beat = 60.0 / 124.0;
    std::mt19937 noise (6);
    juce::AudioBuffer<float> groove (2, (int) std::lround (16 * beat * rate));
    groove.clear();
    for (int i = 0; i < 32; ++i)
        addHit (groove, (int) std::lround (i * beat / 2 * rate), i % 2 == 0 ? 0.8f : 0.25f, noise);
    AnalysisOptions options;
    // The file is 16 × 60 / 124 ≈ 7.74 s, so 3 s covers less than half of it and bars stays 0.
    options.maxAnalysedSeconds = 3.0;
    const auto a = analyseSound (write ("long take.wav", groove), options);
    ASSERT_TRUE (a.ok()) << a.error;
    EXPECT_NEAR (a.lengthSeconds, 16 * beat, 1e-3);
    EXPECT_TRUE (a.isLoop);
    ASSERT_TRUE (a.bpm.has_value());
    EXPECT_NEAR (*a.bpm, 124.0, 1.24);
    EXPECT_EQ (a.bars, 0);
}

TEST_F (AnalyseSound, LoudnessOfASineMatchesItsLevel)
{
    // A 997 Hz sine peaking at -20 dBFS reads -20 LUFS in both channels (and as
    // dual mono in one), at 44.1 and 96 kHz alike, and when shorter than the
    // measure's 400 ms block.
    struct Case { int channels; double sampleRate, seconds; };
    // An amplitude of 0.1 is -20 dBFS; the last case, at 0.15 s, is shorter than one 400 ms block.
    for (const auto [channels, sampleRate, seconds] : { Case { 2, 44100.0, 4.0 }, Case { 1, 44100.0, 4.0 },
                                                        Case { 2, 96000.0, 4.0 }, Case { 1, 48000.0, 0.15 } })
    {
        juce::AudioBuffer<float> sine (channels, (int) (seconds * sampleRate));
        for (int i = 0; i < sine.getNumSamples(); ++i)
            for (int c = 0; c < channels; ++c)
                sine.setSample (c, i, 0.1f * (float) std::sin (2.0 * M_PI * 997.0 * i / sampleRate));
        // The name carries the channel count and rate so each case writes its own file.
        const auto a = analyseSound (write ("sine" + juce::String (channels) + "_" + juce::String ((int) sampleRate) + ".wav", sine, sampleRate));
        ASSERT_TRUE (a.ok()) << a.error;
        ASSERT_TRUE (a.loudnessLufs.has_value());
        EXPECT_NEAR (*a.loudnessLufs, -20.0, 0.3) << channels << " channels at " << sampleRate << " for " << seconds << " s";
    }
}

TEST_F (AnalyseSound, PeaksFollowTheWaveformOverTheWholeFile)
{
    juce::AudioBuffer<float> shape (2, 51200);
    for (int i = 0; i < shape.getNumSamples(); ++i)
    {
        // At the midpoint channel 0 steps from 0.5 to -0.25 and channel 1 from -0.5 to 0. 51200
        // samples make 512 per peak, so the step falls on a peak boundary. The first and last
        // peaks therefore take the minimum and maximum over both channels.
        shape.setSample (0, i, i < 25600 ? 0.5f : -0.25f);
        shape.setSample (1, i, i < 25600 ? -0.5f : 0.0f);
    }
    AnalysisOptions options;
    options.numPeaks = 100;
    options.maxAnalysedSeconds = 0.1; // the peaks still cover all of it
    const auto a = analyseSound (write ("shape.wav", shape), options);
    ASSERT_TRUE (a.ok()) << a.error;
    ASSERT_EQ (a.peaks.size(), 100u);
    EXPECT_NEAR (a.peaks.front().first, -0.5f, 1e-4);
    EXPECT_NEAR (a.peaks.front().second, 0.5f, 1e-4);
    EXPECT_NEAR (a.peaks.back().first, -0.25f, 1e-4);
    EXPECT_NEAR (a.peaks.back().second, 0.0f, 1e-4);
}

TEST_F (AnalyseSound, FilesThatCannotBeDecodedGiveAnErrorNotACrash)
{
    juce::MemoryBlock junk (4096);
    std::mt19937 bytes (3);
    for (size_t i = 0; i < junk.getSize(); ++i) junk[i] = (char) bytes();
    const auto garbage = folder.getChildFile ("garbage.wav");
    ASSERT_TRUE (garbage.replaceWithData (junk.getData(), junk.getSize()));

    // A WAV whose header promises far more data than the file holds.
    juce::AudioBuffer<float> shortOne (1, 1000);
    shortOne.clear();
    const auto truncated = write ("truncated.wav", shortOne);
    juce::MemoryBlock data;
    truncated.loadFileAsData (data);
    // Only 200 bytes remain, header included, of the file that held 3000 data bytes for 1000
    // 24-bit samples.
    data.setSize (200);
    const auto cut = folder.getChildFile ("cut.wav");
    cut.replaceWithData (data.getData(), data.getSize());

    for (const auto& file : { garbage, folder.getChildFile ("missing.wav"), folder.getChildFile ("empty.wav") })
    {
        // empty.wav is made zero bytes long just before its turn; missing.wav never exists.
        if (file.getFileName() == "empty.wav") file.create();
        const auto a = analyseSound (file);
        EXPECT_FALSE (a.ok()) << file.getFileName();
        // A failed analysis also returns no peaks.
        EXPECT_TRUE (a.peaks.empty());
    }
    const auto c = analyseSound (cut);
    if (c.ok())
        EXPECT_LE (c.lengthSeconds, 200.0 / 3.0 / rate);
}

TEST_F (AnalyseSound, StopsWhenAskedAndRunsOnManyThreadsAtOnce)
{
    std::mt19937 noise (4);
    juce::AudioBuffer<float> groove (2, (int) (4.0 * rate));
    groove.clear();
    // Hits every 0.25 s over 4 s, 16 in all.
    for (int i = 0; i < 16; ++i) addHit (groove, (int) (i * 0.25 * rate), 0.7f, noise);
    const auto file = write ("groove.wav", groove);

    int asked = 0;
    // The callback answers false once and true after that, so the analysis must poll it at least
    // twice and then quit with "stopped".
    const auto stopped = analyseSound (file, {}, [&] { return ++asked > 1; });
    EXPECT_EQ (stopped.error, "stopped");

    const auto alone = analyseSound (file);
    ASSERT_TRUE (alone.ok());
    std::atomic<int> same { 0 };
    std::vector<std::thread> threads;
    // 4 threads each analyse the file 3 times; all 12 runs must match the single-threaded result
    // exactly in tempo, loudness and peaks.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 3; ++i)
            {
                const auto a = analyseSound (file);
                if (a.ok() && a.bpm == alone.bpm && a.loudnessLufs == alone.loudnessLufs && a.peaks == alone.peaks) ++same;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ (same.load(), 12);
}
