#include "BridgeTestSupport.h"

using bridgetest::Bridge;

namespace
{
// Parent folders are made first because a fresh library folder does not exist yet; the text is
// only there so the file exists on disk.
juce::File makeFile (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("audio");
    return file;
}
} // namespace

TEST (DragFunctions, ManyFileDragTakesDownloadedIdsInOrderUpToTwoHundred)
{
    Bridge b;
    const auto library = b.store().getLibraryFolder();
    juce::Array<juce::var> ids;
    // Marks 250 downloads, ids 1 to 250, each at library/p/<id>.wav, so the cap of 200 below
    // visibly cuts off the tail.
    for (int i = 1; i <= 250; ++i)
    {
        b.markDownloaded (juce::String (i), makeFile (library.getChildFile ("p/" + juce::String (i) + ".wav")));
        ids.add (juce::String (i));
    }

    ASSERT_TRUE ((bool) b.call ("startDragMany", { ids }));
    ASSERT_EQ (b.drags.size(), 1u);
    // Capped at 200 paths and kept in request order: the first is id 1 and the last is id 200.
    ASSERT_EQ (b.drags[0].size(), 200);
    EXPECT_TRUE (b.drags[0][0].endsWith ("/p/1.wav"));
    EXPECT_TRUE (b.drags[0][199].endsWith ("/p/200.wav"));

    // Only the downloaded ones of a mix; nothing at all when none is downloaded.
    const juce::Array<juce::var> mixed { "999", 5, "07", "3", "m1" };
    // Of the mix, only the string "3" names a download: "999" and "m1" were never marked, the
    // number 5 is not taken as id "5", and "07" does not match id "7".
    ASSERT_TRUE ((bool) b.call ("startDragMany", { mixed }));
    EXPECT_EQ (b.drags.back(), juce::StringArray (library.getChildFile ("p/3.wav").getFullPathName()));
    // With no downloaded ids the call returns false and starts no drag.
    EXPECT_FALSE ((bool) b.call ("startDragMany", { juce::Array<juce::var> { "999", "998" } }));
    // A bare string instead of an array is refused; the drag count stays at the two successful
    // calls.
    EXPECT_FALSE ((bool) b.call ("startDragMany", { "3" }));
    EXPECT_EQ (b.drags.size(), 2u);
}

TEST (DragFunctions, IdsReachDownloadsAndMidiFilesButNotDeletedFiles)
{
    Bridge b;
    const auto library = b.store().getLibraryFolder();
    b.markDownloaded ("m12", makeFile (library.getChildFile ("midi/groove.mid")));
    const auto deleted = makeFile (library.getChildFile ("p/4.wav"));
    b.markDownloaded ("4", deleted);
    // The download entry remains but its file is gone, so id "4" must be refused by both
    // functions.
    deleted.deleteFile();

    EXPECT_TRUE ((bool) b.call ("startDrag", { "m12" }));
    EXPECT_TRUE ((bool) b.call ("reveal", { "m12" }));
    // A file is shown by opening the folder that holds it.
    const auto opened = b.opener.waitForCalls (1);
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], juce::StringArray (library.getChildFile ("midi").getFullPathName()));

    for (const char* f : { "startDrag", "reveal" })
    {
        // "4" names a deleted file, "m" is a prefix with no id, and the number 12 is refused by
        // type; none may drag or reveal.
        EXPECT_FALSE ((bool) b.call (f, { "4" })) << f;
        EXPECT_FALSE ((bool) b.call (f, { "m" })) << f;
        EXPECT_FALSE ((bool) b.call (f, { 12 })) << f;
    }
    // Only the startDrag of m12 produced a drag; refusals record nothing.
    EXPECT_EQ (b.drags.size(), 1u);
}

TEST (DragFunctions, PathsMustNameFilesInsideTheLibraryFolders)
{
    Bridge b;
    const auto home = b.home.home();
    const auto defaultLibrary = b.store().getDefaultLibraryFolder();
    const auto earlier = home.getChildFile ("Earlier");
    const auto current = home.getChildFile ("Current");
    const auto outside = makeFile (home.getChildFile ("outside/secret.wav"));

    // Id 21 is marked while Earlier is the library, then the library moves to Current, so that
    // file lies outside every allowed folder by path but stays in the download list.
    ASSERT_TRUE (b.store().setLibraryFolder (earlier));
    const auto inEarlier = makeFile (earlier.getChildFile ("p/old.wav"));
    b.markDownloaded ("21", inEarlier);
    ASSERT_TRUE (b.store().setLibraryFolder (current));

    const auto inCurrent = makeFile (current.getChildFile ("Edited/take.wav"));
    const auto inDefault = makeFile (defaultLibrary.getChildFile ("p/default.wav"));
    current.getChildFile ("p/link.wav").getParentDirectory().createDirectory();
    // A link to an outside file and a directory link named escape both sit inside Current; the
    // table expects both to be refused because their targets lie outside.
    ASSERT_TRUE (outside.createSymbolicLink (current.getChildFile ("p/link.wav"), true));
    ASSERT_TRUE (home.getChildFile ("outside").createSymbolicLink (current.getChildFile ("escape"), true));

    // Allowed: files in the current and default libraries, and a ~/ path relative to home.
    // Refused: the earlier library, outside files, both links, `..` segments that climb out, a
    // folder rather than a file, a relative path and the empty string.
    const struct
    {
        juce::String path;
        bool allowed;
    } cases[] = {
        { inCurrent.getFullPathName(), true },
        { inDefault.getFullPathName(), true },
        { "~/" + inCurrent.getRelativePathFrom (home), true },
        { inEarlier.getFullPathName(), false },
        { outside.getFullPathName(), false },
        { current.getChildFile ("p/link.wav").getFullPathName(), false },
        { current.getFullPathName() + "/escape/secret.wav", false },
        { current.getFullPathName() + "/../outside/secret.wav", false },
        { current.getFullPathName() + "/Edited/../../outside/secret.wav", false },
        { current.getChildFile ("Edited").getFullPathName(), false },
        { "Edited/take.wav", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        // dragFile and revealFile apply the same path rule, so every case is checked against both.
        EXPECT_EQ ((bool) b.call ("dragFile", { c.path }), c.allowed) << c.path;
        EXPECT_EQ ((bool) b.call ("revealFile", { c.path }), c.allowed) << c.path;
    }
    // A number is refused as a path.
    EXPECT_FALSE ((bool) b.call ("dragFile", { 5 }));

    // By id the download list still reaches the earlier folder.
    EXPECT_TRUE ((bool) b.call ("startDrag", { "21" }));
    // Lookups by id are not bound by the folder rule: the file recorded under the earlier library
    // is still dragged.
    EXPECT_EQ (b.drags.back()[0], inEarlier.getFullPathName());
}

TEST (DragFunctions, RevealLibraryCreatesTheFolderFirst)
{
    Bridge b;
    const auto library = b.store().getLibraryFolder();
    // A fresh home has no library folder yet.
    ASSERT_FALSE (library.exists());
    // The folder is created before it reaches the opener, so the opener is handed an existing
    // directory.
    EXPECT_TRUE ((bool) b.call ("revealLibrary"));
    EXPECT_TRUE (library.isDirectory());
    const auto opened = b.opener.waitForCalls (1);
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], juce::StringArray (library.getFullPathName()));
}

TEST (DragFunctions, FolderNamesFromPacksReachTheOpenerAsOneArgumentAndRunNothing)
{
    Bridge b;
    // A shell would run these, expand "$$" or split at the spaces.
    const juce::StringArray packNames { "Lo-Fi $(touch marker) Drums", "Trap $$$", "Dusty `touch marker` Keys",
                                        "It's \"live\" & !loud; touch marker", "100% \\ back | slash", "Ünïcode ✓ > <" };
    // The working directory is moved to an empty folder so that a command run from one of these
    // names would leave `marker` there, which is checked at the end; the old directory is restored
    // once the opener calls are collected.
    const auto workingFolder = b.home.home().getChildFile ("cwd");
    workingFolder.createDirectory();
    const auto oldWorkingFolder = juce::File::getCurrentWorkingDirectory();
    workingFolder.setAsCurrentWorkingDirectory();

    const auto library = b.store().getLibraryFolder();
    juce::StringArray expected;
    for (int i = 0; i < packNames.size(); ++i)
    {
        const auto file = makeFile (library.getChildFile (packNames[i]).getChildFile ("loop.wav"));
        b.markDownloaded (juce::String (i + 1), file);
        // Each pack is revealed twice, by id and by path, and each reveal opens the folder holding
        // loop.wav, so that folder is expected twice.
        EXPECT_TRUE ((bool) b.call ("reveal", { juce::String (i + 1) })) << packNames[i];
        EXPECT_TRUE ((bool) b.call ("revealFile", { file.getFullPathName() })) << packNames[i];
        expected.add (file.getParentDirectory().getFullPathName());
        expected.add (file.getParentDirectory().getFullPathName());
    }

    // The library folder itself may carry such a name too.
    ASSERT_TRUE (b.store().setLibraryFolder (b.home.home().getChildFile ("Trap $$$ $(touch marker)")));
    EXPECT_TRUE ((bool) b.call ("revealLibrary"));
    expected.add (b.store().getLibraryFolder().getFullPathName());

    // Waits for 13 calls: two for each of the six packs, plus one for the library.
    const auto opened = b.opener.waitForCalls ((size_t) expected.size());
    oldWorkingFolder.setAsCurrentWorkingDirectory();
    ASSERT_EQ (opened.size(), (size_t) expected.size());
    // Each opener runs detached, so they may record in any order.
    juce::StringArray received, sent (expected);
    for (const auto& arguments : opened)
        received.add (arguments.size() == 1 ? arguments[0] : "(" + juce::String (arguments.size()) + " arguments) " + arguments.joinIntoString ("|"));
    // Both lists are sorted the same way, so the order of arrival does not matter.
    received.sort (false);
    sent.sort (false);
    EXPECT_EQ (received.joinIntoString ("\n").toStdString(), sent.joinIntoString ("\n").toStdString());
    // No marker file means no name was run through a shell from the working folder.
    EXPECT_FALSE (workingFolder.getChildFile ("marker").exists());
}
