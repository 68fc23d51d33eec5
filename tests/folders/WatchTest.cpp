/*
 * Tests that SampleFolders follows changes on disk in a watched folder: new, changed, removed and
 * renamed files and folders, a folder that disappears and comes back, and a rescan cut short by
 * the folder vanishing. The Watched fixture writes two WAV files, adds the folder with a
 * FakeAnalyser, waits until it settles, then resets the analyser, so each test counts only the
 * analyses its own changes cause. Each test changes the disk, polls with eventually or settled
 * until the index catches up, then checks rows, status and the analyser's total.
 */
#include "FolderTestSupport.h"

#include <cstdio>

using namespace tallowmere::folders;
using namespace tallowmere::folders::test;

namespace
{
struct Watched : ::testing::Test
{
    TempDir t;
    juce::File samples = t / "samples";
    FakeAnalyser analyser;
    std::unique_ptr<SampleFolders> folders;
    juce::int64 id = 0;

    void SetUp() override
    {
        writeWav (samples.getChildFile ("Kick.wav"), 441);
        writeWav (samples.getChildFile ("Kit/Snare.wav"), 441);
        folders = std::make_unique<SampleFolders> (t / "data", analyser.function(), quickOptions());
        juce::String error;
        id = folders->addFolder (samples, error);
        // The reset below must come after the first scan has settled, or the two initial analyses
        // could be counted in the test.
        ASSERT_TRUE (settled (*folders, id));
        analyser.reset();
    }

    // Looks up a relative path among the folder's current rows.
    bool has (const juce::String& rel) { return rowsOf (*folders, id).count (rel) != 0; }
};

void moveFile (const juce::File& from, const juce::File& to)
{
    // A real rename rather than a copy and delete, so the watcher sees a move. The assertion ends
    // only this helper, not the calling test.
    ASSERT_EQ (std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
}
} // namespace

TEST_F (Watched, NewChangedAndRemovedFilesReachTheIndex)
{
    // A file inside a folder created after watching began must also be found.
    writeWav (samples.getChildFile ("Kit/Deep/Tom loop.wav"), 441); // a new folder, then a file in it
    writeWav (samples.getChildFile ("Clap.wav"), 441);
    ASSERT_TRUE (eventually ([&] { return has ("Kit/Deep/Tom loop.wav") && has ("Clap.wav"); }));

    // A longer file at the same path; the wait lasts until the row's length grows, showing it was
    // analysed again.
    writeWav (samples.getChildFile ("Kick.wav"), 4410);
    ASSERT_TRUE (eventually ([&] { return rowsOf (*folders, id).at ("Kick.wav").lengthSeconds > 0.05; }));

    samples.getChildFile ("Clap.wav").deleteFile();
    samples.getChildFile ("Kit").deleteRecursively();
    // Deleting Clap and the whole Kit folder leaves only Kick.
    ASSERT_TRUE (eventually ([&] { return rowsOf (*folders, id).size() == 1; }));
    EXPECT_TRUE (has ("Kick.wav"));
    EXPECT_EQ (analyser.total, 3); // Tom, Clap and the new Kick; each once
    // The status count is polled because it may update after the rows do.
    EXPECT_TRUE (eventually ([&] { return statusOf (*folders, id)->sounds == 1; })); // the count follows the rows
}

TEST_F (Watched, MovedFilesAndFoldersKeepTheirAnalysisAndCorrection)
{
    const auto snare = rowsOf (*folders, id).at ("Kit/Snare.wav");
    // The correction is set before the moves so its survival can be checked.
    ASSERT_TRUE (folders->setCorrection (snare.id, 100.0, juce::String ("C")));

    moveFile (samples.getChildFile ("Kit/Snare.wav"), samples.getChildFile ("Kit/Snare 2.wav"));
    ASSERT_TRUE (eventually ([&] { return has ("Kit/Snare 2.wav") && ! has ("Kit/Snare.wav"); }));
    moveFile (samples.getChildFile ("Kit"), samples.getChildFile ("Drums"));
    ASSERT_TRUE (eventually ([&] { return has ("Drums/Snare 2.wav") && ! has ("Kit/Snare 2.wav"); }));
    // The moved folder is still watched under its new name.
    writeWav (samples.getChildFile ("Drums/Rim.wav"), 441);
    ASSERT_TRUE (eventually ([&] { return has ("Drums/Rim.wav"); }));

    const auto moved = rowsOf (*folders, id).at ("Drums/Snare 2.wav");
    // The same id, tempo and key show the row was moved, not removed and added again.
    EXPECT_EQ (moved.id, snare.id);
    EXPECT_EQ (moved.tempo, 100.0);
    EXPECT_EQ (moved.key, "C");
    EXPECT_EQ (analyser.total, 1); // only the new Rim

    // Out of the folder: gone; back in from outside: a new file, analysed.
    moveFile (samples.getChildFile ("Kick.wav"), t / "Kick.wav");
    // Moving a file out of the watched folder removes its row.
    ASSERT_TRUE (eventually ([&] { return ! has ("Kick.wav"); }));
    moveFile (t / "Kick.wav", samples.getChildFile ("Kick back.wav"));
    ASSERT_TRUE (eventually ([&] { return has ("Kick back.wav"); }));
    // Rim and "Kick back.wav": a file coming in from outside is analysed as new.
    EXPECT_EQ (analyser.total, 2);
}

TEST_F (Watched, AFolderThatDisappearsIsMissingNotEmptiedAndComesBack)
{
    const auto away = t / "unplugged";
    // Moving the whole folder away makes it missing while its rows stay.
    moveFile (samples, away);
    ASSERT_TRUE (settled (*folders, id, FolderState::missing));
    EXPECT_EQ (rowsOf (*folders, id).size(), 2u);
    EXPECT_EQ (statusOf (*folders, id)->sounds, 2);

    // A file written while the folder is away must be found when it returns.
    writeWav (away.getChildFile ("Added while away.wav"), 441);
    moveFile (away, samples);
    ASSERT_TRUE (settled (*folders, id));
    EXPECT_EQ (rowsOf (*folders, id).size(), 3u);
    EXPECT_EQ (analyser.total, 1); // only the new one

    // Watched again after its return.
    samples.getChildFile ("Kick.wav").deleteFile();
    ASSERT_TRUE (eventually ([&] { return ! has ("Kick.wav"); }));
}

TEST (Scanner, AFolderThatVanishesMidScanIsMissingAndKeepsItsRows)
{
    TempDir t;
    const auto samples = t / "samples";
    for (int i = 0; i < 30; ++i)
        writeWav (samples.getChildFile ("Many/" + juce::String (i) + ".wav"), 441);
    FakeAnalyser analyser;
    auto options = quickOptions();
    // With watching off, only the explicit rescan sees the rewritten files.
    options.watchChanges = false;
    SampleFolders folders (t / "data", analyser.function(), options);
    juce::String error;
    const auto id = folders.addFolder (samples, error);
    ASSERT_TRUE (settled (folders, id));

    // Every file gets a new size, so the rescan has to analyse all 30 again.
    for (int i = 0; i < 30; ++i)
        writeWav (samples.getChildFile ("Many/" + juce::String (i) + ".wav"), 882);
    // Holding the analyser stalls the rescan, and waiting == 1 shows it is partway through when
    // the folder is moved.
    analyser.hold (true);
    folders.rescan (id);
    ASSERT_TRUE (eventually ([&] { return analyser.waiting == 1; }));
    moveFile (samples, t / "gone");
    analyser.hold (false);
    ASSERT_TRUE (settled (folders, id, FolderState::missing));
    // Fewer than 60 analyses in all, so the rescan stopped early.
    EXPECT_LT (analyser.total, 60);
    EXPECT_EQ (rowsOf (folders, id).size(), 30u);
    // The true argument asks for problem rows, and there are none.
    EXPECT_TRUE (rowsOf (folders, id, true).empty()); // no file is blamed for it

    moveFile (t / "gone", samples);
    ASSERT_TRUE (settled (folders, id));
    // Once the folder is back, the rescan finishes: 30 first analyses plus 30 again.
    EXPECT_EQ (analyser.total, 60);
}

TEST (Scanner, AnEmptiedMountPointIsMissingNotEmptied)
{
    TempDir t;
    const auto samples = t / "drive";
    writeWav (samples.getChildFile ("Kit/Kick.wav"), 441);
    writeWav (samples.getChildFile ("Kit/Snare.wav"), 441);
    FakeAnalyser analyser;
    juce::int64 id = 0;
    {
        SampleFolders folders (t / "data", analyser.function(), quickOptions());
        juce::String error;
        id = folders.addFolder (samples, error);
        ASSERT_TRUE (settled (folders, id));
    }
    // While the program is closed the drive goes; its mount point stays, empty.
    const auto elsewhere = t / "elsewhere";
    elsewhere.createDirectory();
    // Moving Kit away leaves the folder itself in place but empty, like a mount point with no
    // drive.
    moveFile (samples.getChildFile ("Kit"), elsewhere.getChildFile ("Kit"));

    SampleFolders folders (t / "data", analyser.function(), quickOptions());
    // A new instance on the same data must call the folder missing, not empty, and keep its two
    // rows.
    ASSERT_TRUE (settled (folders, id, FolderState::missing));
    EXPECT_EQ (rowsOf (folders, id).size(), 2u);

    moveFile (elsewhere.getChildFile ("Kit"), samples.getChildFile ("Kit")); // mounted again
    ASSERT_TRUE (settled (folders, id));
    EXPECT_EQ (rowsOf (folders, id).size(), 2u);
    // Putting the files back causes no new analysis.
    EXPECT_EQ (analyser.total, 2); // once each, before
}
