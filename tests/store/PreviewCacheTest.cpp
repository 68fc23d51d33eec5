#include "TestSupport.h"

#include "store/StoreFiles.h"

#include <tallowmere/StoreSettings.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tallowmere;
using namespace storetest;

TEST (PreviewCache, FetchScramblesIntoTheCacheAndReadsBack)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    auto& store = *s.store;

    const auto file = store.previewFileFor ("42");
    EXPECT_EQ (file, home.appData().getChildFile ("PreviewCache/42.twp"));
    EXPECT_EQ (store.previewKeyFor ("42"), storefiles::fnv1a (store.installId + "|42" + juce::String (tallowmere::storeSettings::previewKeyTag)));

    store.requestPreview ("42", server.url ("/bytes/100003"));
    store.requestPreview ("42", server.url ("/bytes/100003")); // in flight: no new job, no event
    EXPECT_EQ (store.openPlayable ("42"), nullptr);           // never read while in flight
    ASSERT_TRUE (pumpUntil ([&] { return ! s.recorder.previews.empty(); }));
    EXPECT_EQ (s.recorder.previews, (std::vector<std::pair<juce::String, bool>> { { "42", true } }));
    EXPECT_TRUE (store.previewsInFlight.empty());

    const auto plain = patternBytes (100003);
    juce::MemoryBlock onDisk;
    file.loadFileAsData (onDisk);
    auto expected = plain;
    storefiles::Scrambler (store.previewKeyFor ("42")).apply (expected.getData(), expected.getSize());
    EXPECT_EQ (onDisk, expected);

    // Two reads give the same bytes and leave the file as it was, but for its time.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (5);
    file.setLastModificationTime (old);
    for (int i = 0; i < 2; ++i)
    {
        auto stream = store.openPlayable ("42");
        ASSERT_NE (stream, nullptr);
        juce::MemoryBlock bytes;
        stream->readIntoMemoryBlock (bytes);
        EXPECT_EQ (bytes, plain);
    }
    juce::MemoryBlock after;
    file.loadFileAsData (after);
    EXPECT_EQ (after, expected);
    EXPECT_GT (file.getLastModificationTime(), old + juce::RelativeTime::hours (4));

    // A failed fetch leaves no file and says so.
    store.requestPreview ("43", server.url ("/status/404"));
    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.previews.size() == 2; }));
    EXPECT_EQ (s.recorder.previews[1], std::make_pair (juce::String ("43"), false));
    EXPECT_FALSE (store.previewFileFor ("43").exists());
    EXPECT_EQ (partFileOf (store.previewFileFor ("43")), juce::File());
}

TEST (PreviewCache, UnusableCacheFilesAreRefused)
{
    TempHome home;
    CloudStore store;
    const auto file = store.previewFileFor ("7");
    file.getParentDirectory().createDirectory();

    file.replaceWithText ({});
    EXPECT_EQ (store.openPlayable ("7"), nullptr); // empty

    // One byte over 64 MiB, without writing it all.
    {
        const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_EQ (ftruncate (fd, storefiles::maxPreviewFileBytes + 1), 0);
        close (fd);
    }
    EXPECT_EQ (store.openPlayable ("7"), nullptr);

    file.deleteFile();
    file.createDirectory();
    EXPECT_EQ (store.openPlayable ("7"), nullptr); // a folder
}

TEST (PreviewCache, NewRequestsDisplaceOnlyWaitingFetches)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    auto& store = *s.store;

    // Each must have started before the next comes, or the next would displace it.
    for (const auto* id : { "1", "2", "3" })
    {
        store.requestPreview (id, server.url ("/slow/20000/3000"));
        ASSERT_TRUE (pumpUntil ([&] { return partFileOf (store.previewFileFor (id)).exists(); }));
    }

    store.requestPreview ("4", server.url ("/bytes/10"));
    EXPECT_TRUE (s.recorder.previews.empty());
    store.requestPreview ("5", server.url ("/bytes/10"));
    EXPECT_EQ (s.recorder.previews, (std::vector<std::pair<juce::String, bool>> { { "4", false } }));
    EXPECT_EQ (store.previewsInFlight, (std::set<juce::String, CloudStore::IdLess> { "1", "2", "3", "5" }));

    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.previews.size() == 5; }));
    for (size_t i = 1; i < 5; ++i)
        EXPECT_TRUE (s.recorder.previews[i].second) << s.recorder.previews[i].first;
    EXPECT_FALSE (store.previewFileFor ("4").exists());
}

// Three slow previews of one window hold the three preview workers, so further
// requests wait in the queue where a later one may displace them.
bool occupyEveryPreviewWorker (CloudStore& store, LoopbackServer& server, const void* window)
{
    for (const auto* id : { "1", "2", "3" })
    {
        store.requestPreview (id, server.url ("/slow/20000/2000"), window);
        if (! pumpUntil ([&] { return partFileOf (store.previewFileFor (id)).exists(); }))
            return false;
    }
    return true;
}

// Two windows share the store: one window's new request displaces only its own
// waiting preview, never the one the other window waits for.
TEST (PreviewCache, AWindowDisplacesOnlyItsOwnWaitingPreviews)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    auto& store = *s.store;
    const int windowA = 0, windowB = 0;

    ASSERT_TRUE (occupyEveryPreviewWorker (store, server, &windowA));

    store.requestPreview ("4", server.url ("/bytes/10"), &windowA);
    store.requestPreview ("5", server.url ("/bytes/10"), &windowB);
    EXPECT_TRUE (s.recorder.previews.empty());
    store.requestPreview ("6", server.url ("/bytes/10"), &windowA);
    EXPECT_EQ (s.recorder.previews, (std::vector<std::pair<juce::String, bool>> { { "4", false } }));

    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.previews.size() == 6; }));
    for (size_t i = 1; i < 6; ++i)
        EXPECT_TRUE (s.recorder.previews[i].second) << s.recorder.previews[i].first;
}

// Two windows wait for the same sound: a later request of either one never drops the
// fetch the other still waits for; it goes only once nobody waits for it.
TEST (PreviewCache, APreviewTwoWindowsWaitForIsNeverDroppedForOne)
{
    TempHome home;
    LoopbackServer server;
    StoreWithRecorder s;
    auto& store = *s.store;
    const int windowA = 0, windowB = 0;

    ASSERT_TRUE (occupyEveryPreviewWorker (store, server, &windowA));

    store.requestPreview ("4", server.url ("/bytes/10"), &windowA);
    store.requestPreview ("4", server.url ("/bytes/10"), &windowB);
    store.requestPreview ("5", server.url ("/bytes/10"), &windowA); // A moves on; B still waits for 4
    store.requestPreview ("6", server.url ("/bytes/10"), &windowA);
    EXPECT_EQ (s.recorder.previews, (std::vector<std::pair<juce::String, bool>> { { "5", false } }));
    store.requestPreview ("7", server.url ("/bytes/10"), &windowB); // now nobody waits for 4
    EXPECT_EQ (s.recorder.previews, (std::vector<std::pair<juce::String, bool>> { { "5", false }, { "4", false } }));

    ASSERT_TRUE (pumpUntil ([&] { return s.recorder.previews.size() == 7; }));
    for (size_t i = 2; i < 7; ++i)
        EXPECT_TRUE (s.recorder.previews[i].second) << s.recorder.previews[i].first;
    EXPECT_TRUE (store.previewWaiters.empty());
}

namespace
{
void makeFile (const juce::File& f, juce::int64 size, juce::int64 ageMs)
{
    const int fd = open (f.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, size), 0); // sparse: sizes count, the disk is spared
    close (fd);
    f.setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - ageMs));
}

void runPrune()
{
    CloudStore::PruneJob job;
    job.runJob();
}

juce::int64 totalSize (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& item : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        total += item.getFileSize();
    return total;
}
} // namespace

TEST (PreviewCache, PruneDeletesLeastRecentlyUsedDownTo768MiB)
{
    TempHome home;
    const auto cache = home.appData().getChildFile ("PreviewCache");
    cache.createDirectory();

    // 1.2 GiB in 100 files, file i last used i minutes ago.
    const juce::int64 each = (juce::int64) (1.2 * 1073741824.0) / 100;
    for (int i = 0; i < 100; ++i)
        makeFile (cache.getChildFile (juce::String (i + 1) + ".twp"), each, (juce::int64) i * 60000);

    runPrune();
    const auto total = totalSize (cache);
    EXPECT_LE (total, 805306368);
    EXPECT_GT (total, 805306368 - each);
    // The survivors are exactly the most recently used ones.
    const int kept = (int) (total / each);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (cache.getChildFile (juce::String (i + 1) + ".twp").exists(), i < kept) << i;
}

TEST (PreviewCache, PruneKeepsExactly1GiBAndSortsOutStrayFiles)
{
    TempHome home;
    const auto cache = home.appData().getChildFile ("PreviewCache");
    cache.createDirectory();

    makeFile (cache.getChildFile ("1.twp"), 1073741824 - 1000, 0);
    makeFile (cache.getChildFile (".DS_Store"), 1000, 0); // counts towards the total
    makeFile (cache.getChildFile ("old.twp.part"), 10, 2 * 3600000);
    makeFile (cache.getChildFile ("new.twp.part"), 10, 10 * 60000);
    makeFile (cache.getChildFile ("x.wav"), 10, 0);
    makeFile (cache.getChildFile ("Y.WAV"), 10, 0);

    runPrune();
    EXPECT_TRUE (cache.getChildFile ("1.twp").exists());
    EXPECT_TRUE (cache.getChildFile (".DS_Store").exists());
    EXPECT_FALSE (cache.getChildFile ("old.twp.part").exists());
    EXPECT_TRUE (cache.getChildFile ("new.twp.part").exists());
    EXPECT_FALSE (cache.getChildFile ("x.wav").exists());
    EXPECT_FALSE (cache.getChildFile ("Y.WAV").exists());

    // Over the limit the oldest goes first, hidden files included, until 768 MiB remain.
    makeFile (cache.getChildFile ("1.twp"), 700 << 20, 0);
    makeFile (cache.getChildFile (".DS_Store"), 400 << 20, 3600000);
    runPrune();
    EXPECT_FALSE (cache.getChildFile (".DS_Store").exists());
    EXPECT_TRUE (cache.getChildFile ("1.twp").exists());
}
