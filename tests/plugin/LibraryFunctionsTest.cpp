/*
 * Checks the library info, the preview cache accounting, the library folder reset and the download
 * functions through a Bridge and its CloudStore. Download calls are checked for the shape of their
 * arguments before anything else. Accepted downloads report through downloadState events, which
 * each open editor receives, as the last test shows with two of them.
 */
#include "BridgeTestSupport.h"
#include "LibraryFixture.h"

using bridgetest::Bridge;

namespace
{
// The download URL that the argument cases accept; a URL on another host is refused.
const juce::String mediaUrl = "https://media.objects.tallowmere.test/d/5.wav";
} // namespace

TEST (LibraryFunctions, InfoOfAFreshLibrary)
{
    Bridge b;
    const auto info = b.call ("getLibraryInfo");
    const auto& props = info.getDynamicObject()->getProperties();
    // The info object must hold exactly these seven keys, in this order.
    const char* keys[] = { "path", "defaultPath", "isDefault", "freeBytes", "cacheBytes", "downloaded", "queued" };
    ASSERT_EQ (props.size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);

    EXPECT_FALSE (juce::File (info["path"].toString()).exists()) << "not created just by asking";
    EXPECT_EQ (info["path"], info["defaultPath"]);
    EXPECT_TRUE ((bool) info["isDefault"]);
    // Free space comes as a 64-bit value.
    EXPECT_TRUE (info["freeBytes"].isInt64());
    EXPECT_GT ((juce::int64) info["freeBytes"], 0) << "read from the nearest existing parent";
    EXPECT_EQ ((juce::int64) info["cacheBytes"], 0);
    EXPECT_EQ ((int) info["downloaded"], 0);
    EXPECT_EQ ((int) info["queued"], 0);
}

TEST (LibraryFunctions, CacheCountsAndClearsOnlyFinishedPreviews)
{
    Bridge b;
    // Three cached previews of 1000, 2000 and 4000 bytes add up to the 7000 expected below; the
    // text file and the nested file are not counted.
    bridgetest::writeCachedPreview (b.store(), "1", juce::MemoryBlock (1000, true));
    bridgetest::writeCachedPreview (b.store(), "2", juce::MemoryBlock (2000, true));
    bridgetest::writeCachedPreview (b.store(), "3", juce::MemoryBlock (4000, true));
    tallowmere::getPreviewCacheFolder().getChildFile ("notes.txt").replaceWithText ("keep me");
    tallowmere::getPreviewCacheFolder().getChildFile ("sub/4.twp").create();
    tallowmere::getPreviewCacheFolder().getChildFile ("sub/4.twp").replaceWithText ("nested");

    EXPECT_EQ ((juce::int64) b.call ("getLibraryInfo")["cacheBytes"], 7000);

    b.store().previewsInFlight.insert ("3"); // being written: left alone
    // Only previews 1 and 2 are removed, so the count is 2. Files that are not top-level previews
    // stay.
    EXPECT_EQ ((int) b.call ("clearPreviewCache"), 2);
    b.store().previewsInFlight.erase ("3");
    EXPECT_TRUE (b.store().previewFileFor ("3").existsAsFile());
    EXPECT_FALSE (b.store().previewFileFor ("1").existsAsFile());
    EXPECT_TRUE (tallowmere::getPreviewCacheFolder().getChildFile ("notes.txt").existsAsFile());
    EXPECT_TRUE (tallowmere::getPreviewCacheFolder().getChildFile ("sub/4.twp").existsAsFile());
}

TEST (LibraryFunctions, ResetGoesBackToTheDefaultFolder)
{
    Bridge b;
    const auto other = b.home.home().getChildFile ("Elsewhere");
    // A folder other than the default, so that isDefault turns false.
    ASSERT_TRUE (b.store().setLibraryFolder (other));
    EXPECT_FALSE ((bool) b.call ("getLibraryInfo")["isDefault"]);

    const auto reset = b.call ("resetLibraryFolder");
    EXPECT_TRUE ((bool) reset["ok"]);
    EXPECT_TRUE ((bool) reset["info"]["isDefault"]);
    EXPECT_EQ (reset["info"]["path"].toString(), b.store().getDefaultLibraryFolder().getFullPathName());
}

TEST (DownloadFunctions, ArgumentsAreCheckedBeforeTheStoreSeesThem)
{
    Bridge b;
    // One character longer than any name the cases accept.
    const auto longName = juce::String::repeatedString ("n", 401);
    const struct
    {
        std::vector<juce::var> args;
        bool accepted;
    } cases[] = {
        { { "5", mediaUrl, "Pack" }, false },
        { { "05", mediaUrl, "Pack", "five.wav" }, false },
        { { "5", "https://elsewhere.test/5.wav", "Pack", "five.wav" }, false },
        { { "5", mediaUrl, longName, "five.wav" }, false },
        { { "5", mediaUrl, "Pack", longName }, false },
        { { "5", mediaUrl, 3, "five.wav" }, false },
        { { "5", mediaUrl, "Pack", "five.wav", 7 }, true },
    };
    // Refused: only three arguments, id "05" with a leading zero, another host, a 401-character
    // pack name or file name, and a numeric pack name. A fifth, extra argument still passes.
    for (const auto& c : cases)
        EXPECT_EQ ((bool) b.call ("download", c.args), c.accepted) << c.args.size() << " " << c.args[0].toString();

    // The accepted one runs and fails (nothing answers), reported as an error event.
    ASSERT_TRUE (storetest::pumpUntil ([&] {
        // Waits for a downloadState event whose status is error, because nothing serves the URL.
        const auto events = b.eventsNamed ("downloadState");
        return ! events.empty() && events.back().payload["status"] == "error";
    }, 30000));
    const auto last = b.eventsNamed ("downloadState").back().payload;
    const auto& props = last.getDynamicObject()->getProperties();
    // The payload keys come in the order id, status, progress, message.
    EXPECT_EQ (props.getName (0).toString() + props.getName (1).toString() + props.getName (2).toString()
                   + props.getName (3).toString(),
               "idstatusprogressmessage");
    EXPECT_EQ (last["id"].toString(), "5");
    EXPECT_TRUE (last["message"].toString().isNotEmpty());
}

TEST (DownloadFunctions, AlreadyDownloadedIsDoneAtOnceAndListed)
{
    Bridge b;
    const auto file = bridgetest::writeSineWav (b.store().getLibraryFolder().getChildFile ("Pack/seven.wav"), 0.1);
    // Id 7 has its file in the library; id 8 points at a file that does not exist.
    b.markDownloaded ("7", file);
    b.markDownloaded ("8", b.home.home().getChildFile ("gone.wav"));

    // An id already downloaded gives a single done event with progress 1.0 straight away, with no
    // pumping.
    EXPECT_TRUE ((bool) b.call ("download", { "7", mediaUrl, "Pack", "seven.wav" }));
    const auto events = b.eventsNamed ("downloadState");
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload["status"].toString(), "done");
    EXPECT_EQ ((double) events[0].payload["progress"], 1.0);

    const auto ids = b.call ("getDownloads");
    ASSERT_TRUE (ids.isArray());
    // The file for 8 is gone, so only 7 is listed and counted.
    EXPECT_EQ (juce::JSON::toString (ids, true), R"(["7"])");
    EXPECT_EQ ((int) b.call ("getLibraryInfo")["downloaded"], 1);
    // Nothing is queued, so cancelling cancels none.
    EXPECT_EQ ((int) b.call ("cancelDownloads"), 0);
}

TEST (DownloadFunctions, ALargeLibraryIsLookedUpOnDiskOffTheMessageThread)
{
    // Asking the disk whether 10 000 files are still there takes a while; the message
    // thread (a host's GUI thread) must not wait for it.
    Bridge b;
    const auto library = storetest::makeDownloadedLibrary (10000, b.store().getLibraryFolder());
    ASSERT_TRUE (storetest::writeDownloadedLibrary (library, b.home.home().getChildFile ("list.json"), true));
    for (const auto& [id, file] : library.entries)
        b.markDownloaded (id, file);

    const auto lookUpStarted = juce::Time::getMillisecondCounterHiRes();
    // Times the disk look-up done directly on this thread, as the yardstick for the call.
    ASSERT_EQ (tallowmere::CloudStore::idsWithFiles (b.store().getDownloadRecords()).size(), 10000);
    const auto lookUpMs = juce::Time::getMillisecondCounterHiRes() - lookUpStarted;

    const auto callStarted = juce::Time::getMillisecondCounterHiRes();
    // The deferred call must return quickly; its answer arrives later through completions.
    const auto answer = b.callDeferred ("getDownloads");
    const auto heldMs = juce::Time::getMillisecondCounterHiRes() - callStarted;
    storetest::pumpUntil ([&] { return answer->completions > 0; }, 10000);

    ASSERT_EQ (answer->completions, 1);
    EXPECT_EQ (answer->value.size(), 10000);
    // Holding the message thread for less than half as long as the direct look-up shows that the
    // work ran elsewhere.
    EXPECT_LT (heldMs, lookUpMs / 2) << "the call held the message thread " << heldMs << " ms; the look-up alone takes "
                                     << lookUpMs << " ms";
}

TEST (DownloadFunctions, EveryOpenWindowHearsEveryDownload)
{
    // Two plug-in instances in one process share the store; both windows forward.
    Bridge first;
    TallowmereProcessor secondProcessor;
    TallowmereEditor secondEditor (secondProcessor);
    std::vector<bridgetest::Event> secondEvents;
    secondEditor.setEventSinkForTests ([&] (const juce::Identifier& name, const juce::var& payload)
                                       { secondEvents.push_back ({ name.toString(), payload }); });
    // Both processors share one store object.
    ASSERT_EQ (&secondProcessor.getCloudStore(), &first.store());

    first.markDownloaded ("9", bridgetest::writeSineWav (first.store().getLibraryFolder().getChildFile ("p/9.wav"), 0.1));
    // Id 9 is already downloaded, so done is reported at once, to both editors.
    ASSERT_TRUE ((bool) first.call ("download", { "9", mediaUrl, "Pack", "nine.wav" }));

    ASSERT_EQ (first.eventsNamed ("downloadState").size(), 1u);
    ASSERT_EQ (secondEvents.size(), 1u);
    EXPECT_EQ (secondEvents[0].name, "downloadState");
    EXPECT_EQ (secondEvents[0].payload["status"].toString(), "done");
}
