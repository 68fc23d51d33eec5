/*
 * Drives SampleFolders end to end against real temporary files and the fake analyser. It checks
 * which files are indexed and what a restart or rescan analyses again. It checks how corrections,
 * pause, resume, cancel and close behave while an analysis is held, and that each bad file or
 * folder becomes one problem row. It also checks that nothing in the sample folders is written and
 * that changes reach the message thread as one call per burst. Opening again over the same data
 * folder acts as a restart.
 */
#include "FolderTestSupport.h"

#include <juce_events/juce_events.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tallowmere::folders;
using namespace tallowmere::folders::test;

namespace
{
struct Scan
{
    // Declared first, so it is built before the paths derived from it and destroyed last.
    TempDir t;
    juce::File samples = t / "samples";
    juce::File data = t / "data";
    FakeAnalyser analyser;

    Scan() { samples.createDirectory(); }

    std::unique_ptr<SampleFolders> open (SampleFolders::Options o = quickOptions())
    {
        // Every open shares the same data folder and analyser, so the index and the analyser's
        // counters carry over when it is opened again.
        return std::make_unique<SampleFolders> (data, analyser.function(), o);
    }
};

/** Root reads every file whatever its mode; for as long as this lives, the calling
    thread (and threads it starts) does not bypass file permissions. */
struct WithoutFileOverride
{
    WithoutFileOverride()
    {
        // Only root ignores file modes, so for any other user nothing changes and active stays
        // false.
        if (geteuid() != 0)
            return;
        // The current capabilities are kept in data so the destructor can put them back.
        active = syscall (SYS_capget, &header, data) == 0;
        __user_cap_data_struct lowered[2] = { data[0], data[1] };
        // Clears only the two effective capabilities that let root ignore file modes; both are
        // bits of data[0].
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // active is true only if reading and lowering both succeeded, so the destructor restores
        // only what was changed.
        active = active && syscall (SYS_capset, &header, lowered) == 0;
    }
    ~WithoutFileOverride()
    {
        if (active)
            syscall (SYS_capset, &header, data);
    }
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    bool active = false;
};
} // namespace

TEST (Scanner, IndexesAudioFilesOnlyAndARescanAnalysesOnlyWhatChanged)
{
    Scan s;
    writeWav (s.samples.getChildFile ("Kick.wav"), 4410);
    writeWav (s.samples.getChildFile ("Loops/Funk loop.WAV"), 88200, 2);
    writeWav (s.samples.getChildFile ("Loops/Deep/Hat.wav"), 441);
    s.samples.getChildFile ("Loops/notes.txt").replaceWithText ("not audio");
    s.samples.getChildFile ("Loops/Kick.asd").replaceWithText ("a host's analysis file");
    writeWav (s.samples.getChildFile (".hidden/Ghost.wav"), 441);
    juce::int64 id = 0;
    {
        auto folders = s.open();
        juce::String error;
        id = folders->addFolder (s.samples, error);
        ASSERT_GT (id, 0) << error;
        // The hidden folder, the text file and the .asd file are skipped, which leaves three rows.
        ASSERT_TRUE (settled (*folders, id));
        auto rows = rowsOf (*folders, id);
        ASSERT_EQ (rows.size(), 3u);
        const auto& loop = rows.at ("Loops/Funk loop.WAV");
        EXPECT_EQ (loop.kind, SoundKind::loop);
        EXPECT_EQ (loop.channels, 2);
        // 88200 frames at 44100 Hz is 2 s. The tempo and key come from the fake, because the name
        // contains "loop".
        EXPECT_DOUBLE_EQ (loop.lengthSeconds, 2.0);
        EXPECT_EQ (loop.sampleRate, 44100.0);
        EXPECT_EQ (loop.tempo, 120.0);
        EXPECT_EQ (loop.key, "Am");
        EXPECT_EQ (statusOf (*folders, id)->sounds, 3);
        EXPECT_EQ (s.analyser.total, 3);
        // filesSeen counts only the three audio files.
        EXPECT_EQ (folders->progress().filesSeen, 3);
    }

    // A restart with nothing changed: no file is analysed again.
    s.analyser.reset();
    {
        auto folders = s.open();
        ASSERT_TRUE (settled (*folders, id));
        // With size and time unchanged, each stored row is reused without calling the analyser.
        EXPECT_EQ (s.analyser.total, 0);
        EXPECT_EQ (rowsOf (*folders, id).size(), 3u);
    }

    // One file rewritten (other size), one touched (same size, new time), one removed, one new.
    writeWav (s.samples.getChildFile ("Kick.wav"), 8820);
    // The size stays the same and the time moves an hour ahead, so only the time change can cause
    // analysis again.
    s.samples.getChildFile ("Loops/Deep/Hat.wav").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1));
    s.samples.getChildFile ("Loops/Funk loop.WAV").deleteFile();
    writeWav (s.samples.getChildFile ("Loops/Snare.wav"), 441);
    s.analyser.reset();
    auto folders = s.open (SampleFolders::Options {}); // no watching: the start's scan alone
    ASSERT_TRUE (settled (*folders, id));
    // Three calls: for the rewritten Kick, the touched Hat and the new Snare.
    EXPECT_EQ (s.analyser.total, 3);
    EXPECT_EQ (s.analyser.callsFor (s.samples.getChildFile ("Kick.wav")), 1);
    EXPECT_EQ (s.analyser.callsFor (s.samples.getChildFile ("Loops/Deep/Hat.wav")), 1);
    EXPECT_EQ (s.analyser.callsFor (s.samples.getChildFile ("Loops/Snare.wav")), 1);
    auto rows = rowsOf (*folders, id);
    EXPECT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows.count ("Loops/Funk loop.WAV"), 0u);
    // 8820 frames at 44100 Hz is 0.2 s.
    EXPECT_DOUBLE_EQ (rows.at ("Kick.wav").lengthSeconds, 0.2);
}

TEST (Scanner, ACorrectionSurvivesARescanAndAChangeOfTheFile)
{
    Scan s;
    writeWav (s.samples.getChildFile ("Break loop.wav"), 4410);
    auto folders = s.open();
    juce::String error;
    const auto id = folders->addFolder (s.samples, error);
    ASSERT_TRUE (settled (*folders, id));
    const auto row = rowsOf (*folders, id).at ("Break loop.wav");
    ASSERT_TRUE (folders->setCorrection (row.id, 87.5, juce::String ("Gm")));

    // Seed 2 and twice the frames give a new size and new content.
    writeWav (s.samples.getChildFile ("Break loop.wav"), 8820, 1, 44100, 2);
    folders->rescan (id);
    // Waits for the new length first, because settled alone could pass before the rescan has
    // started.
    ASSERT_TRUE (eventually ([&] { return rowsOf (*folders, id).at ("Break loop.wav").lengthSeconds > 0.15; }));
    ASSERT_TRUE (settled (*folders, id));
    EXPECT_EQ (s.analyser.total, 2);
    const auto after = rowsOf (*folders, id).at ("Break loop.wav");
    // The row keeps its id across the new analysis, and the correction still wins over the fake's
    // 120 BPM and Am.
    EXPECT_EQ (after.id, row.id);
    EXPECT_EQ (after.tempo, 87.5);
    EXPECT_EQ (after.key, "Gm");
}

TEST (Scanner, PausesAndCancelsAndKeepsWhatItIndexed)
{
    Scan s;
    for (int i = 0; i < 40; ++i)
        writeWav (s.samples.getChildFile ("Kit/" + juce::String (i) + ".wav"), 100);
    // Held before opening, so the first analysis blocks and gives a fixed point to pause at.
    s.analyser.hold (true);
    auto folders = s.open();
    juce::String error;
    const auto id = folders->addFolder (s.samples, error);
    // All 40 files are counted, and exactly one analysis is held.
    ASSERT_TRUE (eventually ([&] { return folders->progress().filesToAnalyse == 40 && s.analyser.waiting == 1; }));

    // Paused while a file is being analysed: that one ends, no other starts.
    folders->pause();
    // Releasing lets the held file finish, and the pause takes effect before the next one starts.
    s.analyser.hold (false);
    ASSERT_TRUE (eventually ([&] { return folders->progress().paused; }));
    const int atPause = s.analyser.total;
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (s.analyser.total, atPause);
    // Only the analysis that was running at the pause completed.
    EXPECT_EQ (atPause, 1);
    // A paused folder still counts as scanning, not ready.
    EXPECT_EQ (statusOf (*folders, id)->state, FolderState::scanning);
    EXPECT_EQ (rowsOf (*folders, id).size(), 1u); // what is done shows while paused

    // Cancelled in the middle of a long analysis: that one stops too, and its result is dropped.
    s.analyser.hold (true);
    folders->resume();
    ASSERT_TRUE (eventually ([&] { return s.analyser.waiting == 1; }));
    // Cancelling while the analysis is held makes shouldStop true, so the fake returns its stopped
    // error.
    folders->cancel();
    ASSERT_TRUE (settled (*folders, id, FolderState::cancelled));
    EXPECT_EQ (s.analyser.stopped, 1);
    s.analyser.hold (false);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    // No further call 100 ms after the release shows that the scan really ended.
    EXPECT_EQ (s.analyser.total, 1); // nothing more after the cancel
    const auto kept = rowsOf (*folders, id, false).size() + rowsOf (*folders, id, true).size();
    // Rows plus problems add up to 1, so the stopped result was not stored as a problem.
    EXPECT_EQ (kept, 1u); // what was analysed is kept, and no "stopped" error is recorded

    // The next scan picks up where it stopped: only the rest is analysed.
    folders->rescan (id);
    ASSERT_TRUE (settled (*folders, id));
    // The counter was not reset, so 40 means 1 from before plus the 39 that were left.
    EXPECT_EQ (s.analyser.total, 40);
    EXPECT_EQ (rowsOf (*folders, id).size(), 40u);
}

TEST (Scanner, ClosingDuringALongAnalysisStopsItAndTheFileIsAnalysedNextTime)
{
    Scan s;
    writeWav (s.samples.getChildFile ("Long.wav"), 441);
    s.analyser.hold (true);
    auto folders = s.open();
    juce::String error;
    const auto id = folders->addFolder (s.samples, error);
    ASSERT_TRUE (eventually ([&] { return s.analyser.waiting == 1; }));

    // Without a stop, closing would wait for the analysis: let it go after 2 s, to fail rather than hang.
    std::thread watchdog ([&] { std::this_thread::sleep_for (std::chrono::seconds (2)); s.analyser.hold (false); });
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying SampleFolders has to make shouldStop true for the held analysis, rather than wait
    // for the watchdog to release it.
    folders.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    watchdog.join();
    // Well under the watchdog's 2 s, so closing did not simply wait for the release.
    EXPECT_LT (took, std::chrono::milliseconds (1000));
    EXPECT_EQ (s.analyser.stopped, 1);

    folders = s.open();
    ASSERT_TRUE (settled (*folders, id));
    // The stopped call never added to total, so 1 means the file was analysed once after
    // reopening.
    EXPECT_EQ (s.analyser.total, 1);
    EXPECT_EQ (rowsOf (*folders, id).size(), 1u);
}

TEST (Scanner, EachProblemIsListedOnceAndTheRestIsIndexed)
{
    Scan s;
    writeWav (s.samples.getChildFile ("Good.wav"), 441);
    writeWav (s.samples.getChildFile ("Locked.wav"), 441);
    // Mode 0 makes the file unreadable. The Vault folder below gets the same mode, so it cannot be
    // listed.
    chmod (s.samples.getChildFile ("Locked.wav").getFullPathName().toRawUTF8(), 0);
    writeWav (s.samples.getChildFile ("Vault/Inside.wav"), 441);
    chmod (s.samples.getChildFile ("Vault").getFullPathName().toRawUTF8(), 0);
    // Named .wav but holds text.
    s.samples.getChildFile ("Text.wav").replaceWithText ("RIFF? no, a shopping list");
    // A file of zero bytes.
    s.samples.getChildFile ("Empty.mp3").create();
    // The fake answers with an error for names containing "fail".
    writeWav (s.samples.getChildFile ("Will fail.wav"), 441);
    const auto root = s.samples.getFullPathName().toStdString();
    // Written through std::string, so the name keeps a byte that is not valid UTF-8.
    writeWav (root + "/Bad \xff name.wav", 441);
    // A newline is allowed in a name, and this file must be indexed as a sound.
    writeWav (root + "/Two\nlines.wav", 441);
    // A 244-character name that must still be indexed.
    writeWav (root + "/" + std::string (240, 'x') + ".wav", 441);

    // As root, the chmod calls above would have no effect. The guard is made before open so the
    // scanner's threads inherit the lowered capabilities, and the assert requires that it worked
    // when running as root.
    WithoutFileOverride plainUser;
    ASSERT_TRUE (geteuid() != 0 || plainUser.active);
    auto folders = s.open();
    juce::String error;
    const auto id = folders->addFolder (s.samples, error);
    ASSERT_TRUE (settled (*folders, id));

    const auto sounds = rowsOf (*folders, id);
    EXPECT_EQ (sounds.size(), 3u);
    EXPECT_EQ (sounds.count ("Good.wav"), 1u);
    EXPECT_EQ (sounds.count ("Two\nlines.wav"), 1u);
    EXPECT_EQ (sounds.count (std::string (240, 'x') + ".wav"), 1u);

    const auto problems = rowsOf (*folders, id, true);
    const std::map<juce::String, juce::String> expected {
        { "Locked.wav", "Permission denied" },
        { "Vault", "cannot be read" },
        { "Text.wav", "not a sound Tallowmere can decode" },
        { "Empty.mp3", "empty" },
        { "Will fail.wav", "no sound in it" },
        { juce::String::fromUTF8 ("Bad \xef\xbf\xbd name.wav"), "not valid UTF-8" },
    };
    // There are six problem rows, each checked for its own message fragment.
    EXPECT_EQ (problems.size(), expected.size());
    for (const auto& [name, message] : expected)
    {
        ASSERT_EQ (problems.count (name), 1u) << name;
        EXPECT_TRUE (problems.at (name).error.contains (message)) << name << ": " << problems.at (name).error;
    }
    // The folder's status counts the same six problems.
    EXPECT_EQ (statusOf (*folders, id)->problems, 6);
    // The locked, unlisted, text and empty files never reach the analyser.
    EXPECT_EQ (s.analyser.total, 4); // the three sounds and the one that failed

    // A rescan records nothing twice and analyses nothing again; the locked folder's
    // sounds are not forgotten while it cannot be read.
    folders->rescan (id);
    ASSERT_TRUE (settled (*folders, id));
    // The count is the same, so no problem is recorded twice.
    EXPECT_EQ (rowsOf (*folders, id, true).size(), expected.size());
    EXPECT_EQ (s.analyser.total, 4);

    // Readable again: the folder's problem goes and its sound comes.
    chmod (s.samples.getChildFile ("Vault").getFullPathName().toRawUTF8(), 0755);
    folders->rescan (id);
    ASSERT_TRUE (settled (*folders, id));
    EXPECT_EQ (rowsOf (*folders, id).count ("Vault/Inside.wav"), 1u);
    EXPECT_EQ (rowsOf (*folders, id, true).count ("Vault"), 0u);
}

TEST (Scanner, NothingInTheFoldersIsWritten)
{
    Scan s;
    writeWav (s.samples.getChildFile ("a.wav"), 441);
    writeWav (s.samples.getChildFile ("Sub/b loop.wav"), 441);
    s.samples.getChildFile ("Sub/c.wav").replaceWithText ("bad");
    auto listing = [&]
    {
        juce::StringArray all;
        // Recursive and not following symlinks, recording each entry's path, size and modification
        // time.
        for (const auto& f : s.samples.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            all.add (f.getFullPathName() + " " + juce::String (f.getSize()) + " " + juce::String (f.getLastModificationTime().toMilliseconds()));
        // Sorted, so the order in which the files are listed does not matter.
        all.sort (false);
        return all;
    };
    const auto before = listing();
    auto folders = s.open();
    juce::String error;
    const auto id = folders->addFolder (s.samples, error);
    ASSERT_TRUE (settled (*folders, id));
    folders->rescan();
    ASSERT_TRUE (settled (*folders, id));
    EXPECT_EQ (listing(), before);
    // The index lives in the data folder as sounds.sqlite.
    EXPECT_TRUE (s.data.getChildFile ("sounds.sqlite").existsAsFile());
}

TEST (Scanner, AFolderRemovedFromTheListTakesItsRowsButNotItsFiles)
{
    Scan s;
    writeWav (s.samples.getChildFile ("a.wav"), 441);
    auto folders = s.open();
    juce::String error;
    const auto id = folders->addFolder (s.samples, error);
    ASSERT_TRUE (settled (*folders, id));
    ASSERT_TRUE (folders->removeFolder (id));
    // The rows are removed asynchronously, so the test waits for them.
    ASSERT_TRUE (eventually ([&] { return rowsOf (*folders, id).empty(); }));
    EXPECT_TRUE (folders->progress().folders.empty());
    // The sample file stays on disk.
    EXPECT_TRUE (s.samples.getChildFile ("a.wav").existsAsFile());
}

namespace juce::detail
{
// Declared here to reach JUCE's internal function that dispatches one queued message. Passing true
// makes it return instead of blocking when the queue is empty.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (Scanner, ChangesReachTheMessageThreadAsOneCallPerBurstAndNoneAfterTheEnd)
{
    auto* messages = juce::MessageManager::getInstance();
    // Drains every pending message on this thread, which acts as the message thread.
    auto pump = [] { while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {} };
    // Clears anything left in the queue before the test starts.
    pump();
    Scan s;
    for (int i = 0; i < 5; ++i)
        writeWav (s.samples.getChildFile (juce::String (i) + ".wav"), 441);
    int calls = 0;
    bool onMessageThread = true;
    auto o = quickOptions();
    o.onChange = [&]
    {
        ++calls;
        // Stays true only if every call came on the message thread.
        onMessageThread = onMessageThread && messages->isThisTheMessageThread();
    };
    {
        auto folders = s.open (o);
        juce::String error;
        const auto id = folders->addFolder (s.samples, error);
        // Nothing pumps messages while settled polls, so the posted changes pile up in the queue.
        ASSERT_TRUE (settled (*folders, id)); // dozens of changes, none delivered yet
        pump();
        // The whole burst arrives as a single call.
        EXPECT_EQ (calls, 1);
        EXPECT_TRUE (onMessageThread);

        folders->rescan (id);
        ASSERT_TRUE (settled (*folders, id));
    }
    pump(); // posted before the end, delivered after it: not called
    EXPECT_EQ (calls, 1);
    // Deletes the singleton created by getInstance, so the next test that asks for it gets a new
    // one.
    juce::MessageManager::deleteInstance();
}
