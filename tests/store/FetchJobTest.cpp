#include "TestSupport.h"

#include "store/StoreFiles.h"

#include <sys/resource.h>

#include <atomic>
#include <thread>

using namespace tallowmere;
using namespace storetest;
using Kind = CloudStore::FetchJob::Kind;

namespace
{
juce::String fetch (const juce::String& url, const juce::File& target, std::function<void (double)> progress = {},
                    std::function<bool()> stop = {}, std::function<bool (const juce::String&)> allowRedirectTo = {})
{
    return CloudStore::FetchJob::transfer (Kind::download, url, target, 0,
                                           progress ? progress : [] (double) {},
                                           stop ? stop : [] { return false; },
                                           allowRedirectTo ? allowRedirectTo : [] (const juce::String&) { return true; });
}

juce::File partOf (const juce::File& target) { return partFileOf (target); }

int closedPort()
{
    juce::StreamingSocket s;
    s.createListener (0, "127.0.0.1");
    return s.getBoundPort(); // closed again when s goes
}
} // namespace

TEST (FetchJob, AnswersAndTheirMessages)
{
    TempHome home;
    LoopbackServer server;
    const auto expired = juce::String ("The download link expired. Please try again.");
    const auto incomplete = juce::String ("The download was incomplete. Please try again.");
    const auto refused = "http://127.0.0.1:" + juce::String (closedPort()) + "/bytes/10";

    const struct
    {
        juce::String url;
        juce::String message;
        int bytes; // size of the new target on success
    } cases[] = {
        { server.url ("/status/403"), expired, 0 },
        { server.url ("/status/404"), "The server returned an error (HTTP 404).", 0 },
        { server.url ("/status/503"), "The server returned an error (HTTP 503).", 0 },
        { server.url ("/short/1000/600"), incomplete, 0 },
        { server.url ("/short/300000/200000/pause"), incomplete, 0 },
        { server.url ("/bytes/0"), incomplete, 0 },
        { refused, "Could not connect. Check your internet connection.", 0 },
        { server.url ("/redirect/3/bytes/100"), "The server returned an error (HTTP 302).", 0 }, // 4 redirects
        { server.url ("/nolen/600"), {}, 600 },
        { server.url ("/bytes/200000"), {}, 200000 },
        { server.url ("/redirect/2/bytes/100"), {}, 100 }, // 3 redirects
    };

    for (const auto& c : cases)
    {
        const auto target = home.home().getChildFile ("lib/Kick.wav");
        target.getParentDirectory().createDirectory();
        target.replaceWithText ("old");

        juce::File savedAs;
        EXPECT_EQ (CloudStore::FetchJob::transfer (Kind::download, c.url, target, 0, [] (double) {}, [] { return false; },
                                                   [] (const juce::String&) { return true; }, &savedAs),
                   c.message) << c.url;
        EXPECT_FALSE (partOf (target).exists()) << c.url;
        EXPECT_EQ (target.loadFileAsString(), "old") << c.url; // never touched, nor replaced

        if (c.message.isEmpty())
        {
            juce::MemoryBlock got;
            savedAs.loadFileAsData (got);
            EXPECT_EQ (got, patternBytes ((size_t) c.bytes)) << c.url;
            savedAs.deleteFile();
        }
    }
}

TEST (FetchJob, ParentThatIsAFile)
{
    TempHome home;
    LoopbackServer server;
    const auto blocker = home.home().getChildFile ("blocker");
    blocker.replaceWithText ("x");
    EXPECT_EQ (fetch (server.url ("/bytes/10"), blocker.getChildFile ("sub/a.wav")),
               "Cannot create the folder " + blocker.getChildFile ("sub").getFullPathName());
}

TEST (FetchJob, DiskFullLeavesNothingAndSaysSo)
{
    TempHome home;
    LoopbackServer server; // started before the limit, which children would inherit
    const auto target = home.home().getChildFile ("a.wav");
    target.replaceWithText ("old");

    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = 1 << 20;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tight), 0);
    const auto message = fetch (server.url ("/bytes/4000000"), target);
    setrlimit (RLIMIT_FSIZE, &old);

    EXPECT_TRUE (message.startsWith ("Cannot write to " + home.home().getFullPathName() + "/.a.wav.")) << message;
    EXPECT_TRUE (message.endsWith (".part. Is the disk full?")) << message;
    EXPECT_FALSE (partOf (target).exists());
    EXPECT_EQ (target.loadFileAsString(), "old");
}

TEST (FetchJob, StopRequestCancelsAndCleansUp)
{
    TempHome home;
    LoopbackServer server;
    const auto target = home.home().getChildFile ("a.wav");
    int calls = 0;
    EXPECT_EQ (fetch (server.url ("/slow/1000000/3000"), target, {}, [&] { return ++calls > 3; }), "Cancelled");
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (partOf (target).exists());
}

TEST (FetchJob, ProgressIsPacedAndInRange)
{
    TempHome home;
    LoopbackServer server;
    std::vector<std::pair<juce::uint32, double>> reports;
    const auto t0 = juce::Time::getMillisecondCounter();
    const auto message = fetch (server.url ("/slow/10000000/2000"), home.home().getChildFile ("a.wav"),
                                [&] (double f) { reports.push_back ({ juce::Time::getMillisecondCounter(), f }); });
    const auto elapsed = juce::Time::getMillisecondCounter() - t0;

    // 10 MB evenly over 2 s: about 13 reports; a loaded machine stretches the transfer,
    // so the bound is the one pacing allows over the time actually taken (the first
    // report comes 150 ms after the start at the earliest).
    EXPECT_EQ (message, juce::String());
    EXPECT_GE (reports.size(), 5u);
    EXPECT_LE (reports.size(), (size_t) (elapsed / 150));
    for (size_t i = 0; i < reports.size(); ++i)
    {
        EXPECT_GT (reports[i].second, 0.0);
        EXPECT_LE (reports[i].second, 1.0);
        if (i > 0)
        {
            // The job paces by the counter it reads before reporting; this stamp is
            // read inside the report, up to one tick later, so one tick is allowed.
            EXPECT_GE (reports[i].first - reports[i - 1].first, 149u);
            EXPECT_GE (reports[i].second, reports[i - 1].second);
        }
    }

    // Without an announced length the fraction is -1.
    reports.clear();
    EXPECT_EQ (fetch (server.url ("/slow/400000/700/nolen"), home.home().getChildFile ("b.wav"),
                      [&] (double f) { reports.push_back ({ 0, f }); }), juce::String());
    EXPECT_FALSE (reports.empty());
    for (const auto& r : reports)
        EXPECT_EQ (r.second, -1.0);
}

TEST (FetchJob, RedirectsOnlyWhereAllowed)
{
    TempHome home;
    LoopbackServer server;
    const auto ownHost = "http://127.0.0.1:" + juce::String (server.port()) + "/";
    std::vector<juce::String> asked;
    const auto onlyOwnHost = [&] (const juce::String& hop)
    {
        asked.push_back (hop);
        return hop.startsWith (ownHost);
    };

    const auto target = home.home().getChildFile ("a.wav");
    EXPECT_EQ (fetch (server.url ("/redirect/1/bytes/100"), target, {}, {}, onlyOwnHost), juce::String());
    EXPECT_EQ (asked.size(), 2u);
    EXPECT_EQ (target.getSize(), 100);

    // localhost is the same server under another name: only the check stops it.
    asked.clear();
    const auto away = home.home().getChildFile ("b.wav");
    EXPECT_EQ (fetch (server.url ("/away/" + juce::String (server.port()) + "/bytes/100"), away, {}, {}, onlyOwnHost),
               "The server returned an error (HTTP 302).");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0], "http://localhost:" + juce::String (server.port()) + "/bytes/100");
    EXPECT_FALSE (away.exists());
    EXPECT_FALSE (partOf (away).exists());

    // The store's own rule for every hop is the media-link rule.
    EXPECT_FALSE (CloudStore::isAllowedMediaUrl ("http://localhost:" + juce::String (server.port()) + "/bytes/100"));
}

// A stop must end the fetch within moments even when the peer never answers the
// connect or stops sending in the middle of the body.
TEST (FetchJob, StopsWithinMomentsWhateverThePeerDoes)
{
    TempHome home;
    LoopbackServer server;
    HangingPort hanging;

    for (const auto& url : { server.url ("/stall/300000"), hanging.url ("/bytes/10"), server.url ("/slow/40000000/20000") })
    {
        const auto target = home.home().getChildFile ("lib/a.wav");
        std::atomic<bool> stop { false };
        std::atomic<juce::uint32> stoppedAt { 0 };
        std::thread stopper ([&]
        {
            juce::Thread::sleep (400);
            stoppedAt = juce::Time::getMillisecondCounter();
            stop = true;
        });
        const auto message = fetch (url, target, {}, [&] { return stop.load(); });
        const auto lateMs = juce::Time::getMillisecondCounter() - stoppedAt.load();
        stopper.join();

        EXPECT_EQ (message, "Cancelled") << url;
        EXPECT_LT (lateMs, 100u) << url;
        EXPECT_FALSE (target.exists()) << url;
        EXPECT_FALSE (partOf (target).exists()) << url;
    }
}

// Bodies are capped: a preview at what is read back, a download at the catalog's size
// and a margin (announced or not); a transfer that trickles below the least rate is
// stopped with its reason. Nothing is left behind.
TEST (FetchJob, OversizedOrTricklingBodiesStopWithTheirReason)
{
    TempHome home;
    LoopbackServer server;
    const juce::String tooLarge ("The file is larger than the catalog said, so it was not saved.");
    const juce::String tooSlow ("The connection was too slow and was stopped. Please try again later.");
    const auto previewCap = juce::String (storefiles::maxPreviewFileBytes + 1);
    const struct
    {
        Kind kind;
        juce::String path;
        juce::int64 expected;
        juce::String message;
    } cases[] = {
        { Kind::preview, "/bytes/" + previewCap, -1, tooLarge },
        { Kind::download, "/bytes/3000000", 1000, tooLarge },
        { Kind::download, "/nolen/3000000", 1000, tooLarge },
        { Kind::download, "/bytes/1100000", 1000000, {} }, // within the margin
        { Kind::download, "/slow/200000/100000/nolen", -1, tooSlow },
    };
    const auto oldLimit = CloudStore::FetchJob::slowLimitMs.load();
    CloudStore::FetchJob::slowLimitMs = 1000;
    for (const auto& c : cases)
    {
        const auto target = home.home().getChildFile ("lib/a.wav");
        const auto t0 = juce::Time::getMillisecondCounter();
        const auto message = CloudStore::FetchJob::transfer (c.kind, server.url (c.path), target, 1, [] (double) {}, [] { return false; },
                                                             [] (const juce::String&) { return true; }, nullptr, c.expected);
        EXPECT_EQ (message, c.message) << c.path;
        EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 10000u) << c.path;
        EXPECT_EQ (target.exists(), c.message.isEmpty()) << c.path;
        EXPECT_EQ (partOf (target), juce::File()) << c.path;
        target.deleteFile();
    }
    CloudStore::FetchJob::slowLimitMs = oldLimit;
}

TEST (FetchJob, ADownloadNeverReplacesAFile)
{
    TempHome home;
    LoopbackServer server;
    const auto target = home.home().getChildFile ("lib/Kick.wav");
    target.getParentDirectory().createDirectory();
    target.replaceWithText ("someone else's sound");

    juce::File savedAs;
    EXPECT_EQ (CloudStore::FetchJob::transfer (Kind::download, server.url ("/bytes/100"), target, 0, [] (double) {},
                                               [] { return false; }, [] (const juce::String&) { return true; }, &savedAs),
               juce::String());
    EXPECT_EQ (target.loadFileAsString(), "someone else's sound");
    EXPECT_EQ (savedAs, target.getSiblingFile ("Kick(2).wav"));
    EXPECT_EQ (savedAs.getSize(), 100);
    EXPECT_FALSE (partOf (target).exists());
}

// The file a fetch writes before it is whole is its own: another sound named like it
// ("Kick.wav.part"), and fetches of the same name at once (two processes, or two
// threads here), never share or truncate it.
TEST (FetchJob, PartFilesNeverMeetOtherFiles)
{
    TempHome home;
    LoopbackServer server;
    const auto folder = home.home().getChildFile ("lib");
    folder.createDirectory();
    const auto namedLikeAPart = folder.getChildFile ("Kick.wav.part");
    namedLikeAPart.replaceWithText ("a sound of its own");

    const auto target = folder.getChildFile ("Kick.wav");
    juce::File saved[2];
    juce::String messages[2];
    std::thread fetches[2];
    for (int i = 0; i < 2; ++i)
        fetches[i] = std::thread ([&, i]
        {
            messages[i] = CloudStore::FetchJob::transfer (Kind::download, server.url ("/slow/200000/600"), target, 0, [] (double) {},
                                                          [] { return false; }, [] (const juce::String&) { return true; }, &saved[i]);
        });
    for (auto& t : fetches)
        t.join();

    EXPECT_EQ (namedLikeAPart.loadFileAsString(), "a sound of its own");
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (messages[i], juce::String()) << i;
        EXPECT_EQ (saved[i].getSize(), 200000) << i;
    }
    EXPECT_NE (saved[0], saved[1]);
    EXPECT_EQ (partOf (target), juce::File());

    const auto part = CloudStore::FetchJob::newPartFile (target);
    EXPECT_TRUE (part.getFileName().startsWith (".Kick.wav.") && part.hasFileExtension ("part")) << part.getFileName();
    EXPECT_NE (part, CloudStore::FetchJob::newPartFile (target));
}

TEST (FetchJob, ARunOfHttpsDownloadsOnOneThreadKeepsItsConnection)
{
    // A new connection for each file read the system's certificate bundle and shook
    // hands again, which cost more than the transfer of a sample: "Sync all" of 300
    // small files took fifteen times as long as curl.
    if (! TlsServer::available())
        GTEST_SKIP() << "no demo catalog certificate at " << TlsServer::certificate().getFullPathName() << " (the set-up makes it)";

    TempHome home;
    TlsServer server;
    for (int i = 0; i < 5; ++i)
    {
        const auto target = home.home().getChildFile ("lib/Sound" + juce::String (i) + ".wav");
        target.getParentDirectory().createDirectory();
        ASSERT_EQ (fetch (server.url ("/bytes/300000"), target), juce::String()) << "file " << i;
        EXPECT_EQ (target.getSize(), 300000);
    }
    EXPECT_EQ (server.connections(), 1);
}
