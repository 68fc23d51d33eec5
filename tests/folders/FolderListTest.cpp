/*
 * Checks the persisted folder list. Entries and their ids survive reopening from the same JSON
 * file, and removal reports whether anything was removed. A path that duplicates or contains a
 * listed folder, or is not a directory, is refused with a message. A damaged file loads as an
 * empty list, and the next add replaces it.
 */
#include "FolderTestSupport.h"
#include "folders/FolderList.h"

using namespace tallowmere::folders;
using namespace tallowmere::folders::test;

TEST (FolderList, AddedAndRemovedFoldersOutliveARestart)
{
    TempDir t;
    (t / "Drums/Kicks").createDirectory();
    (t / "Bass").createDirectory();
    // The list file lies in a folder that does not exist yet, so saving has to create it.
    const auto listFile = t / "data/folders.json";
    juce::int64 drums = 0, bass = 0;
    {
        FolderList list (listFile);
        juce::String error;
        drums = list.add (t / "Drums", error);
        bass = list.add (t / "Bass", error);
        ASSERT_TRUE (drums > 0 && bass > 0 && drums != bass) << error;
    }
    {
        FolderList list (listFile);
        ASSERT_EQ (list.entries().size(), 2u);
        EXPECT_EQ (list.find (drums)->path, (t / "Drums").getFullPathName());
        EXPECT_TRUE (list.remove (bass));
        // Removing the same id a second time reports false.
        EXPECT_FALSE (list.remove (bass));
    }
    FolderList list (listFile);
    ASSERT_EQ (list.entries().size(), 1u);
    EXPECT_EQ (list.entries()[0].id, drums);
    // Ids are never reused, so an old row can never be taken for a new folder's.
    (t / "Keys").createDirectory();
    juce::String error;
    // The new id lies above even the removed bass id.
    EXPECT_GT (list.add (t / "Keys", error), bass);
    // Saving leaves no temporary file behind.
    EXPECT_FALSE ((t / "data/folders.json.tmp").exists());
}

TEST (FolderList, RefusesWhatCannotBeAFolderOfItsOwn)
{
    TempDir t;
    (t / "Drums/Kicks").createDirectory();
    writeWav (t / "one.wav", 10);
    FolderList list (t / "folders.json");
    juce::String error;
    ASSERT_GT (list.add (t / "Drums/Kicks", error), 0);

    // These are refused in turn: the listed folder, the same with a trailing slash, its parent, a
    // path resolving to its parent, a missing path and a plain file.
    for (const auto& path : { t / "Drums/Kicks", t / "Drums/Kicks/", t / "Drums", t / "Drums/Kicks/..", t / "nowhere", t / "one.wav" })
    {
        error.clear();
        EXPECT_EQ (list.add (path, error), 0) << path.getFullPathName();
        EXPECT_TRUE (error.isNotEmpty());
    }
    // "Drums" holds the listed "Drums/Kicks", so it was refused; a sibling is fine.
    (t / "Drums/Snares").createDirectory();
    EXPECT_GT (list.add (t / "Drums/Snares", error), 0);
}

TEST (FolderList, ADamagedListFileGivesAnEmptyListAndIsReplacedWhole)
{
    TempDir t;
    (t / "folders.json").replaceWithText ("{\"folders\": [ {\"id\": 3, \"path\": ");
    FolderList list (t / "folders.json");
    EXPECT_TRUE (list.entries().empty());
    (t / "A").createDirectory();
    juce::String error;
    ASSERT_GT (list.add (t / "A", error), 0);
    // A freshly opened list reads the rewritten file and finds one entry.
    EXPECT_EQ (FolderList (t / "folders.json").entries().size(), 1u);
}
