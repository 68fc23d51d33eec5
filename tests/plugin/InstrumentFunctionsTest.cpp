/*
 * Checks the sampler, note and MIDI preview functions through a Bridge by giving each one good and
 * malformed arguments. It then reads back the replies, the sampler state, the queued MIDI or the
 * processor's audio output. Notes sent by playNote are read by draining the processor's note
 * queue. The delay test instead runs processBlock at real-time pace.
 */
#include "BridgeTestSupport.h"

#include "editor/bridge/NativeFunctions.h"

using bridgetest::Bridge;

namespace
{
using Args = std::vector<juce::var>;

// Turns the arguments into JSON for failure messages, cut to 100 characters so that the 2 MiB
// string among the playMidi cases stays short.
juce::String describe (const Args& args)
{
    juce::Array<juce::var> list;
    for (const auto& a : args)
        list.add (a);
    return juce::JSON::toString (juce::var (list), true).substring (0, 100);
}

/** The messages that playNote queued, in order. */
std::vector<juce::MidiMessage> queuedNotes (Bridge& b)
{
    juce::MidiBuffer midi;
    // A block a minute from now: every queued note is due.
    b.processor.getNoteQueue().popAllInto (midi, 512, 48000.0, tallowmere::NoteQueue::nowMicros() + 60000000);
    std::vector<juce::MidiMessage> notes;
    for (const auto m : midi)
        notes.push_back (m.getMessage());
    return notes;
}

juce::String notesJson (int ppq, const juce::String& notes)
{
    // Builds the text that playMidi takes. The notes are passed in already written as arrays of
    // four numbers.
    return "{\"ppq\": " + juce::String (ppq) + ", \"notes\": [" + notes + "]}";
}
} // namespace

TEST (InstrumentFunctions, SamplerSoundsLoadFromDownloadsOrPreviewsAndReportMissingOrBroken)
{
    Bridge b;
    // Id 11 is a downloaded file, 12 exists only as a cached preview, and 13 is a download that
    // does not decode.
    b.markDownloaded ("11", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/a.wav"), 0.5));
    bridgetest::writeCachedPreview (b.store(), "12", bridgetest::sineWavBytes (0.3));
    const auto broken = b.home.home().getChildFile ("lib/broken.wav");
    broken.replaceWithText ("not audio");
    b.markDownloaded ("13", broken);

    struct Case { const char* function; Args args; const char* reply; };
    // Pad indices run from 0 to 15, and 15.0 passes as a whole number. Index 16, index -1, a
    // string, a boolean or no arguments give an error. An id must be a string that matches
    // exactly, so 11 as a number and "011" are missing.
    const Case cases[] = {
        { "setKeyboardSound", { "11" }, "ok" },
        { "setKeyboardSound", { "12" }, "ok" },      // a cached preview plays too
        { "setKeyboardSound", { "13" }, "error" },
        { "setKeyboardSound", { "99" }, "missing" },
        { "setKeyboardSound", { 11 }, "missing" },   // not a string: no id
        { "setKeyboardSound", { "011" }, "missing" },
        { "setKeyboardSound", {}, "missing" },
        { "setPad", { 0, "11" }, "ok" },
        { "setPad", { 15.0, "12" }, "ok" },
        { "setPad", { 4, "13" }, "error" },
        { "setPad", { 4, "99" }, "missing" },
        { "setPad", { 16, "11" }, "error" },
        { "setPad", { -1, "11" }, "error" },
        { "setPad", { "3", "11" }, "error" },
        { "setPad", { true, "11" }, "error" },
        { "setPad", {}, "error" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (b.call (c.function, c.args).toString(), c.reply)
            << c.function << " " << describe (c.args);

    // The later failed calls did not undo the earlier successes: keys stays true and pads 0 and 15
    // are set, while pad 4 stayed empty. The mode is "keys" although it was never set.
    auto state = b.call ("getSamplerState");
    EXPECT_EQ (juce::JSON::toString (state, true),
               R"({"mode": "keys", "keys": true, "pads": [true, false, false, false, false, false, false, false, false, false, false, false, false, false, false, true]})");

    EXPECT_EQ (b.call ("setPad", { 15 }).toString(), "ok"); // no id: clears the pad
    state = b.call ("getSamplerState");
    EXPECT_FALSE ((bool) state["pads"][15]);
}

TEST (InstrumentFunctions, SamplerModeTakesOnlyTheThreeNames)
{
    Bridge b;
    // Only the exact lowercase names pass; upper case, a number, void and the empty string are
    // refused.
    const std::pair<juce::var, bool> cases[] = { { "kit", true }, { "off", true }, { "keys", true },
                                                 { "KIT", false }, { 2, false }, { juce::var(), false }, { "", false } };
    for (const auto& [mode, accepted] : cases)
        EXPECT_EQ ((bool) b.call ("setSamplerMode", { mode }), accepted) << mode.toString();
    EXPECT_EQ (b.call ("getSamplerState")["mode"].toString(), "keys"); // refused values changed nothing

    b.call ("setSamplerMode", { "kit" });
    // After an accepted change, the mode reads back as set.
    EXPECT_EQ (b.call ("getSamplerState")["mode"].toString(), "kit");
}

TEST (InstrumentFunctions, PlayNoteQueuesVelocityBytesOnChannelOne)
{
    Bridge b;
    // A status of -1 marks a case where nothing may be queued.
    struct Case { Args args; bool reply; int status, note, velocity; };
    // Velocity is the value times 127, rounded and capped. So 0.5 gives 63.5, which becomes 64,
    // and both 1.0 and 7.0 give 127. 0.01 is expected as 6, the same as 0.05. A note-off sends
    // 0x80 with velocity 0, and the note number may come as a double. Notes 128 and -1 are
    // accepted but queue nothing. Strings, a number in place of the boolean, or a missing third
    // argument are refused.
    const Case cases[] = {
        { { 60, 0.5, true }, true, 0x90, 60, 64 },
        { { 60, 0.01, true }, true, 0x90, 60, 6 },
        { { 60, 0.05, true }, true, 0x90, 60, 6 },     // 6.35 rounds to 6
        { { 61, 1.0, true }, true, 0x90, 61, 127 },
        { { 62, 7.0, true }, true, 0x90, 62, 127 },
        { { 63, 0.5, false }, true, 0x80, 63, 0 },
        { { 0.0, 0.5, true }, true, 0x90, 0, 64 },
        { { 128, 1, true }, true, -1, 0, 0 },          // accepted, nothing queued
        { { -1, 1, true }, true, -1, 0, 0 },
        { { "60", 0.5, true }, false, -1, 0, 0 },
        { { 60, "0.5", true }, false, -1, 0, 0 },
        { { 60, 0.5, 1 }, false, -1, 0, 0 },
        { { 60, 0.5 }, false, -1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto description = describe (c.args);
        EXPECT_EQ ((bool) b.call ("playNote", c.args), c.reply) << description;
        const auto notes = queuedNotes (b);
        if (c.status < 0)
        {
            EXPECT_TRUE (notes.empty()) << description;
            continue;
        }
        ASSERT_EQ (notes.size(), 1u) << description;
        const auto* bytes = notes[0].getRawData();
        EXPECT_EQ (notes[0].getRawDataSize(), 3);
        // 0x90 and 0x80 have a low nibble of 0, which is MIDI channel one.
        EXPECT_EQ ((int) bytes[0], c.status) << description;
        EXPECT_EQ ((int) bytes[1], c.note) << description;
        EXPECT_EQ ((int) bytes[2], c.velocity) << description;
    }
}

// A note from the page plays its constant delay after it came (a block and a margin),
// with blocks coming at the pace of real time.
TEST (InstrumentFunctions, QueuedNotesPlayTheKeySoundAfterTheConstantDelay)
{
    Bridge b;
    b.markDownloaded ("11", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/a.wav"), 0.5));
    ASSERT_EQ (b.call ("setKeyboardSound", { "11" }).toString(), "ok");
    // Prepared only after the keyboard sound has been set.
    b.processor.prepareToPlay (48000.0, 512);
    b.call ("playNote", { 60, 1.0, true });

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int heardInBlock = -1;
    for (int block = 0; block < 20 && heardInBlock < 0; ++block)
    {
        // Block k starts no earlier than k × 512 / 48 ms, about 10.67 ms per block, so the
        // processor sees blocks at the pace of audio at 48 kHz.
        while (juce::Time::getMillisecondCounterHiRes() < start + block * 512 / 48.0)
            juce::Thread::sleep (1);
        buffer.clear();
        b.processor.processBlock (buffer, midi);
        // A peak above 0.1 on the first channel marks the block in which the sine sound began.
        if (buffer.getMagnitude (0, 0, 512) > 0.1f)
            heardInBlock = block;
    }
    // The note must sound one to three blocks after the first, which is about 10.7 to 32 ms later.
    EXPECT_GE (heardInBlock, 1);
    EXPECT_LE (heardInBlock, 3);
    EXPECT_EQ (b.processor.getSampler().getNumActiveVoices(), 1);
}

TEST (InstrumentFunctions, PlayMidiRefusesBadInputAndKeepsARunningPreview)
{
    Bridge b;
    // At ppq 480 the two notes start at beats 0 and 2 and end at beat 2.5. The preview reports a
    // length of 4.0 beats.
    const auto good = notesJson (480, "[0, 480, 60, 100], [960, 240, 64, 90]");
    ASSERT_TRUE ((bool) b.call ("playMidi", { good, 100, false }));
    const auto running = b.call ("getMidiState");
    EXPECT_TRUE ((bool) running["playing"]);
    EXPECT_EQ ((double) running["lengthBeats"], 4.0);
    EXPECT_EQ ((double) running["bpm"], 100.0);

    // Refused: a missing third argument, a string tempo, 1 in place of the boolean, notes that are
    // not a string, broken JSON, ppq 0, a zero-length note with a velocity of 128, 5000 nested
    // brackets, and 2 097 153 spaces, which is one more than 2 MiB.
    const Args refused[] = {
        { good, 100 },
        { good, "100", false },
        { good, 100, 1 },
        { 5, 100, false },
        { "{", 100, false },
        { notesJson (0, "[0, 480, 60, 100]"), 100, false },
        { notesJson (480, "[0, 0, 60, 100], [0, 480, 60, 128]"), 100, false },
        { juce::String::repeatedString ("[", 5000), 100, false },
        { juce::String::repeatedString (" ", 2097153), 100, false },
    };
    for (const auto& args : refused)
        EXPECT_FALSE ((bool) b.call ("playMidi", args)) << describe (args);

    // The refused calls left the running preview and its tempo unchanged.
    const auto after = b.call ("getMidiState");
    EXPECT_TRUE ((bool) after["playing"]);
    EXPECT_EQ ((double) after["bpm"], 100.0);

    EXPECT_TRUE ((bool) b.call ("stopMidi"));
    // Stopping resets the beat to 0 but keeps the length and the tempo.
    EXPECT_EQ (juce::JSON::toString (b.call ("getMidiState"), true),
               R"({"playing": false, "beat": 0.0, "lengthBeats": 4.0, "bpm": 100.0})");
}

TEST (InstrumentFunctions, PlayMidiStopsTheCatalogPreviewAndClampsTheTempo)
{
    Bridge b;
    b.markDownloaded ("21", bridgetest::writeSineWav (b.home.home().getChildFile ("lib/s.wav"), 2.0));
    ASSERT_EQ (b.call ("play", { "21" }).toString(), "playing");
    ASSERT_TRUE (b.processor.getPreviewPlayer().getStatus().playing);

    // A tempo of 1000 is held to 400; the next call shows that 10 is raised to 20.
    ASSERT_TRUE ((bool) b.call ("playMidi", { notesJson (96, "[0, 96, 60, 100]"), 1000, true, true }));
    // Starting the MIDI preview stops the catalog preview and clears its id.
    EXPECT_FALSE (b.processor.getPreviewPlayer().getStatus().playing);
    EXPECT_TRUE (b.processor.getCurrentPreviewId().isEmpty());
    EXPECT_EQ ((double) b.call ("getMidiState")["bpm"], 400.0);

    ASSERT_TRUE ((bool) b.call ("playMidi", { notesJson (96, "[0, 96, 60, 100]"), 10, false }));
    EXPECT_EQ ((double) b.call ("getMidiState")["bpm"], 20.0);
}
