/*
 * Exercises the store's download queue end to end against a loopback HTTP server inside a
 * temporary home. It covers where files land in the library, how hostile names stay confined,
 * duplicate, failed and deleted downloads, cancelling waiting jobs, teardown while fetches hang,
 * and which stream openPlayable picks. Most tests build TempHome, LoopbackServer and
 * StoreWithRecorder, start requests, then pump the message loop until the recorder holds a final
 * event for the id. Assertions then read the recorder's events and the store's maps;
 * expectWellOrdered checks the event order shared by most of them.
 */
#include "TestSupport.h"

using namespace tallowmere;
using namespace storetest;

namespace
{
// "progress" 0.0 first, then fractions, then exactly one final event, nothing after it.
void expectWellOrdered (const std::vector<Recorded>& events, const juce::String& final)
{
    // The ASSERT returns from this helper before front() or back() could read an empty vector.
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front().event.status, "progress");
    EXPECT_EQ (events.front().event.progress, 0.0);
    EXPECT_EQ (events.back().event.status, final) << events.back().event.message;
    // Only the events strictly between the first and the last are checked; with one or two events
    // the loop body never runs.
    for (size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_EQ (events[i].event.status, "progress");
}
} // namespace

TEST (DownloadQueue, LibraryLayoutFromCatalogNames)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    const auto lib = s.store->getLibraryFolder();
    // 126 characters of stem plus ".wav" make 130; case 9 expects the stem cut to 116, giving a
    // 120-character name, the same limit the hostile-name test checks.
    const juce::String name130 = juce::String::repeatedString ("k", 126) + ".wav";

    // Ids 1 to 3 share a name and get (2) and (3) suffixes. An empty or all-dot pack becomes
    // Unsorted. Backslashes, ".." and doubled slashes in the folder collapse, so "a\..\b//c"
    // becomes a/b/c with the ".." dropped rather than resolved. Ten folder levels are cut to
    // eight, and an empty file name becomes the id plus ".wav".
    const struct
    {
        const char* id;
        juce::String pack, folder, file;
        juce::String expected; // relative to the library folder
    } cases[] = {
        { "1", "Drums", "", "Kick.wav", "Drums/Kick.wav" },
        { "2", "Drums", "", "Kick.wav", "Drums/Kick(2).wav" },
        { "3", "Drums", "", "Kick.wav", "Drums/Kick(3).wav" },
        { "4", "", "", "a.wav", "Unsorted/a.wav" },
        { "5", "...", "", "b.wav", "Unsorted/b.wav" },
        { "6", "P", "a\\..\\b//c", "x.wav", "P/a/b/c/x.wav" },
        { "7", "P", "1/2/3/4/5/6/7/8/9/10", "x.wav", "P/1/2/3/4/5/6/7/8/x.wav" },
        { "8", "P", "", "", "P/8.wav" },
        { "9", "P", "", name130, "P/" + name130.substring (0, 116) + ".wav" },
    };

    // Each case waits for its final event before the next starts, so the suffix cases see the
    // earlier files already on disk.
    for (const auto& c : cases)
    {
        s.store->requestDownload (c.id, server.url ("/bytes/64"), c.pack, c.file, c.folder);
        ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished (c.id); })) << c.id;
        EXPECT_EQ (s.store->findDownloadedFile (c.id), lib.getChildFile (c.expected)) << c.id;
        expectWellOrdered (s.recorder.eventsFor (c.id), "done");
    }
    // 64 bytes shows that case 1's Kick.wav was not overwritten by cases 2 and 3.
    EXPECT_EQ (lib.getChildFile ("Drums/Kick.wav").getSize(), 64); // earlier files left alone
}

TEST (DownloadQueue, HostileNamesStayInsideThePackFolder)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    const auto lib = s.store->getLibraryFolder();
    const auto nul = juce::String ("a") + juce::String::charToString (0) + "b";
    // 3334 repetitions make a 10002-character name made only of parent steps.
    const auto huge = juce::String::repeatedString ("../", 3334);
    const auto unicode = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xae\xd0\x9a\xd0\xb8\xd0\xba \xf0\x9f\xa5\x81"));

    const juce::String names[] = { "..", "../../..", "/etc/passwd", "..\\..\\evil", "~", "~/x", nul, huge,
                                   juce::String::repeatedString ("x", 10000), unicode, " / ", "./.", "\\\\server\\share" };
    // Each pack is tried with four of the names as file, giving ids 101 to 152.
    int id = 100;

    for (const auto& pack : names)
        for (const auto& file : { names[0], names[2], names[7], names[9] })
        {
            const auto sampleId = juce::String (++id);
            // The folder argument joins pack and file, so hostile parts also reach the folder
            // path.
            s.store->requestDownload (sampleId, server.url ("/bytes/8"), pack, file, pack + "/" + file);
            ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished (sampleId); }));
            ASSERT_EQ (s.recorder.finalStatus (sampleId), "done") << s.recorder.finalMessage (sampleId);

            const auto got = s.store->findDownloadedFile (sampleId);
            EXPECT_TRUE (got.isAChildOf (lib)) << got.getFullPathName();
            // This also requires a "/" right after the library path, so a sibling folder whose
            // name only starts with the library's name would fail.
            EXPECT_TRUE (got.getFullPathName().startsWith (lib.getFullPathName() + "/")) << got.getFullPathName();
            EXPECT_FALSE (got.getFullPathName().contains ("/../")) << got.getFullPathName();
            // 120 matches the length cut that the layout test's case 9 expects.
            EXPECT_LE (got.getFileName().length(), 120);
        }

    // Everything the downloads wrote is below the library folder: the home holds
    // only the app data folder and Documents.
    for (const auto& item : juce::RangedDirectoryIterator (home.home(), false, "*", juce::File::findFilesAndDirectories))
        EXPECT_TRUE (item.getFile().getFileName() == "Documents" || item.getFile().getFileName() == ".config")
            << item.getFile().getFullPathName();
}

TEST (DownloadQueue, DoneFailedDuplicateAndDeletedFiles)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;

    // Twice before it finishes: one job, the second call sends nothing.
    s.store->requestDownload ("1", server.url ("/slow/2000/300"), "P", "a.wav", {});
    s.store->requestDownload ("1", server.url ("/slow/2000/300"), "P", "a.wav", {});
    // The single event is the first call's initial progress 0.0, recorded before any pumping; the
    // repeated call added nothing.
    EXPECT_EQ (s.recorder.eventsFor ("1").size(), 1u);
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("1"); }));
    expectWellOrdered (s.recorder.eventsFor ("1"), "done");
    // No a(2).wav next to the file means the repeated request never started a second file.
    EXPECT_FALSE (s.store->findDownloadedFile ("1").getSiblingFile ("a(2).wav").exists());

    // Already downloaded: one "done" with 1.0 and nothing else.
    s.recorder.downloads.clear();
    // No pumping follows, so the "done" event must be sent during this call, and no job is queued.
    s.store->requestDownload ("1", server.url ("/bytes/10"), "P", "a.wav", {});
    ASSERT_EQ (s.recorder.downloads.size(), 1u);
    EXPECT_EQ (s.recorder.downloads[0].event.status, "done");
    EXPECT_EQ (s.recorder.downloads[0].event.progress, 1.0);
    EXPECT_TRUE (s.store->downloadsInFlight.empty());

    // A failure carries the fetch's message and leaves the id requestable.
    s.store->requestDownload ("2", server.url ("/status/403"), "P", "b.wav", {});
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("2"); }));
    expectWellOrdered (s.recorder.eventsFor ("2"), "error");
    EXPECT_EQ (s.recorder.finalMessage ("2"), "The download link expired. Please try again.");
    // A failed job reports progress 0.0 on its error event, not the last fraction reached.
    EXPECT_EQ (s.recorder.eventsFor ("2").back().event.progress, 0.0);
    EXPECT_EQ (s.store->findDownloadedFile ("2"), juce::File());

    // The user deleted the file: not downloaded any more, and downloadable again.
    EXPECT_EQ (s.store->getDownloadedIds(), juce::StringArray ("1"));
    ASSERT_TRUE (s.store->findDownloadedFile ("1").deleteFile());
    EXPECT_TRUE (s.store->getDownloadedIds().isEmpty());
    EXPECT_EQ (s.store->findDownloadedFile ("1"), juce::File());
    // getDownloadedIds and findDownloadedFile check the disk, so the record for "1" can outlive
    // its file.
    EXPECT_EQ (s.store->downloads.count ("1"), 1u); // the stale entry stays
    s.recorder.downloads.clear();
    s.store->requestDownload ("1", server.url ("/bytes/10"), "P", "a.wav", {});
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("1"); }));
    expectWellOrdered (s.recorder.eventsFor ("1"), "done");
    EXPECT_EQ (s.store->findDownloadedFile ("1").getSize(), 10);
}

TEST (DownloadQueue, CancelTakesOnlyWaitingDownloads)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;

    // 600000 bytes over 2 seconds each keeps the first jobs running while the cancel happens.
    for (const auto* id : { "1", "2", "3", "4", "5" })
        s.store->requestDownload (id, server.url ("/slow/600000/2000"), "P", juce::String (id) + ".wav", {});

    // A progress report means a job is running (reads come in 64 KiB pieces).
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.eventsFor ("3").size() > 1; }));
    // The test expects three jobs running at once, so ids 4 and 5 are the only waiting ones and
    // the only ones cancelled.
    EXPECT_EQ (s.store->cancelQueuedDownloads(), 2);
    EXPECT_EQ (s.store->downloadsInFlight.size(), 3u);

    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("1") && s.recorder.finished ("2") && s.recorder.finished ("3"); }));
    for (const auto* id : { "1", "2", "3" })
        expectWellOrdered (s.recorder.eventsFor (id), "done");
    for (const auto* id : { "4", "5" })
    {
        const auto events = s.recorder.eventsFor (id);
        // A waiting job has exactly its initial progress 0.0 and then "cancelled".
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[1].event.status, "cancelled");
        EXPECT_EQ (events[1].event.progress, 0.0);
    }
    // Nothing is left waiting, so a second cancel removes none.
    EXPECT_EQ (s.store->cancelQueuedDownloads(), 0);
}

TEST (DownloadQueue, DestroyingTheStoreStopsRunningFetches)
{
    TempHome home;
    LoopbackServer server;
    juce::File part;
    // The counter starts before the store exists; 5,000,000 bytes over 20 seconds cannot finish
    // within the 8-second bound, so the destructor must stop the fetch.
    const auto t0 = juce::Time::getMillisecondCounter();
    {
        StoreWithRecorder s;
        s.store->requestDownload ("1", server.url ("/slow/5000000/20000"), "P", "a.wav", {});
        // The part file existing shows the fetch is already writing its body when the store goes.
        ASSERT_TRUE (pumpUntil ([&] { return (part = partFileOf (s.store->getLibraryFolder().getChildFile ("P/a.wav"))).exists(); }));
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 8000u);
    // Teardown removes the half-written part file.
    EXPECT_FALSE (part.exists());
    pumpFor (100); // the posted outcome finds no store
}

TEST (DownloadQueue, OpenPlayablePrefersTheDownloadThenThePreview)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;

    // With neither a download nor a preview there is nothing to open.
    EXPECT_EQ (s.store->openPlayable ("0"), nullptr);
    EXPECT_EQ (s.store->openPlayable ("5"), nullptr);

    s.store->requestPreview ("5", server.url ("/bytes/3000"));
    ASSERT_TRUE (pumpUntil ([&] { return ! s.recorder.previews.empty(); }));
    s.store->requestDownload ("5", server.url ("/bytes/100"), "P", "a.wav", {});
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished ("5"); }));

    auto stream = s.store->openPlayable ("5");
    ASSERT_NE (stream, nullptr);
    // 100 bytes is the download; the preview was 3000 bytes, so the download wins.
    EXPECT_EQ (stream->getTotalLength(), 100);

    s.store->findDownloadedFile ("5").deleteFile();
    stream = s.store->openPlayable ("5");
    ASSERT_NE (stream, nullptr);
    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);
    // After the download is deleted, the cached preview is served, byte for byte what the server
    // sent.
    EXPECT_EQ (bytes, patternBytes (3000));
}

// Samples whose names come out the same (the same name, names equal after cleaning or
// after the length cut) never share a file: not while both are in flight, and not
// after the first one's file was moved away (its record still owns the name).
TEST (DownloadQueue, TwoDownloadsNeverShareAFile)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    // 118 characters plus "-a" or "-b" give 120-character stems, which the cut to 116 makes equal.
    const auto stem = juce::String::repeatedString ("k", 118);
    const struct
    {
        juce::String first, second;
    } names[] = { { "Kick.wav", "Kick.wav" }, { "Kick?.wav", "Kick.wav" }, { stem + "-a.wav", stem + "-b.wav" } };

    int next = 1;
    for (const auto& n : names)
    {
        // true requests the second sample while the slow first is still in flight; false waits,
        // then moves the first file out of the library.
        for (const bool together : { true, false })
        {
            const auto pack = "P" + juce::String (next);
            // Each round uses two fresh ids and its own pack, so rounds never collide with one
            // another.
            const auto a = juce::String (next++), b = juce::String (next++);
            s.store->requestDownload (a, server.url ("/slow/1111/400"), pack, n.first, {});

            if (! together)
            {
                ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished (a); }));
                s.store->findDownloadedFile (a).moveFileTo (home.home().getChildFile ("moved-" + a));
            }

            s.store->requestDownload (b, server.url ("/bytes/2222"), pack, n.second, {});
            ASSERT_TRUE (pumpUntil ([&] { return s.recorder.finished (a) && s.recorder.finished (b); }));
            EXPECT_EQ (s.recorder.finalStatus (a), "done") << n.second << together;
            EXPECT_EQ (s.recorder.finalStatus (b), "done") << n.second << together;

            const auto fileB = s.store->findDownloadedFile (b);
            EXPECT_EQ (fileB.getSize(), 2222) << n.second << together;
            // b must not take the path recorded for a, even when a's file has been moved away.
            EXPECT_NE (s.store->downloads[a], fileB) << n.second << together;

            if (together)
                EXPECT_EQ (s.store->findDownloadedFile (a).getSize(), 1111) << n.second;
            else
                EXPECT_EQ (s.store->findDownloadedFile (a), juce::File()) << n.second; // moved: not another sound
        }
    }
}

// Destroying the last store while fetches hang: a download stalled in its body, one
// whose connect is never answered and a stalled preview.
TEST (DownloadQueue, LastStoreGoesWithin100MsWhateverTheNetworkDoes)
{
    TempHome home;
    LoopbackServer server;
    // HangingPort never answers the connect, so that fetch stays in its connect step.
    HangingPort hanging;
    juce::File library;
    double destroyMs = 0;

    // Captured stderr is searched afterwards for the forced-kill text, so every fetch thread must
    // end by itself.
    const auto errors = stderrWhile ([&]
    {
        auto store = std::make_unique<CloudStore>();
        library = store->getLibraryFolder();
        store->requestDownload ("1", server.url ("/stall/300000"), "P", "stalled.wav", {});
        store->requestDownload ("2", hanging.url ("/bytes/10"), "P", "unanswered.wav", {});
        store->requestPreview ("3", server.url ("/stall/300000"));
        // Bytes in the part file put the stalled download inside its body, not its connect.
        ASSERT_TRUE (pumpUntil ([&] { return partFileOf (library.getChildFile ("P/stalled.wav")).getSize() > 0; }));
        // The extra 300 ms lets the unanswered connect and the stalled preview reach their hang as
        // well.
        pumpFor (300);

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        store.reset();
        destroyMs = juce::Time::getMillisecondCounterHiRes() - t0;
    });

    EXPECT_LT (destroyMs, 100.0); // every fetch is told at once, and each looks within 50 ms
    EXPECT_FALSE (errors.contains ("killing thread by force")) << errors;
    // The search is recursive and any file fails, part files included.
    for (const auto& item : juce::RangedDirectoryIterator (library, true, "*", juce::File::findFiles))
        ADD_FAILURE() << "left in the library: " << item.getFile().getFullPathName();
    // Preview cache files must be gone too, not only the library's.
    for (const auto& item : juce::RangedDirectoryIterator (getPreviewCacheFolder(), false, "*", juce::File::findFiles))
        ADD_FAILURE() << "left in the preview cache: " << item.getFile().getFullPathName();
    reportFigure ("store: destroying the last store with a stalled download, an unanswered connect and a stalled preview took "
                  + juce::String (destroyMs, 1) + " ms");
    pumpFor (100); // the posted outcomes find no store
}
