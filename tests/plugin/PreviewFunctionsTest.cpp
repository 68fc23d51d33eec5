/*
 * Tests the preview functions the page calls through the bridge ("play", "seek", "stop",
 * "setVolume", "setPlayOptions") by checking each reply string, the payload of the last
 * "previewState" event and the processor's current preview id. Each test builds its own Bridge and
 * drives it only through call, markDownloaded and the store's files. A finished fetch is imitated
 * in a fixed order: write the cached file, erase the id from previewsInFlight, then call
 * editor->previewReady. Order matters because a file still marked in flight counts as missing.
 * Tests that start a real fetch end with waitForFetches, so its failure arrives while the test can
 * still check for error events.
 */
#include "BridgeTestSupport.h"

#include "store/StoreFiles.h"

#include <functional>
#include <unistd.h>

using bridgetest::Bridge;

namespace
{
// A link the store accepts; nothing answers it in the tests, so its fetch fails
// once the message loop runs, which the tests use to check that late results of
// requests that no longer wait are ignored.
const juce::String mediaUrl = "https://media.objects.tallowmere.test/previews/1.ogg";

/** Lets the real fetches end and their reports arrive. */
void waitForFetches (Bridge& b)
{
    // Waits up to 30000 ms for the preview pool to empty. Because ASSERT_TRUE sits in a void
    // helper, a timeout fails the test but only returns from this function.
    ASSERT_TRUE (storetest::pumpUntil ([&] { return b.store().previewPool.getNumJobs() == 0; }, 30000));
    // The pool can be empty before the reports posted by its finished jobs are delivered, so the
    // message loop is pumped a little longer.
    storetest::pumpFor (200);
}

// A payload without "position" gives a void var, which converts to 0.0 here.
double positionOf (const juce::var& state) { return state["position"]; }

juce::var lastPreviewState (const Bridge& b)
{
    const auto states = b.eventsNamed ("previewState");
    // Before any "previewState" event this gives a void var, so property lookups on it read as
    // void instead of failing.
    return states.empty() ? juce::var() : states.back().payload;
}
} // namespace

TEST (PreviewFunctions, BadArgumentsAnswerErrorAndMissingSoundsMissing)
{
    Bridge b;
    // Each case runs on the same Bridge. Ids must be non-empty digit strings without a leading
    // zero, and seek needs a numeric second argument. A second argument to play that is not an
    // accepted link is ignored rather than refused, so those cases answer "missing", not "error".
    const struct
    {
        const char* function;
        std::vector<juce::var> args;
        juce::String expected;
    } cases[] = {
        { "play", { 123 }, "error" },
        { "play", { "0123" }, "error" },
        { "play", { "" }, "error" },
        { "play", {}, "error" },
        { "play", { "77" }, "missing" },
        { "play", { "77", "http://media.objects.tallowmere.test/x.ogg" }, "missing" },
        { "play", { "77", "https://elsewhere.test/x.ogg" }, "missing" },
        { "play", { "77", 5 }, "missing" },
        { "seek", { "77", true }, "error" },
        { "seek", { "77", "0.5" }, "error" },
        { "seek", { "77" }, "error" },
        { "seek", { "77", 0.5 }, "missing" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (b.call (c.function, c.args).toString(), c.expected) << c.function << " " << c.args.size();

    // None of the calls loaded anything, so no preview id was ever set.
    EXPECT_EQ (b.processor.getCurrentPreviewId(), "");
}

TEST (PreviewFunctions, DownloadedFileWinsOverCachedPreview)
{
    Bridge b;
    // The two sources differ in length (1 s on disk, 3 s cached), so the "length" in the state
    // shows which one play chose.
    b.markDownloaded ("5", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/five.wav"), 1.0));
    bridgetest::writeCachedPreview (b.store(), "5", bridgetest::sineWavBytes (3.0));

    EXPECT_EQ (b.call ("play", { "5" }).toString(), "playing");
    const auto state = lastPreviewState (b);
    EXPECT_EQ (state["id"].toString(), "5");
    EXPECT_TRUE ((bool) state["playing"]);
    EXPECT_NEAR ((double) state["length"], 1.0, 0.01);
}

TEST (PreviewFunctions, PendingFetchServesTheLatestRequestAtItsStartPoint)
{
    Bridge b;
    // With no file on disk or in the cache, an accepted link makes play answer "loading" and start
    // a real fetch, which fails later.
    EXPECT_EQ (b.call ("play", { "8", mediaUrl }).toString(), "loading");

    auto state = lastPreviewState (b);
    EXPECT_EQ (state["id"].toString(), "8");
    EXPECT_TRUE ((bool) state["loading"]);
    EXPECT_FALSE ((bool) state["playing"]);

    // A seek while pending only moves where the sound will start.
    EXPECT_EQ (b.call ("seek", { "8", 0.5 }).toString(), "loading");

    // What the store does when a fetch lands: file in place, no longer in flight, report.
    bridgetest::writeCachedPreview (b.store(), "8", bridgetest::sineWavBytes (2.0));
    b.store().previewsInFlight.erase ("8");
    b.editor->previewReady ("8", true);

    state = lastPreviewState (b);
    EXPECT_TRUE ((bool) state["playing"]);
    EXPECT_FALSE ((bool) state["loading"]);
    // The pending seek is a fraction of the sound's length: 0.5 of the 2 s preview starts it at
    // 1.0 s.
    EXPECT_NEAR (positionOf (state), 1.0, 0.05);
    EXPECT_EQ (b.processor.getCurrentPreviewId(), "8");

    // The real fetch fails later; nobody waits for it any more, so nothing is said.
    waitForFetches (b);
    // Id 8 was already served, so the real fetch failing later must not raise an error.
    EXPECT_TRUE (b.eventsNamed ("previewError").empty());
}

TEST (PreviewFunctions, FailedFetchOrUndecodableFileReportsPreviewError)
{
    Bridge b;
    ASSERT_EQ (b.call ("play", { "9", mediaUrl }).toString(), "loading");
    // A failed fetch for the id being waited on gives exactly one previewError and clears the
    // loading flag.
    b.editor->previewReady ("9", false);
    ASSERT_EQ (b.eventsNamed ("previewError").size(), 1u);
    EXPECT_EQ (b.eventsNamed ("previewError")[0].payload["id"].toString(), "9");
    EXPECT_FALSE ((bool) lastPreviewState (b)["loading"]);

    // A result for an id that no longer waits changes nothing.
    b.editor->previewReady ("9", false);
    EXPECT_EQ (b.eventsNamed ("previewError").size(), 1u);

    // A fetched file that does not decode is an error too.
    ASSERT_EQ (b.call ("play", { "10", mediaUrl }).toString(), "loading");
    // Sixteen bytes of text stand in for a downloaded file that cannot be decoded.
    juce::MemoryBlock junk ("not audio at all", 16);
    bridgetest::writeCachedPreview (b.store(), "10", junk);
    b.store().previewsInFlight.erase ("10");
    b.editor->previewReady ("10", true);
    // The count is cumulative, so 2 means this failure added exactly one error.
    EXPECT_EQ (b.eventsNamed ("previewError").size(), 2u);

    // Ids 9 and 10 both started real fetches, so the test waits for them to end.
    waitForFetches (b);
}

// A cached preview that never reads back (scrambled under another install identity,
// damaged, over the read-back limit) is deleted and answers "missing", so the page
// fetches a fresh link; with a link at hand the fetch starts at once.
TEST (PreviewFunctions, UnusableCachedPreviewIsDroppedAndFetchedAfresh)
{
    Bridge b;
    b.markDownloaded ("12", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/12.wav"), 1.0));
    // Sound 12 plays first, so each case can show that a bad cached file leaves the current sound
    // playing.
    ASSERT_EQ (b.call ("play", { "12" }).toString(), "playing");

    const auto otherInstall = [&] (const juce::String& id)
    {
        auto bytes = bridgetest::sineWavBytes (1.0);
        // The bytes are scrambled with a key hashed from a different identity string, so reading
        // them back with this store's key cannot give valid audio.
        tallowmere::storefiles::Scrambler (tallowmere::storefiles::fnv1a ("another-install|" + id)).apply (bytes.getData(), bytes.getSize());
        b.store().previewFileFor (id).replaceWithData (bytes.getData(), bytes.getSize());
    };
    const auto overLimit = [&] (const juce::String& id)
    {
        const auto file = b.store().previewFileFor (id);
        bridgetest::writeCachedPreview (b.store(), id, bridgetest::sineWavBytes (1.0));
        // truncate from unistd.h returns 0 on success. It grows the file to one byte over
        // maxPreviewFileBytes without writing data.
        ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), tallowmere::storefiles::maxPreviewFileBytes + 1), 0); // sparse
    };
    const auto damaged = [&] (const juce::String& id) { bridgetest::writeCachedPreview (b.store(), id, juce::MemoryBlock ("not audio", 9)); };
    // Creates a zero-byte file.
    const auto empty = [&] (const juce::String& id) { b.store().previewFileFor (id).create(); };

    const struct
    {
        const char* id;
        std::function<void (const juce::String&)> make;
        bool withUrl;
        const char* expected;
    } cases[] = {
        { "20", otherInstall, false, "missing" },
        { "21", overLimit, false, "missing" },
        { "22", damaged, false, "missing" },
        { "23", empty, false, "missing" },
        { "24", damaged, true, "loading" },
    };
    for (const auto& c : cases)
    {
        // Creates the cache folder first so every make lambda can write its file.
        b.store().previewFileFor (c.id).getParentDirectory().createDirectory();
        c.make (c.id);
        // The file must exist before play, so its absence afterwards proves that play deleted it.
        ASSERT_TRUE (b.store().previewFileFor (c.id).existsAsFile()) << c.id;
        const auto args = c.withUrl ? std::vector<juce::var> { c.id, mediaUrl } : std::vector<juce::var> { c.id };
        EXPECT_EQ (b.call ("play", args).toString(), c.expected) << c.id;
        // Deletion and uninterrupted playback are checked only without a link. With a link ("24"),
        // play starts a fetch and answers "loading".
        if (! c.withUrl)
        {
            EXPECT_FALSE (b.store().previewFileFor (c.id).existsAsFile()) << c.id;
            EXPECT_EQ (b.processor.getCurrentPreviewId(), "12") << c.id; // what played goes on
        }
    }
    // Dropping an unusable cached file is silent: no case raises previewError.
    EXPECT_TRUE (b.eventsNamed ("previewError").empty());
    waitForFetches (b);
}

TEST (PreviewFunctions, StopOrAnotherSoundFromDiskDropsThePendingRequest)
{
    Bridge b;
    b.markDownloaded ("12", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/12.wav"), 1.0));

    ASSERT_EQ (b.call ("play", { "11", mediaUrl }).toString(), "loading");
    // Playing a sound from disk replaces the pending request for 11, so the late failure reported
    // next is ignored.
    EXPECT_EQ (b.call ("play", { "12" }).toString(), "playing");
    EXPECT_EQ (lastPreviewState (b)["id"].toString(), "12");
    b.editor->previewReady ("11", false);
    EXPECT_TRUE (b.eventsNamed ("previewError").empty());

    ASSERT_EQ (b.call ("play", { "13", mediaUrl }).toString(), "loading");
    // stop answers true, clears the id and drops the pending request for 13.
    EXPECT_TRUE ((bool) b.call ("stop"));
    const auto state = lastPreviewState (b);
    EXPECT_EQ (state["id"].toString(), "");
    EXPECT_FALSE ((bool) state["loading"]);
    b.editor->previewReady ("13", false);
    EXPECT_TRUE (b.eventsNamed ("previewError").empty());

    waitForFetches (b);
}

TEST (PreviewFunctions, CachedPreviewStillBeingWrittenIsNotPlayable)
{
    Bridge b;
    bridgetest::writeCachedPreview (b.store(), "14", bridgetest::sineWavBytes (1.0));
    // The bytes are complete, but while the id is marked in flight the file counts as missing.
    b.store().previewsInFlight.insert ("14");
    EXPECT_EQ (b.call ("play", { "14" }).toString(), "missing");
    b.store().previewsInFlight.erase ("14");
    EXPECT_EQ (b.call ("play", { "14" }).toString(), "playing");
}

TEST (PreviewFunctions, SeekOnTheLoadedSoundIsClampedAndUnreadableFilesKeepWhatPlays)
{
    Bridge b;
    b.markDownloaded ("15", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/15.wav"), 2.0));
    ASSERT_EQ (b.call ("play", { "15" }).toString(), "playing");

    // Seek clamps its fraction to the range 0 to 1: 1.5 on the 2 s sound lands at 2.0 s, and -2
    // lands at 0.
    EXPECT_EQ (b.call ("seek", { "15", 1.5 }).toString(), "playing");
    EXPECT_NEAR (positionOf (lastPreviewState (b)), 2.0, 0.05);
    EXPECT_EQ (b.call ("seek", { "15", -2 }).toString(), "playing");
    EXPECT_NEAR (positionOf (lastPreviewState (b)), 0.0, 0.05);

    const auto broken = b.home.home().getChildFile ("lib/16.wav");
    // Text that only starts with "RIFF" does not decode, so play answers "error" and sound 15
    // keeps playing.
    broken.replaceWithText ("RIFF but not really");
    b.markDownloaded ("16", broken);
    EXPECT_EQ (b.call ("play", { "16" }).toString(), "error");
    EXPECT_EQ (b.processor.getCurrentPreviewId(), "15");
    EXPECT_TRUE (b.processor.getPreviewPlayer().getStatus().playing);
}

TEST (PreviewFunctions, PreviewStateIsSentOnlyWhenItChanges)
{
    Bridge b;
    // The first tick may send an initial state, so the baseline count is taken after it.
    b.editor->timerCallback();
    const auto before = b.eventsNamed ("previewState").size();
    b.editor->timerCallback();
    b.editor->timerCallback();
    EXPECT_EQ (b.eventsNamed ("previewState").size(), before);

    b.markDownloaded ("17", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/17.wav"), 1.0));
    ASSERT_EQ (b.call ("play", { "17" }).toString(), "playing");
    const auto afterPlay = b.eventsNamed ("previewState").size();
    // play itself sends exactly one state, with no timer tick needed.
    EXPECT_EQ (afterPlay, before + 1);

    // Half a second of audio moves the position: one more state.
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    // Renders 47 × 512 = 24064 frames. The check below only requires the position to pass 0.3 s.
    for (int i = 0; i < 47; ++i)
        b.processor.processBlock (out, midi);
    b.editor->timerCallback();
    ASSERT_EQ (b.eventsNamed ("previewState").size(), afterPlay + 1);
    EXPECT_GT (positionOf (lastPreviewState (b)), 0.3);

    b.call ("stop");
    // stop sends a state whose position is reset to 0.
    EXPECT_EQ (positionOf (lastPreviewState (b)), 0.0);
}

TEST (PreviewFunctions, VolumeAndPlayOptionsAreCheckedAndClamped)
{
    Bridge b;
    const struct
    {
        juce::var value;
        bool accepted;
        float gain;
    } volumes[] = {
        { "0.5", false, 0.8f }, { 0.5, true, 0.5f }, { 2, true, 1.0f }, { -1, true, 0.0f },
        { 1e39, true, 0.0f },   { juce::var(), false, 0.0f },
    };
    for (const auto& v : volumes)
    {
        // The cases run in order, and a refused value leaves the gain as it was. That is why "0.5"
        // (a string) reads the starting 0.8 and the void var reads the 0.0 left by the case before
        // it. 1e39 is accepted but is beyond float range and reads back 0, while 2 and -1 clamp to
        // 1 and 0.
        EXPECT_EQ ((bool) b.call ("setVolume", { v.value }), v.accepted) << v.value.toString();
        EXPECT_FLOAT_EQ ((float) b.call ("getVolume"), v.gain) << v.value.toString();
    }

    // Each field tests a rule. A non-numeric soundBpm is stored as 0, targetBpm clamps to 400,
    // semitones clamp to -24, a numeric loop is not taken as true, and the absent followHost stays
    // false.
    auto* options = new juce::DynamicObject();
    options->setProperty ("soundBpm", "120");
    options->setProperty ("targetBpm", 1000);
    options->setProperty ("semitones", -30);
    options->setProperty ("loop", 1);
    EXPECT_TRUE ((bool) b.call ("setPlayOptions", { juce::var (options) }));
    const auto stored = b.processor.getPlayOptions();
    EXPECT_EQ (stored.soundBpm, 0.0);
    EXPECT_EQ (stored.targetBpm, 400.0);
    EXPECT_EQ (stored.semitones, -24.0);
    EXPECT_FALSE (stored.loop);
    EXPECT_FALSE (stored.followHost);

    EXPECT_FALSE ((bool) b.call ("setPlayOptions", { "loop" }));
    EXPECT_FALSE ((bool) b.call ("setPlayOptions", { juce::Array<juce::var> { 1, 2 } })); // an array is no options object
    // Refused calls leave the stored options untouched.
    EXPECT_EQ (b.processor.getPlayOptions().targetBpm, 400.0);
}

TEST (PreviewFunctions, SoundPreviewStopsTheMidiFilePreview)
{
    Bridge b;
    // Starts a MIDI preview of one note so the test can show that a sound preview stops it.
    ASSERT_TRUE ((bool) b.call ("playMidi", { R"({"ppq": 480, "notes": [[0, 480, 60, 100]]})", 120, true }));
    ASSERT_TRUE ((bool) b.call ("getMidiState")["playing"]);

    b.markDownloaded ("18", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/18.wav"), 0.5));
    ASSERT_EQ (b.call ("play", { "18" }).toString(), "playing");
    EXPECT_FALSE ((bool) b.call ("getMidiState")["playing"]);
}
