/*
 * Tests how CloudStore reads and writes its account file and download list under a temporary home
 * folder. The tests cover the rules applied to deviceId and libraryFolder, the size limit on the
 * account file and the filtering of list entries. They also cover setLibraryFolder's write check,
 * the delayed save that merges with what is on disk, and writing at destruction. The multi-process
 * tests start this test program again with spawnSelf; storeChildMain runs the child side, and
 * parent and children coordinate only through marker files ("ready-", "go", "identity-") in the
 * shared home.
 */
#include "TestSupport.h"

#include "store/StoreFiles.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallowmere;
using namespace storetest;

namespace
{
juce::var readAccount (const TempHome& home)
{
    return storefiles::readJsonFile (home.appData().getChildFile ("account.json"));
}

void writeAccount (const TempHome& home, const juce::String& text)
{
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE (storefiles::writeAtomically (home.appData().getChildFile ("account.json"), text));
}

bool isDashedV4Uuid (const juce::String& s)
{
    // Accepts only the lower-case 8-4-4-4-12 form with version digit '4' at index 14 and '8', '9',
    // 'a' or 'b' at index 19, e.g. "1b4e28ba-2fa1-4d2c-883f-0016d3cca427".
    return s.length() == 36 && s.containsOnly ("0123456789abcdef-") && s[8] == '-' && s[13] == '-' && s[18] == '-'
        && s[23] == '-' && s[14] == '4' && juce::String ("89ab").containsChar (s[19]);
}
} // namespace

TEST (Persistence, FirstStartMakesAnInstallIdAndTheFolder)
{
    TempHome home;
    // Nothing exists yet, so constructing the store must create the folder and the account file.
    ASSERT_FALSE (home.appData().exists());
    CloudStore store;

    EXPECT_TRUE (isDashedV4Uuid (store.installId)) << store.installId;
    const auto account = readAccount (home);
    EXPECT_EQ ((int) account.getProperty ("version", 0), 1);
    EXPECT_EQ (account.getProperty ("deviceId", {}).toString(), store.installId);
    EXPECT_FALSE (account.hasProperty ("token"));
    EXPECT_FALSE (account.hasProperty ("libraryFolder"));
    EXPECT_EQ (store.getLibraryFolder(), home.home().getChildFile ("Documents/Tallowmere/Library"));
    EXPECT_FALSE (store.getLibraryFolder().exists()); // nothing creates it before it is needed
}

TEST (Persistence, AccountFileValuesAreJudgedByTheirRules)
{
    // The cases keep this 23-character id and the 8-character "ABCDEF12" but reject 7 and 65
    // characters and any letter beyond f.
    const juce::String keep ("0123456789abcdef-ABCDEF");
    const struct
    {
        juce::String text;
        bool idKept;
        juce::String folder; // expected library folder below home, or empty for the default
    } cases[] = {
        { "{\"deviceId\":\"" + keep + "\",\"libraryFolder\":\"~/Samples\"}", true, "Samples" },
        { "{\"deviceId\":\"ABCDEF12\"}", true, {} },
        { "{\"deviceId\":\"abcdef1\"}", false, {} },                                      // 7 characters
        { "{\"deviceId\":\"" + juce::String::repeatedString ("a", 65) + "\"}", false, {} }, // 65 characters
        { "{\"deviceId\":\"abcdefg1\",\"libraryFolder\":\"~/Kept\"}", false, "Kept" },     // "g"; folder kept
        { "{\"deviceId\":12345678}", true, {} },                                         // number taken as text
        { "{\"deviceId\":\"" + keep + "\",\"libraryFolder\":\"Music/Samples\"}", true, {} }, // relative: ignored
        { "{\"deviceId\":\"" + keep + "\",\"libraryFolder\":\"C:\\\\x\"}", true, {} },
        { "[1,2,3]", false, {} },
        { "\"a bare string\"", false, {} },
        { "{\"deviceId\":", false, {} },
    };

    for (const auto& c : cases)
    {
        TempHome home;
        writeAccount (home, c.text);
        CloudStore store;

        if (c.idKept)
            EXPECT_TRUE (store.installId == keep || store.installId == "ABCDEF12" || store.installId == "12345678") << c.text;
        else
            EXPECT_TRUE (isDashedV4Uuid (store.installId)) << c.text;

        // "~/" is expanded under the test home; relative and drive-letter folders fall back to the
        // default.
        const auto expectedFolder = c.folder.isEmpty() ? store.getDefaultLibraryFolder() : home.home().getChildFile (c.folder);
        EXPECT_EQ (store.getLibraryFolder(), expectedFolder) << c.text;

        // A replaced id is written back at once, with the accepted folder and nothing else.
        const auto account = readAccount (home);
        EXPECT_EQ (account.getProperty ("deviceId", {}).toString(), store.installId) << c.text;
        // The key set is checked only for replaced ids, since only then does the store rewrite the
        // file.
        if (! c.idKept)
        {
            EXPECT_EQ (account.hasProperty ("libraryFolder"), c.folder.isNotEmpty()) << c.text;
        }
    }
}

TEST (Persistence, OversizedAccountFileIsIgnored)
{
    TempHome home;
    juce::String text ("{\"deviceId\":\"0123456789abcdef\"}");
    // The padding brings the text to 67108865 bytes, one over 64 MiB; spaces keep the JSON valid,
    // so only the size can cause the rejection.
    text += juce::String::repeatedString (" ", 67108865 - text.length());
    writeAccount (home, text);

    CloudStore store;
    EXPECT_NE (store.installId, "0123456789abcdef");
    // The oversized file has been replaced by a small one holding the fresh id.
    EXPECT_LT (home.appData().getChildFile ("account.json").getSize(), 1000);
}

TEST (Persistence, DownloadListEntriesAreFiltered)
{
    TempHome home;
    ASSERT_TRUE (storefiles::writeAtomically (home.appData().getChildFile ("downloads.json"), R"({
        "version": 1,
        "files": {
            "123": "/lib/a.wav",
            "m123": "~/b.wav",
            "999999999999": "/lib/c.wav",
            "m0123": "/lib/d.wav",
            "1234567890123": "/lib/e.wav",
            "m": "/lib/f.wav",
            "7": "C:\\x",
            "8": "relative/x.wav",
            "9": 42,
            "../1": "/lib/g.wav"
        }
    })"));

    CloudStore store;
    // The list is read on its own thread, so the test waits for downloadsKnown before looking.
    ASSERT_TRUE (pumpUntil ([&] { return store.downloadsKnown(); })); // read on the list's own thread
    std::vector<juce::String> ids;
    for (const auto& [id, file] : store.downloads)
        ids.push_back (id);

    // Only these three survive: 13 digits, an "m" id with a leading zero, a bare "m", a drive
    // letter, a relative path, a number value and "../1" are all dropped.
    EXPECT_EQ (ids, (std::vector<juce::String> { "123", "999999999999", "m123" }));
    EXPECT_EQ (store.downloads["m123"], home.home().getChildFile ("b.wav"));
}

TEST (Persistence, CorruptOrForeignDownloadListChangesNothing)
{
    // Each text lacks a "files" object, so a reload must leave the entry set just before it in
    // place.
    for (const juce::String text : { "[]", "{\"files\":[\"1\"]}", "{\"files\":\"x\"}", "{{{", "null" })
    {
        TempHome home;
        ASSERT_TRUE (storefiles::writeAtomically (home.appData().getChildFile ("downloads.json"), text));
        CloudStore store;
        store.downloads["5"] = juce::File ("/kept.wav");
        store.reloadDownloads();
        EXPECT_EQ (store.downloads.size(), 1u) << text;
    }
}

TEST (Persistence, SetLibraryFolder)
{
    TempHome home;
    CloudStore store;
    const auto chosen = home.home().getChildFile ("Music/Samples");

    EXPECT_FALSE (store.setLibraryFolder (juce::File()));
    EXPECT_TRUE (store.setLibraryFolder (chosen));
    // setLibraryFolder creates the chosen folder itself.
    EXPECT_TRUE (chosen.isDirectory());
    EXPECT_EQ (chosen.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0); // probe removed
    EXPECT_EQ (readAccount (home).getProperty ("libraryFolder", {}).toString(), chosen.getFullPathName());

    // Choosing the default stores no key, and the default is still what is used.
    EXPECT_TRUE (store.setLibraryFolder (store.getDefaultLibraryFolder()));
    EXPECT_FALSE (readAccount (home).hasProperty ("libraryFolder"));
    EXPECT_EQ (store.getLibraryFolder(), store.getDefaultLibraryFolder());

    // Linux file names are case-sensitive: "library" beside "Library" is another folder.
    const auto otherCase = store.getDefaultLibraryFolder().getSiblingFile ("library");
    EXPECT_TRUE (store.setLibraryFolder (otherCase));
    EXPECT_EQ (store.getLibraryFolder(), otherCase);
    EXPECT_EQ (readAccount (home).getProperty ("libraryFolder", {}).toString(), otherCase.getFullPathName());
    EXPECT_TRUE (store.setLibraryFolder (store.getDefaultLibraryFolder()));

    // A folder below a file cannot be made.
    home.home().getChildFile ("plain").replaceWithText ("x");
    // A folder cannot be created below a regular file, so the call fails and the setting keeps the
    // default.
    EXPECT_FALSE (store.setLibraryFolder (home.home().getChildFile ("plain/sub")));
    EXPECT_EQ (store.getLibraryFolder(), store.getDefaultLibraryFolder());

    // A folder that takes no writes (a file-size limit of 0 works even for root): false,
    // no test file left, the setting unchanged.
    const auto full = home.home().getChildFile ("full");
    full.createDirectory();
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    // With the file-size limit at 0, every write into the folder fails, even for root.
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &none), 0);
    const auto accepted = store.setLibraryFolder (full);
    // The old limit is restored right after the call, before the checks, so the test's own later
    // writes work.
    setrlimit (RLIMIT_FSIZE, &old);
    EXPECT_FALSE (accepted);
    EXPECT_EQ (full.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_EQ (store.getLibraryFolder(), store.getDefaultLibraryFolder());

    const auto locked = home.home().getChildFile ("locked");
    locked.createDirectory();
    chmod (locked.getFullPathName().toRawUTF8(), 0555);
    // The checks run only where the 0555 mode actually blocks writes.
    if (access (locked.getFullPathName().toRawUTF8(), W_OK) != 0) // root ignores the mode
    {
        EXPECT_FALSE (store.setLibraryFolder (locked));
        EXPECT_EQ (locked.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        EXPECT_EQ (store.getLibraryFolder(), store.getDefaultLibraryFolder());
    }
    // Write permission is given back once the checks are done.
    chmod (locked.getFullPathName().toRawUTF8(), 0755);
}

//==============================================================================
// The delayed, merging save, driven by real downloads from the loopback server.

TEST (Persistence, DelayedSaveWritesOnceAndMergesWithTheFile)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    const auto list = home.appData().getChildFile ("downloads.json");

    // t0 is taken before the first request, so the wait below places the second download about a
    // second after it.
    const auto t0 = juce::Time::getMillisecondCounter();
    s.store->requestDownload ("1", server.url ("/bytes/100"), "P", "one.wav", {});
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("1"); }));
    const auto firstDone = juce::Time::getMillisecondCounter();

    // Another process adds an entry and claims id 2 meanwhile.
    ASSERT_TRUE (storefiles::writeAtomically (list, R"({"files":{"77":"/other/77.wav","2":"/other/2.wav"}})"));

    // Waits until one second after t0, so the second download finishes while the first one's save
    // is still pending.
    pumpUntil ([&] { return juce::Time::getMillisecondCounter() - t0 > 1000; });
    s.store->requestDownload ("2", server.url ("/bytes/100"), "P", "two.wav", {});
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("2"); }));
    // The second finish does not save at once; it joins the pending save.
    EXPECT_TRUE (s.store->savePending);

    ASSERT_TRUE (pumpUntil ([&] { return ! s.store->savePending; }, 5000));
    const auto savedAt = juce::Time::getMillisecondCounter();
    // The save lands 1.4 to 2.5 seconds after the first download finished, although the second one
    // finished later.
    EXPECT_GE (savedAt - firstDone, 1400u);
    EXPECT_LE (savedAt - firstDone, 2500u); // slack for a loaded machine

    const auto files = storefiles::readJsonFile (list).getProperty ("files", {});
    // The other process's entry survives, so the save reads the file and merges with it before
    // writing.
    EXPECT_EQ (files.getProperty ("77", {}).toString(), "/other/77.wav");
    EXPECT_EQ (files.getProperty ("1", {}).toString(), s.store->findDownloadedFile ("1").getFullPathName());
    EXPECT_EQ (files.getProperty ("2", {}).toString(), s.store->findDownloadedFile ("2").getFullPathName()); // ours wins

    // One write only: nothing else is pending.
    const auto written = list.getLastModificationTime();
    // 1700 ms is past the save delay measured above; an unchanged modification time shows no
    // second write.
    pumpFor (1700);
    EXPECT_EQ (list.getLastModificationTime(), written);
}

// The page reads the download list (a reload from the file) while a download that
// just finished waits for its delayed save: the reload must not take it back, also
// when the file still holds an older record of the same sound.
TEST (Persistence, ReloadDuringTheDelayedSaveKeepsFinishedDownloads)
{
    TempHome home;
    LoopbackServer server;
    const auto list = home.appData().getChildFile ("downloads.json");
    // The file holds an older record of sound 4 at another path.
    ASSERT_TRUE (storefiles::writeAtomically (list, R"({"files":{"4":"/gone/4.wav"}})"));
    StoreWithRecorder s;

    for (const auto* id : { "4", "5" })
    {
        s.store->requestDownload (id, server.url ("/bytes/100"), "P", juce::String (id) + ".wav", {});
        ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished (id); }));
    }
    ASSERT_TRUE (s.store->savePending);

    // The reload comes while the save is pending; the finished downloads must win over the file's
    // older records.
    s.store->reloadDownloads();
    for (const auto* id : { "4", "5" })
        EXPECT_EQ (s.store->findDownloadedFile (id), s.store->getLibraryFolder().getChildFile ("P/" + juce::String (id) + ".wav")) << id;
    EXPECT_EQ (s.store->getDownloadedIds(), juce::StringArray ({ "4", "5" }));

    ASSERT_TRUE (pumpUntil ([&] { return ! s.store->savePending; }, 5000));
    // Once the save runs, the file holds the new path for sound 4.
    EXPECT_EQ (storefiles::readJsonFile (list)["files"]["4"].toString(), s.store->findDownloadedFile ("4").getFullPathName());
}

TEST (Persistence, DestructionWritesAPendingSaveAtOnce)
{
    TempHome home;
    LoopbackServer server;
    const auto list = home.appData().getChildFile ("downloads.json");
    {
        StoreWithRecorder s;
        s.store->requestDownload ("3", server.url ("/bytes/10"), "P", "three.wav", {});
        ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("3"); }));
        // The save is still waiting for its delay; leaving the scope destroys the store, which
        // writes it.
        EXPECT_FALSE (list.exists());
    }
    EXPECT_TRUE (storefiles::readJsonFile (list).getProperty ("files", {}).hasProperty ("3"));

    // The timer of the dead store finds nothing to do.
    list.deleteFile();
    // Pumping past the save delay shows that no timer writes the list again after the store is
    // gone.
    pumpFor (1800);
    EXPECT_FALSE (list.exists());
}

// A first start in several processes at once (a host's plug-in scanner beside the
// real instance): one install identity for all of them.
int identityChildMain (const juce::String& home, const juce::String& n)
{
    // HOME is set before any store exists, so the child's files land under the parent's temporary
    // home.
    setenv ("HOME", home.toRawUTF8(), 1);
    const juce::File folder (home);
    folder.getChildFile ("ready-" + n).create();

    // Every child spins here until "go" exists, so all six construct their stores nearly together.
    while (! folder.getChildFile ("go").exists())
        juce::Thread::yield();

    CloudStore store;
    // Exit code 0 means the identity was written for the parent to compare.
    return folder.getChildFile ("identity-" + n).replaceWithText (store.installId) ? 0 : 1;
}

TEST (Persistence, FirstStartsAtOnceAgreeOnOneInstallIdentity)
{
    constexpr int processes = 6;

    // Three rounds, each with a fresh home, repeat the race.
    for (int round = 0; round < 3; ++round)
    {
        TempHome home;
        const auto h = home.home();
        std::vector<int> children;

        for (int i = 0; i < processes; ++i)
            children.push_back (spawnSelf ({ "--identity-child", h.getFullPathName(), juce::String (i) }));

        ASSERT_TRUE (pumpUntil ([&]
        {
            for (int i = 0; i < processes; ++i)
                if (! h.getChildFile ("ready-" + juce::String (i)).exists())
                    return false;
            return true;
        }, 30000));
        // "go" is created only after all six children are ready.
        h.getChildFile ("go").create();

        for (const auto pid : children)
            EXPECT_EQ (waitExit (pid), 0);

        const auto written = readAccount (home).getProperty ("deviceId", {}).toString();
        EXPECT_TRUE (isDashedV4Uuid (written));
        for (int i = 0; i < processes; ++i)
            EXPECT_EQ (h.getChildFile ("identity-" + juce::String (i)).loadFileAsString(), written) << "round " << round << ", process " << i;
    }
}

// Two processes with a store each, both started before either saves: the later save
// must keep the earlier one's entry.
int storeChildMain (int argc, char** argv)
{
    // Identity children are handled first; any other call needs at least four arguments.
    if (argc >= 4 && juce::String (argv[1]) == "--identity-child")
        return identityChildMain (argv[2], argv[3]);

    // 2 marks missing arguments, apart from 1 for a failed download or save.
    if (argc < 5)
        return 2;

    const juce::String home (argv[2]), id (argv[3]), url (argv[4]);
    setenv ("HOME", home.toRawUTF8(), 1);
    // Marker files are named "<what>-<id>", e.g. "ready-11" and "go-11".
    const auto signal = [&] (const juce::String& what) { return juce::File (home).getChildFile (what + "-" + id); };

    int result = 1;
    {
        // The store is constructed before "ready" is signalled, so both processes have loaded the
        // list before either one saves.
        StoreWithRecorder s;
        signal ("ready").create();
        if (pumpUntil ([&] { return signal ("go").exists(); }, 30000))
        {
            s.store->requestDownload (id, url, "P", id + ".wav", {});
            // Success needs a finished download with final status "done" and its save completed
            // within 5 seconds.
            if (pumpUntil ([&] { return s.recorder.finished (id); }) && s.recorder.finalStatus (id) == "done"
                && pumpUntil ([&] { return ! s.store->savePending; }, 5000))
                result = 0;
        }
    }
    return result;
}

TEST (Persistence, TwoProcessesMergeTheDownloadList)
{
    TempHome home;
    LoopbackServer server;
    const auto h = home.home();

    const auto a = spawnSelf ({ "--store-child", h.getFullPathName(), "11", server.url ("/bytes/50") });
    const auto b = spawnSelf ({ "--store-child", h.getFullPathName(), "22", server.url ("/bytes/50") });
    ASSERT_TRUE (a > 0 && b > 0);
    ASSERT_TRUE (pumpUntil ([&] { return h.getChildFile ("ready-11").exists() && h.getChildFile ("ready-22").exists(); }, 30000));

    // Child 11 must exit, its save written, before child 22 starts, so 22's save comes second and
    // must merge in 11's entry.
    h.getChildFile ("go-11").create();
    EXPECT_EQ (waitExit (a), 0);
    h.getChildFile ("go-22").create();
    EXPECT_EQ (waitExit (b), 0);

    const auto files = storefiles::readJsonFile (home.appData().getChildFile ("downloads.json")).getProperty ("files", {});
    EXPECT_TRUE (files.hasProperty ("11"));
    EXPECT_TRUE (files.hasProperty ("22"));
}
