// The download list file: its text, and saves that must lose nothing when two stores
// or two processes write it at once, or a store goes while its save waits.
#include "LibraryFixture.h"
#include "TestSupport.h"

#include "store/DownloadList.h"
#include "store/StoreFiles.h"

#include <thread>

using namespace tallowmere;
using namespace storetest;

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
downloadlist::Entries entriesOf (const DownloadedLibrary& library)
{
    downloadlist::Entries entries;
    for (const auto& [id, file] : library.entries)
        entries[id] = file;
    return entries;
}

// How the list was always read: juce::JSON, then the usable ids with path values.
downloadlist::Entries readTheSlowWay (const juce::String& text)
{
    downloadlist::Entries entries;
    const auto files = juce::JSON::parse (text).getProperty ("files", {});
    if (auto* object = files.getDynamicObject(); object != nullptr && files.isObject())
        for (const auto& property : object->getProperties())
            if (const auto path = property.value.toString();
                CloudStore::isValidSampleId (property.name.toString()) && (path.startsWithChar ('/') || path.startsWithChar ('~')))
                entries[property.name.toString()] = juce::File (path);
    return entries;
}

juce::File listFile() { return getAppDataDirectory().getChildFile ("downloads.json"); }

void expectHasAll (const downloadlist::Entries& in, const downloadlist::Entries& wanted, const char* what)
{
    int missing = 0;
    for (const auto& [id, file] : wanted)
        if (const auto it = in.find (id); it == in.end() || it->second != file)
            ++missing;
    EXPECT_EQ (missing, 0) << what;
}
} // namespace

TEST (DownloadList, TextIsJuceJsonsAndReadsBackTheSameWay)
{
    const std::vector<std::pair<juce::String, juce::String>> names = {
        { "1", "/lib/Drums/Kick.wav" },
        { "m42", "~/Tallowmere/Library/MIDI/Chords.mid" },
        { "777", juce::String::fromUTF8 ("/lib/Café Süd/東京 \"Lo-Fi\" Keys\\01.wav") },
        { "778", "/lib/tab\there/new\nline\rand\x01" "control.wav" },
        { "99999999", "/lib/P/Kick(2).wav" },
    };

    for (size_t n : { (size_t) 0, (size_t) 1, names.size() })
    {
        downloadlist::Entries entries;
        auto* files = new juce::DynamicObject();
        for (size_t i = 0; i < n; ++i)
            entries[names[i].first] = juce::File (names[i].second);
        for (const auto& [id, file] : entries)
            files->setProperty (id, file.getFullPathName());
        auto* root = new juce::DynamicObject();
        root->setProperty ("version", 1);
        root->setProperty ("files", juce::var (files));

        const auto text = downloadlist::toText (entries);
        EXPECT_EQ (text, juce::JSON::toString (juce::var (root), false)) << n;

        downloadlist::Entries back;
        EXPECT_TRUE (downloadlist::parse (text, back));
        EXPECT_EQ (back, entries) << n;
    }

    // The fixture writes the same layout, so benchmarks and tests read real lists.
    TempHome home;
    const auto library = makeDownloadedLibrary (300, home.home().getChildFile ("Library"));
    EXPECT_EQ (downloadListText (library), downloadlist::toText (entriesOf (library)));
}

// The quick reader takes the plain layout; everything else must come out as juce::JSON
// reads it, including texts that are not lists at all.
TEST (DownloadList, AnyTextReadsAsJuceJsonReadsIt)
{
    const char* texts[] = {
        R"({"version":1,"files":{"1":"/a.wav","2":"~/b.wav","m3":"/c.mid"}})",
        R"({ "files" : { "5" : "/x.wav" } , "version" : 1 })",
        R"({"files":{"1":"/a.wav","1":"/later.wav"}})",                // the later duplicate wins
        R"({"files":{"1":"/a.wav","1":42}})",                          // ... also when it is unusable
        R"({"files":{"1":"/a.wav"},"files":{"2":"/b.wav"}})",          // so does a later "files"
        R"({"files":{"1":"/a.wav"},"files":7})",
        R"({"files":{"1":"/a\u00e9\ud83c\udfb9.wav","2":"\/b.wav"}})", // escapes
        R"({"files":{"1":"/a.wav","2":{"nested":"/x"},"3":["/y"]}})",
        R"({"files":{"1":"/a.wav","":"/empty-name.wav"}})",            // juce::JSON refuses the whole text
        R"({"files":{'1':'/single.wav'}})",
        R"({"files":{"1":"/a.wav","0":"/zero.wav","01":"/x","m":"/m","1234567890123":"/long"}})",
        R"({"files":{"1":"relative.wav","2":"C:\\x","3":-12,"4":true,"5":null,"6":1.5e3}})",
        R"({"files":{"1":"/a.wav"}} trailing)",
        R"({"files":{"1":"/a.wav",}})",
        R"({"files":{"1":"/a.wav")",
        R"([{"files":{"1":"/a.wav"}}])",
        R"("files")",
        "",
        "{\"files\":{\"1\":\"/a\tb.wav\",\"2\":\"/c\\u0000d.wav\"}}",
    };

    for (const auto* raw : texts)
    {
        const auto text = juce::String::fromUTF8 (raw);
        downloadlist::Entries quick;
        EXPECT_TRUE (downloadlist::parse (text, quick));
        EXPECT_EQ (quick, readTheSlowWay (text)) << raw;
    }
}

// Two stores of one process (two plug-in instances that do not share one) finish
// downloads at the same moment over a long list: both saves run on their own threads
// and neither may drop the other's entries, nor the list's.
TEST (DownloadList, TwoStoresInOneProcessLoseNothing)
{
    TempHome home;
    LoopbackServer server;
    const auto library = makeDownloadedLibrary (20000, home.home().getChildFile ("Documents/Tallowmere/Library"));
    ASSERT_TRUE (writeDownloadedLibrary (library, listFile(), false));

    StoreWithRecorder a, b;
    ASSERT_TRUE (pumpUntil ([&] { return a.store->downloadsKnown() && b.store->downloadsKnown(); }));

    downloadlist::Entries wanted = entriesOf (library);
    std::vector<std::pair<StoreWithRecorder*, juce::String>> asked;
    for (int i = 0; i < 10; ++i)
        for (auto* s : { &a, &b })
        {
            const auto id = juce::String (900000000 + i * 2 + (s == &b ? 1 : 0));
            s->store->requestDownload (id, server.url ("/bytes/10"), s == &a ? "A" : "B", id + ".wav", {});
            asked.emplace_back (s, id);
        }
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto& [s, id] : asked)
            if (! s->recorder.finished (id))
                return false;
        return true;
    }));
    for (const auto& [s, id] : asked)
        wanted[id] = s->store->findDownloadedFile (id);
    ASSERT_EQ (wanted.size(), 20020u);

    ASSERT_TRUE (pumpUntil ([&] { return ! a.store->savePending && ! b.store->savePending; }, 20000));
    expectHasAll (downloadlist::read (listFile()).entries, wanted, "on disk");

    // The later writer's entries reach the earlier one at its next reload.
    for (auto* s : { &a, &b })
    {
        s->store->reloadDownloads();
        expectHasAll (s->store->downloads, wanted, "in memory");
    }
}

// Processes that finish downloads at once over a long list: each merges the file
// under the lock, so the last to write still holds every other's entries.
int listChildMain (int argc, char** argv)
{
    if (argc < 5)
        return 2;

    const juce::String home (argv[2]), name (argv[3]), url (argv[4]);
    setenv ("HOME", home.toRawUTF8(), 1);
    const juce::File folder (home);

    int result = 1;
    {
        StoreWithRecorder s;
        folder.getChildFile ("ready-" + name).create();
        if (pumpUntil ([&] { return s.store->downloadsKnown() && folder.getChildFile ("go").exists(); }, 60000))
        {
            juce::StringArray ids;
            for (int i = 0; i < 5; ++i)
                ids.add (name + juce::String (i));
            for (const auto& id : ids)
                s.store->requestDownload (id, url, "Child " + name, id + ".wav", {});
            if (pumpUntil ([&] { for (const auto& id : ids) if (! s.recorder.finished (id)) return false; return true; })
                && pumpUntil ([&] { return ! s.store->savePending; }, 30000))
                result = 0;
        }
    }
    return result;
}

TEST (DownloadList, ProcessesSavingAtOnceLoseNothing)
{
    TempHome home;
    LoopbackServer server;
    const auto h = home.home();
    const auto library = makeDownloadedLibrary (20000, h.getChildFile ("Documents/Tallowmere/Library"));
    ASSERT_TRUE (writeDownloadedLibrary (library, listFile(), false));

    const juce::StringArray names { "11", "22", "33" };
    std::vector<int> children;
    for (const auto& name : names)
        children.push_back (spawnSelf ({ "--list-child", h.getFullPathName(), name, server.url ("/bytes/50") }));
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto& name : names)
            if (! h.getChildFile ("ready-" + name).exists())
                return false;
        return true;
    }, 60000));
    h.getChildFile ("go").create();

    for (const auto pid : children)
        EXPECT_EQ (waitExit (pid), 0);

    const auto onDisk = downloadlist::read (listFile()).entries;
    expectHasAll (onDisk, entriesOf (library), "the fixture");
    for (const auto& name : names)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (onDisk.count (name + juce::String (i)), 1u) << name << i;
}

// 150 downloads finish together over 100 000 entries: the message thread is never held
// long (the saves run on the list's thread), and the file is the same layout with all.
TEST (DownloadList, BurstOverALongListStaysOffTheMessageThread)
{
    TempHome home;
    LoopbackServer server;
    const auto libraryFolder = home.home().getChildFile ("Documents/Tallowmere/Library");
    auto library = makeDownloadedLibrary (100000, libraryFolder);
    ASSERT_TRUE (writeDownloadedLibrary (library, listFile(), false));

    double longest = 0;
    const auto pumpTimed = [&] (const std::function<bool()>& done, double timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            if (juce::detail::dispatchNextMessageOnSystemQueue (true))
                longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - t0);
            else
                juce::Thread::sleep (1);
        }
        return done();
    };

    StoreWithRecorder s;
    ASSERT_TRUE (pumpTimed ([&] { return s.store->downloadsKnown(); }, 30000));
    EXPECT_EQ (s.store->downloads.size(), 100000u);

    juce::StringArray ids;
    for (int i = 0; i < 150; ++i)
        ids.add ("m" + juce::String (500000000 + i));
    for (const auto& id : ids)
        s.store->requestDownload (id, server.url ("/bytes/20"), "Burst", id + ".mid", {});
    ASSERT_TRUE (pumpTimed ([&] { for (const auto& id : ids) if (! s.recorder.finished (id)) return false; return true; }, 60000));
    ASSERT_TRUE (pumpTimed ([&] { return ! s.store->savePending; }, 30000));

    // The bound leaves room for a loaded machine; before the saves moved off the
    // message thread one took seconds here.
    EXPECT_LT (longest, 100.0);

    for (const auto& id : ids)
    {
        EXPECT_EQ (s.recorder.finalStatus (id), "done") << id;
        library.entries.emplace_back (id, libraryFolder.getChildFile ("Burst/" + id + ".mid"));
    }
    std::sort (library.entries.begin(), library.entries.end(), [] (const auto& x, const auto& y) { return x.first.compare (y.first) < 0; });
    EXPECT_TRUE (listFile().loadFileAsString() == downloadListText (library)) << "not the list the store writes";
}

// A store that goes while its save waits for another writer's lock still saves (its
// list's thread finishes the save before the store is gone); one whose save waits
// for its time is covered in PersistenceTest.
TEST (DownloadList, SaveUnderWayWhenTheStoreGoesIsKept)
{
    TempHome home;
    LoopbackServer server;
    const auto library = makeDownloadedLibrary (1000, home.home().getChildFile ("Documents/Tallowmere/Library"));
    ASSERT_TRUE (writeDownloadedLibrary (library, listFile(), false));

    auto s = std::make_unique<StoreWithRecorder>();
    s->store->requestDownload ("31", server.url ("/bytes/10"), "P", "one.wav", {});
    ASSERT_TRUE (pumpUntil ([&] { return s->recorder.finished ("31"); }));

    auto held = std::make_unique<downloadlist::ScopedWriteLock> (listFile()); // another process is writing
    ASSERT_TRUE (held->locked());
    pumpFor (1800); // the save's time has come; it waits for the lock
    EXPECT_TRUE (s->store->savePending);
    EXPECT_FALSE (downloadlist::read (listFile()).entries.count ("31"));

    std::thread other ([&] { juce::Thread::sleep (300); held.reset(); });
    s.reset();
    other.join();

    const auto onDisk = downloadlist::read (listFile()).entries;
    EXPECT_EQ (onDisk.count ("31"), 1u);
    expectHasAll (onDisk, entriesOf (library), "the fixture");
}
