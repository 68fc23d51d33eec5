/*
 * Tests the offline edit path. applyEdit trims, changes pitch or tempo, reverses, fades and
 * normalises a Sound in memory. renderEditedSound reads a file, applies an edit and writes a new
 * 24-bit WAV into a folder without overwriting existing files. Helpers build test sounds, write
 * them as 16-bit WAV and read the results back. Further tests cover cleaning of labels and base
 * names, user-facing error text, a disk that fills while the file is closed, names beginning with
 * a tilde, and stopping a long render through a callback polled from a thread-pool job.
 */
#include "engine/OfflineRender.h"

#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

using tallowmere::RenderEdit;
using tallowmere::test::makeSound;

namespace
{
constexpr double rate = 48000.0;

// Channel 0 rises from 0 to 0.4995 every 1000 frames and channel 1 is its negative, so reversal
// and resampling show in exact sample values.
std::shared_ptr<const tallowmere::Sound> ramp (int channels, int frames)
{
    return makeSound (channels, frames, rate, [] (int i, int c) { return (c == 0 ? 1.0f : -1.0f) * (float) ((i % 1000) / 2000.0); });
}

struct TempFolder
{
    // createTempFile gives an unused path, which is then made a directory; the destructor removes
    // it with everything inside.
    juce::File dir = juce::File::createTempFile ("render-test");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// Writes the sound as a 16-bit WAV at its own rate. The writer owns the stream and finishes the
// file when it is destroyed on return.
juce::File writeWav16 (const juce::File& file, const tallowmere::Sound& sound)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), sound.sampleRate,
                                                                     (unsigned int) sound.getNumChannels(), 16, {}, 0));
    w->writeFromAudioSampleBuffer (sound.buffer, 0, sound.getNumFrames());
    return file;
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The true argument makes the reader delete the input stream.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
}
} // namespace

TEST (OfflineRender, LabelsKeepOnlySafeCharacters)
{
    // Labels drop characters such as / and ?, as well as non-ASCII letters, keep #, +, - and .,
    // are trimmed and cut from 80 to 60 characters, and become "edit" when empty or not a string.
    const std::pair<juce::var, juce::String> cases[] = {
        { juce::var ("  my/take? 2 "), "mytake 2" },
        { juce::var ("/?/"), "edit" },
        { juce::var ("C#+-1.5"), "C#+-1.5" },
        { juce::var (juce::String::repeatedString ("ab", 40)), juce::String::repeatedString ("ab", 30) },
        { juce::var (juce::String::fromUTF8 ("caf\xc3\xa9 mix")), "caf mix" },
        { juce::var(), "edit" },
        { juce::var (42), "edit" },
    };
    for (const auto& [label, expected] : cases)
        EXPECT_EQ (tallowmere::cleanRenderLabel (label), expected) << label.toString();

    // The base name is the source file name without its extension, followed by the label in
    // parentheses.
    EXPECT_EQ (tallowmere::renderBaseName (juce::File ("/lib/Kick 01.wav"), "short"), "Kick 01 (short)");
}

TEST (OfflineRender, RegionsOfFifteenFramesOrFewerLeaveNothing)
{
    const auto sound = ramp (2, 48000);
    struct Case { double start, end; int frames; };
    // Times are in seconds and an end of 0 means the sound's end. Results of 15 frames or fewer
    // give null: 0.9999 s into 48,000 frames leaves 48000 - 47995 = 5 frames.
    const Case cases[] = {
        { 1.0, 0.5, 0 },        // end before start
        { 0.0, 15.0 / rate, 0 },
        { 0.0, 16.0 / rate, 16 },
        { 0.5, 0.0, 24000 },    // end 0: to the end
        { 0.0, 0.0, 48000 },
        { 0.9999, 0.0, 0 },     // 5 frames left
        { 3600.0, 0.0, 0 },
    };
    for (const auto& c : cases)
    {
        RenderEdit edit;
        edit.start = c.start;
        edit.end = c.end;
        const auto out = tallowmere::applyEdit (*sound, edit);
        EXPECT_EQ (out ? out->getNumSamples() : 0, c.frames) << c.start << " to " << c.end;
    }
}

TEST (OfflineRender, TempoChangesLengthAndReverseMirrors)
{
    const auto sound = tallowmere::test::makeSine (2, 1.0, rate, 440.0);
    struct Case { double soundBpm, targetBpm; int frames; };
    const Case cases[] = { { 100, 150, 64000 }, { 100, 0, 48000 }, { 0, 150, 48000 }, { 100, 400, 48000 } };
    for (const auto& c : cases)
    {
        RenderEdit edit;
        edit.soundBpm = c.soundBpm;
        edit.targetBpm = c.targetBpm;
        const auto out = tallowmere::applyEdit (*sound, edit);
        ASSERT_TRUE (out);
        EXPECT_EQ (out->getNumSamples(), c.frames) << c.soundBpm << " -> " << c.targetBpm;
        EXPECT_EQ (out->getNumChannels(), 2);
        // Peak magnitude over the second quarter of the output shows it still carries the sine
        // rather than silence.
        EXPECT_GT (out->getMagnitude (0, out->getNumSamples() / 4, out->getNumSamples() / 2), 0.3f);
    }

    const auto r = ramp (1, 3000);
    RenderEdit reverse;
    reverse.reverse = true;
    // Frames 100 to 1099 are kept and reversed, so output frame i is source frame 1099 - i.
    reverse.start = 100.0 / rate;
    reverse.end = 1100.0 / rate;
    const auto out = tallowmere::applyEdit (*r, reverse);
    ASSERT_TRUE (out);
    ASSERT_EQ (out->getNumSamples(), 1000);
    for (int i : { 0, 1, 500, 999 })
        EXPECT_EQ (out->getSample (0, i), r->buffer.getSample (0, 1099 - i));
}

TEST (OfflineRender, TooShortForTheStretcherFallsBackToResampling)
{
    // 40 frames an octave up: 20 frames, each the source frame at twice the index.
    const auto sound = ramp (2, 40);
    RenderEdit edit;
    edit.semitones = 12.0;
    edit.soundBpm = 100;
    edit.targetBpm = 150; // not applied by the fallback
    const auto out = tallowmere::applyEdit (*sound, edit);
    ASSERT_TRUE (out);
    ASSERT_EQ (out->getNumSamples(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ (out->getSample (1, i), sound->buffer.getSample (1, 2 * i));

    edit.semitones = 24.0; // 10 frames would be too few: at least 16
    EXPECT_EQ (tallowmere::applyEdit (*sound, edit)->getNumSamples(), 16);

    // The stretcher gives silence or a faint fragment below a few hundred frames: a
    // 100-frame region still comes out at its level.
    edit.semitones = 12.0;
    // 100 frames an octave up give 50 frames; a peak above 0.4 shows the result kept the sine's
    // level.
    const auto hundred = tallowmere::test::makeSine (1, 100 / rate, rate, 480.0);
    const auto short100 = tallowmere::applyEdit (*hundred, edit);
    ASSERT_EQ (short100->getNumSamples(), 50);
    EXPECT_GT (short100->getMagnitude (0, 0, 50), 0.4f);
}

TEST (OfflineRender, FadesAndNormalise)
{
    const auto dc = makeSound (1, 1000, rate, [] (int, int) { return 0.25f; });
    RenderEdit edit;
    edit.fadeIn = 1.0; // longer than the result: all of it fades in
    edit.fadeOut = 100.0 / rate;
    auto out = tallowmere::applyEdit (*dc, edit);
    ASSERT_TRUE (out);
    EXPECT_EQ (out->getSample (0, 0), 0.0f);
    // With the fade-in spanning all 1000 frames, frame 500 is at half gain.
    EXPECT_NEAR (out->getSample (0, 500), 0.25f * 0.5f, 1e-5f);
    // Frame 999 lies in both fades: 999/1000 of the fade-in times 1/100, the last step of the
    // 100-frame fade-out.
    EXPECT_NEAR (out->getSample (0, 999), 0.25f * (999.0f / 1000.0f) * (1.0f / 100.0f), 1e-6f);
    EXPECT_NEAR (out->getSample (0, 900), 0.25f * 0.9f, 1e-5f); // first frame of the fade-out keeps full level

    RenderEdit norm;
    norm.normalize = true;
    out = tallowmere::applyEdit (*dc, norm);
    // Normalising sets the peak to 0.97, not to full scale.
    EXPECT_NEAR (out->getMagnitude (0, 0, 1000), 0.97f, 1e-6f);
    // A sound this quiet is left as it is, not raised to 0.97, as the unchanged frame 7 shows.
    const auto silent = makeSound (2, 1000, rate, [] (int i, int) { return i == 7 ? 0.000005f : 0.0f; });
    out = tallowmere::applyEdit (*silent, norm);
    EXPECT_EQ (out->getSample (0, 7), 0.000005f);
}

TEST (OfflineRender, WholeSoundBecomesA24BitCopyAndNeverOverwrites)
{
    TempFolder tmp;
    const auto source = ramp (2, 44100);
    const auto sourceFile = writeWav16 (tmp.dir.getChildFile ("Loop 120.wav"), *source);
    const auto folder = tmp.dir.getChildFile ("Library/Edited");

    // An empty edit copies the whole sound at 48 kHz and in stereo, written with 24 bits.
    const auto first = tallowmere::renderEditedSound (sourceFile, {}, folder, "Loop 120 (edit)");
    ASSERT_TRUE (first.ok) << first.error;
    EXPECT_EQ (first.file, folder.getChildFile ("Loop 120 (edit).wav"));
    const auto reader = openWav (first.file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 44100);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    juce::AudioBuffer<float> back (2, 44100);
    reader->read (&back, 0, 44100, 0, true, true);
    back.addFrom (0, 0, source->buffer, 0, 0, 44100, -1.0f);
    // Subtracting the source leaves less than one 16-bit step, so the copy matches the 16-bit
    // original.
    EXPECT_LT (back.getMagnitude (0, 0, 44100), 1.0f / 32768.0f);

    const auto firstSize = first.file.getSize();
    RenderEdit shorter;
    shorter.end = 0.1;
    // Rendering to the same base name again leaves the first file at its size and writes a second
    // file beside it.
    const auto second = tallowmere::renderEditedSound (sourceFile, shorter, folder, "Loop 120 (edit)");
    ASSERT_TRUE (second.ok);
    EXPECT_NE (second.file, first.file);
    EXPECT_EQ (first.file.getSize(), firstSize);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2); // no temporary file left
}

TEST (OfflineRender, FailuresAreSentencesForTheUser)
{
    TempFolder tmp;
    const auto garbage = tmp.dir.getChildFile ("broken.wav");
    garbage.replaceWithText ("not audio");
    const auto good = writeWav16 (tmp.dir.getChildFile ("good.wav"), *ramp (1, 1000));
    const auto blocker = tmp.dir.getChildFile ("plainfile");
    blocker.replaceWithText ("x");

    struct Case { juce::File source; double start; juce::File folder; juce::String error; };
    // Unreadable and absent sources, a start that leaves nothing, and a folder whose parent is a
    // plain file each give their own message; the save error names the full path.
    const Case cases[] = {
        { garbage, 0, tmp.dir, "Could not read the original file." },
        { tmp.dir.getChildFile ("absent.wav"), 0, tmp.dir, "Could not read the original file." },
        { good, 1.0, tmp.dir, tallowmere::renderErrors::nothingLeft },
        { good, 0, blocker.getChildFile ("Edited"), "Could not save " + blocker.getChildFile ("Edited/good (x).wav").getFullPathName() },
    };
    for (const auto& c : cases)
    {
        RenderEdit edit;
        edit.start = c.start;
        const auto result = tallowmere::renderEditedSound (c.source, edit, c.folder, "good (x)");
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, c.error);
    }
}

// A disk that fills while the copy is finished (its last samples and header go out as
// the writer closes) fails the render; no truncated copy is announced.
TEST (OfflineRender, ADiskThatFillsWhileFinishingFailsTheRender)
{
    TempFolder tmp;
    // One whole piece of 65536 frames and a short rest: the rest and the header are
    // what goes out as the writer closes.
    const auto source = writeWav16 (tmp.dir.getChildFile ("loop.wav"), *ramp (2, 65536 + 1000));
    const auto folder = tmp.dir.getChildFile ("Edited");
    // The first render runs with no limit to learn the finished file's size; the file is then
    // deleted so the folder starts empty.
    const auto whole = tallowmere::renderEditedSound (source, {}, folder, "loop (edit)");
    ASSERT_TRUE (whole.ok) << whole.error;
    const auto size = whole.file.getSize();
    ASSERT_TRUE (whole.file.deleteFile());

    // Ignoring SIGXFSZ makes writes past the file-size limit fail with an error instead of ending
    // the process.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    // Limits 100 and 5000 bytes below the full size let most of the data through but make the
    // final writes, done as the writer closes, fail.
    for (const juce::int64 room : { size - 100, size - 5000 })
    {
        rlimit tight = old;
        tight.rlim_cur = (rlim_t) room;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tight), 0);
        const auto result = tallowmere::renderEditedSound (source, {}, folder, "loop (edit)");
        // The limit is restored at once, so the test's later writes are not cut short.
        setrlimit (RLIMIT_FSIZE, &old);

        EXPECT_FALSE (result.ok) << room;
        EXPECT_TRUE (result.error.startsWith (tallowmere::renderErrors::cannotSave)) << result.error;
        // Neither failure may leave a file behind in the folder.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0) << room;
    }
    std::signal (SIGXFSZ, oldHandler);
}

// A sound whose name starts with "~" is edited into the Edited folder like any
// other, never into a home folder that the name would point at.
TEST (OfflineRender, NamesStartingWithATildeStayInTheFolder)
{
    TempFolder tmp;
    // "./": getChildFile takes a name starting with "~" for a home folder's path.
    const auto source = writeWav16 (tmp.dir.getChildFile ("./~Kick.wav"), *ramp (1, 4800));
    const auto folder = tmp.dir.getChildFile ("Edited");
    for (const auto* expected : { "~Kick (edit).wav", "~Kick (edit)(2).wav" })
    {
        // The second render with the same name gets a "(2)" suffix instead of replacing the first.
        const auto result = tallowmere::renderEditedSound (source, {}, folder, tallowmere::renderBaseName (source, "edit"));
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.file, folder.getChildFile ("./" + juce::String (expected)));
        // Any file written outside the folder is deleted here, so it does not stay behind.
        if (result.file.getParentDirectory() != folder)
            result.file.deleteFile();
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST (OfflineRender, LongNamesFitAFileNameAndKeepTheLabel)
{
    // Pieces of one, two and four UTF-8 bytes; 240 of any of them pass 240 bytes, so the stem is
    // cut to fit while the label stays at the end.
    for (const auto* piece : { "a", "\xc3\xa9", "\xf0\x9f\xa5\x81" })
    {
        const juce::File source ("/lib/" + juce::String::repeatedString (juce::CharPointer_UTF8 (piece), 240) + ".wav");
        const auto name = tallowmere::renderBaseName (source, "edit 2");
        EXPECT_LE (name.getNumBytesAsUTF8(), 240u) << piece;
        EXPECT_TRUE (name.endsWith (" (edit 2)")) << piece;
        EXPECT_TRUE (name.startsWith (juce::CharPointer_UTF8 (piece))) << piece;
    }
    EXPECT_EQ (tallowmere::renderBaseName (juce::File ("/lib/Kick.wav"), "edit"), "Kick (edit)");
}

TEST (OfflineRender, ALongRenderStopsSoonWhenItsPoolIsClosed)
{
    // 30 s of stereo noise shifted in pitch: several seconds of work. The pool is closed
    // the way the last instance's store closes it; the render must end at once (a tenth
    // of a second on an idle machine; the check allows for one busy with builds) and
    // leave nothing in the folder.
    TempFolder tmp;
    juce::Random rng (5);
    // A fixed seed makes the noise the same on every run.
    const auto noise = makeSound (2, (int) (30 * rate), rate, [&] (int, int) { return rng.nextFloat() - 0.5f; });
    const auto source = writeWav16 (tmp.dir.getChildFile ("long.wav"), *noise);
    const auto out = tmp.dir.getChildFile ("Edited");

    for (int delayMs : { 50, 600 }) // while decoding, and while stretching
    {
        // A single thread means the render job is the only work the pool runs.
        juce::ThreadPool pool (juce::ThreadPoolOptions {}.withNumberOfThreads (1));
        std::atomic<bool> finished { false };
        tallowmere::RenderResult result;
        pool.addJob ([&] {
            auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            RenderEdit edit;
            edit.semitones = 3.0;
            // The callback returns the job's shouldExit, which becomes true when removeAllJobs
            // asks running jobs to stop.
            result = tallowmere::renderEditedSound (source, edit, out, "long (edit)",
                                                    [job] { return job != nullptr && job->shouldExit(); });
            finished = true;
        });
        juce::Thread::sleep (delayMs);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (pool.removeAllJobs (true, 5000)); // false would mean the thread was killed
        const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
        std::printf ("    render stopped %.1f ms after the pool was closed (%d ms in)\n", ms, delayMs);
        EXPECT_LT (ms, 250.0);
        EXPECT_TRUE (finished.load());
        EXPECT_FALSE (result.ok);
        // Counting directories too means no partly written entry of any kind may remain.
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << delayMs;
    }
}
