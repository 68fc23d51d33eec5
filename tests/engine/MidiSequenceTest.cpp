/*
 * Checks MidiSequence::fromJson, which turns a JSON object holding a ppq value and an array of
 * [start tick, length in ticks, note, velocity] entries into a shared sequence of notes in beats,
 * or returns null. The tests cover tick-to-beat conversion and rounding of the length up to whole
 * bars, and stable sorting by start. They also cover skipping of bad entries, refusal of malformed
 * or oversized text, and the cap on the number of notes kept.
 */
#include "engine/MidiSequence.h"

#include <gtest/gtest.h>

using tallowmere::MidiSequence;

namespace
{
// Builds the top-level object, with ppq passed as text so tests can insert invalid values such as
// 0, a string or NaN.
juce::String notesJson (const juce::String& notes, const juce::String& ppq = "480")
{
    return "{\"ppq\": " + ppq + ", \"notes\": [" + notes + "]}";
}
} // namespace

TEST (MidiSequence, TicksBecomeBeatsAndTheLengthRoundsUpToWholeBars)
{
    // Sorting puts the tick-0 entry first, so the first JSON entry is notes[1]: 960 / 480 = beat
    // 2, ending 240 ticks later at 2.5, with velocity 127 mapped to 1.
    const auto s = MidiSequence::fromJson (notesJson ("[960, 240, 60, 127], [0, 4320, 48, 64]"));
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->notes.size(), 2u);
    EXPECT_DOUBLE_EQ (s->notes[1].startBeat, 2.0);
    EXPECT_DOUBLE_EQ (s->notes[1].endBeat, 2.5);
    EXPECT_EQ (s->notes[1].note, 60);
    EXPECT_FLOAT_EQ (s->notes[1].velocity, 1.0f);
    EXPECT_FLOAT_EQ (s->notes[0].velocity, 64.0f / 127.0f);
    // The length rounds up to a multiple of four beats: 4320 ticks end at beat 9, which becomes
    // 12.
    EXPECT_DOUBLE_EQ (s->lengthBeats, 12.0); // last end at beat 9

    // 3840 ticks end at beat 8, which stays 8; one more tick pushes the length to 12; ten ticks
    // still give one full bar of 4.
    const std::pair<const char*, double> lengths[] = {
        { "[0, 3840, 60, 100]", 8.0 },   // ends exactly on a bar line
        { "[0, 3841, 60, 100]", 12.0 },
        { "[0, 10, 60, 100]", 4.0 },     // at least one bar
    };
    for (const auto& [notes, beats] : lengths)
    {
        const auto t = MidiSequence::fromJson (notesJson (notes));
        ASSERT_NE (t, nullptr) << notes;
        EXPECT_DOUBLE_EQ (t->lengthBeats, beats) << notes;
    }
}

TEST (MidiSequence, SortsByStartKeepingJsonOrderForEqualStarts)
{
    const auto s = MidiSequence::fromJson (notesJson ("[480, 10, 1, 1], [0, 10, 2, 1], [480, 10, 3, 1], [0, 10, 4, 1]"));
    ASSERT_NE (s, nullptr);
    std::vector<int> order;
    for (const auto& n : s->notes)
        order.push_back (n.note);
    // The two notes at tick 0 keep their JSON order (2 before 4), then come the two at 480 (1
    // before 3).
    EXPECT_EQ (order, (std::vector<int> { 2, 4, 1, 3 }));
}

TEST (MidiSequence, SkipsEntriesOutOfRange)
{
    // Each rejected entry breaks one rule: velocity 128, note -1, zero length, too few fields,
    // negative start, not an array, a string or boolean note, note 128 with velocity 0, and a
    // length too large to be finite.
    const auto s = MidiSequence::fromJson (notesJson (
        "[0, 10, 60, 128], [0, 10, -1, 100], [0, 0, 60, 100], [0, 10, 60], [-1, 10, 60, 100],"
        "\"x\", [0, 10, \"60\", 100], [0, 10, true, 100], [0, 10, 128, 0], [0, 1e999, 60, 100],"
        "[5, 10, 60.7, 100.2, \"extra\"]"));
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->notes.size(), 1u); // only the last: fractions truncate, extras are ignored
    EXPECT_EQ (s->notes[0].note, 60);
    // Velocity 100.2 truncates to 100, giving 100 / 127.
    EXPECT_FLOAT_EQ (s->notes[0].velocity, 100.0f / 127.0f);
}

TEST (MidiSequence, RefusesMalformedOrHostileText)
{
    // Arrays nested 100,000 deep must give null. The list also refuses text over maxJsonLength,
    // ppq out of range or not a number, a missing or non-array notes field, and numbers or
    // exponents too large to hold.
    const juce::String deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // Padding one valid entry with maxJsonLength spaces takes the text over the limit while
    // keeping it well-formed.
    const juce::String tooLong = notesJson ("[0, 10, 60, 100]" + juce::String::repeatedString (" ", MidiSequence::maxJsonLength));
    const juce::String cases[] = {
        "",
        "not json",
        "{\"ppq\": 480, \"notes\": [[0, 10, 60, 100]]",       // unterminated
        "[1, 2, 3]",
        notesJson ("[0, 10, 60, 100]", "0"),
        notesJson ("[0, 10, 60, 100]", "32768"),
        notesJson ("[0, 10, 60, 100]", "\"480\""),
        notesJson ("[0, 10, 60, 100]", "NaN"),
        notesJson ("[0, 10, 60, 100]", "Infinity"),
        notesJson ("[NaN, 10, 60, 100]"),
        "{\"ppq\": 480}",
        "{\"ppq\": 480, \"notes\": {}}",
        notesJson (""),
        notesJson ("[0, 10, 60, 128], [0, 0, 60, 1]"),        // nothing valid remains
        "{\"ppq\": 480, \"notes\": " + deep + "}",
        deep,
        tooLong,
        notesJson ("[0, 10, 60, 100]", "333333333333333333333"), // overflows the parser (found by fuzzing)
        notesJson ("[0, 10, 60, 100], [12345678901234567890, 10, 60, 100]"),
        notesJson ("[0, 10, 60, 100], [1e0400000000, 10, 60, 100]"),       // an exponent that overflows
        notesJson ("[0, 10, 60, 100], [1.5E-0400000000, 10, 60, 100]"),
    };
    for (const auto& json : cases)
        EXPECT_EQ (MidiSequence::fromJson (json), nullptr) << json.substring (0, 80);
    // Exponents such as e2 and E+1 are accepted: 1.5e2 is tick 150 and 1E+1 is a ten-tick length.
    EXPECT_NE (MidiSequence::fromJson (notesJson ("[1.5e2, 10, 60, 100], [0, 1E+1, 60, 100]")), nullptr); // short exponents are fine
}

TEST (MidiSequence, KeepsAtMostTwentyThousandNotesFromAHugeArray)
{
    // Just under the character limit: about 190,000 entries.
    std::string entries;
    const std::string one ("[0,9,60,99],");
    // The 40 characters held back leave room for the wrapper text that notesJson adds; each
    // 12-character entry is valid.
    const int count = (MidiSequence::maxJsonLength - 40) / (int) one.size();
    for (int i = 0; i < count; ++i)
        entries += one;
    // Drops the trailing comma so the array stays valid JSON.
    entries.pop_back();
    const auto json = notesJson (juce::String (entries));
    ASSERT_LE (json.length(), MidiSequence::maxJsonLength);

    const auto s = MidiSequence::fromJson (json);
    ASSERT_NE (s, nullptr);
    // Only maxNotes notes are kept, instead of the whole input being refused.
    EXPECT_EQ ((int) s->notes.size(), MidiSequence::maxNotes);
}
