/*
 * Tests the "renderSound" function. Bad requests are refused at once; a good one writes a file
 * into the library's "Edited" folder and replies later with its name and path. The tests also
 * cover what happens when the editor, or the whole bridge, goes away while a render runs.
 * callDeferred returns a Deferred whose completions count and value fill in once the reply
 * arrives. waitFor pumps the message loop for up to 60 s until that happens.
 */
#include "BridgeTestSupport.h"

#include "editor/bridge/NativeFunctions.h"

using bridgetest::Bridge;

namespace
{
using Args = std::vector<juce::var>;

juce::var options (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    return tallowmere::makeObject (pairs);
}

bool waitFor (const std::shared_ptr<Bridge::Deferred>& d)
{
    // Tests for any completion, so a duplicate reply is still caught by the explicit count checks.
    return storetest::pumpUntil ([&] { return d->completions > 0; }, 60000);
}
} // namespace

TEST (RenderFunctions, RefusedRequestsAnswerAtOnce)
{
    Bridge b;
    b.markDownloaded ("31", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/Kick.wav"), 0.2));

    // Options must be an object and the id a non-empty string. A valid id with no downloaded file
    // answers "download_first".
    const std::pair<Args, const char*> cases[] = {
        { { "31" }, "bad_request" },
        { { "31", "{}" }, "bad_request" },      // a string, not an object
        { { "31", juce::Array<juce::var> { 1, 2 } }, "bad_request" }, // an array, not an options object
        { { "", options ({}) }, "bad_request" },
        { { 31, options ({}) }, "bad_request" },
        { { "32", options ({}) }, "download_first" },
    };
    for (const auto& [args, error] : cases)
    {
        const auto reply = b.call ("renderSound", args);
        // Compared as compact JSON, so the refusal must hold exactly the ok and error fields.
        EXPECT_EQ (juce::JSON::toString (reply, true), juce::String (R"({"ok": false, "error": ")") + error + "\"}");
    }
}

TEST (RenderFunctions, WritesIntoTheEditedFolderAndRepliesLater)
{
    Bridge b;
    b.markDownloaded ("31", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/Kick 01.wav"), 0.5));
    const auto edited = b.store().getLibraryFolder().getChildFile ("Edited");

    // The label " take/1? " is trimmed and loses its '/' and '?', giving "take1". That is appended
    // in parentheses to the source's base name: "Kick 01 (take1).wav".
    const auto first = b.callDeferred ("renderSound", { "31", options ({ { "end", 0.25 }, { "normalize", true } }), " take/1? " });
    ASSERT_TRUE (waitFor (first));
    ASSERT_TRUE ((bool) first->value["ok"]) << juce::JSON::toString (first->value);
    EXPECT_EQ (first->value["name"].toString(), "Kick 01 (take1).wav");
    const juce::File written (first->value["path"].toString());
    EXPECT_EQ (written, edited.getChildFile ("Kick 01 (take1).wav"));
    EXPECT_TRUE (written.existsAsFile());

    // The same request again gets a name of its own.
    const auto second = b.callDeferred ("renderSound", { "31", options ({}), " take/1? " });
    ASSERT_TRUE (waitFor (second));
    ASSERT_TRUE ((bool) second->value["ok"]);
    // The name "Kick 01 (take1).wav" is taken, so the same label gets a different path.
    EXPECT_NE (second->value["path"].toString(), written.getFullPathName());
    // The first request was answered exactly once.
    EXPECT_EQ (first->completions, 1);

    // A region that leaves nothing is a deferred error.
    const auto empty = b.callDeferred ("renderSound", { "31", options ({ { "start", 1.0 }, { "end", 0.5 } }) });
    ASSERT_TRUE (waitFor (empty));
    EXPECT_FALSE ((bool) empty->value["ok"]);
    EXPECT_EQ (empty->value["error"].toString(), juce::String::fromUTF8 ("Nothing left to save \xe2\x80\x94 check the start and end."));
}

TEST (RenderFunctions, ClosedEditorStillGetsItsFileWrittenButNoReply)
{
    Bridge b;
    b.markDownloaded ("31", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/Pad.wav"), 1.0));
    const auto edited = b.store().getLibraryFolder().getChildFile ("Edited");

    const auto pending = b.callDeferred ("renderSound", { "31", options ({ { "semitones", 3 }, { "fadeOut", 0.1 } }), "up" });
    // The editor is destroyed before the render can finish.
    b.editor.reset();

    // Waits for both the file and an empty work pool, so the render has fully ended.
    ASSERT_TRUE (storetest::pumpUntil ([&] { return edited.getChildFile ("Pad (up).wav").existsAsFile()
                                                    && b.store().workPool.getNumJobs() == 0; }, 60000));
    // Pumps longer so a reply, if one were posted, would have been delivered by now.
    storetest::pumpFor (200);
    EXPECT_EQ (pending->completions, 0);
}

TEST (RenderFunctions, ClosingTheLastInstanceStopsALongRenderAtOnce)
{
    // A minute of sound shifted in pitch takes seconds; closing must not wait for it.
    auto b = std::make_unique<Bridge>();
    b->markDownloaded ("31", bridgetest::writeSineWav (b->home.home().getChildFile ("lib/Long.wav"), 60.0));
    const auto pending = b->callDeferred ("renderSound", { "31", options ({ { "semitones", 3 } }), "up" });
    storetest::pumpFor (400);
    // After 400 ms the sixty-second render is still running as the only work job.
    ASSERT_EQ (b->store().workPool.getNumJobs(), 1);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    b.reset(); // the processor is the store's last holder
    const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
    std::printf ("    closing during a render took %.1f ms\n", ms);
    // Destroying the bridge in under a second shows it does not wait for the render to finish, and
    // no reply is ever delivered.
    EXPECT_LT (ms, 1000.0);
    EXPECT_EQ (pending->completions, 0);
}
