/*
 * Checks that parseNameHints reads a tempo, a key and loop or one-shot words out of sample file
 * names, and that MusicalKey spells key names the way they are usually written. One parameterised
 * test is driven by a table of Case rows. Each row gives a file name, the tempo expected from it,
 * whether that tempo came with a bpm unit, and the key name expected from it; zero and an empty
 * string mean nothing should be found. The other tests check the loop and one-shot flags and the
 * key spellings directly.
 */
#include "analysis/SoundAnalysis.h"

#include <gtest/gtest.h>

using tallowmere::MusicalKey;
using tallowmere::parseNameHints;

namespace
{
struct Case
{
    const char* name;
    double bpm;          // 0: none
    // True when the name marks the tempo with "bpm" beside the number, as in "Drums_124bpm"; false
    // for a bare number, such as the 120 in "Loop_Am120".
    bool bpmFromUnit;
    const char* key;     // "" : none
};

class NameHintCases : public ::testing::TestWithParam<Case> {};

TEST_P (NameHintCases, TempoAndKey)
{
    const auto& c = GetParam();
    const auto hints = parseNameHints (c.name);
    // A zero tempo in the table means the name must yield none, so only positive values check the
    // value and the unit flag.
    if (c.bpm > 0.0)
    {
        ASSERT_TRUE (hints.bpm.has_value()) << c.name;
        EXPECT_DOUBLE_EQ (*hints.bpm, c.bpm) << c.name;
        EXPECT_EQ (hints.bpmFromUnit, c.bpmFromUnit) << c.name;
    }
    else
        EXPECT_FALSE (hints.bpm.has_value()) << c.name << " read as " << *hints.bpm;
    // An empty key string begins with its terminator, so a zero first character selects the branch
    // that expects no key.
    if (*c.key != 0)
    {
        ASSERT_TRUE (hints.key.has_value()) << c.name;
        EXPECT_EQ (hints.key->name(), c.key) << c.name;
    }
    else
        EXPECT_FALSE (hints.key.has_value()) << c.name << " read as " << hints.key->name();
}

// Spellings vary on purpose: "F#min", "Bb_min", "Gsharp minor" and "Dmaj" must come out as "F#m",
// "Bbm", "G#m" and "D". In "Keys_Loop_D_110_BPM_48" the number before BPM is the tempo, not the
// trailing 48.
INSTANTIATE_TEST_SUITE_P (Names, NameHintCases, ::testing::Values (
    Case { "Drums_124bpm.wav", 124, true, "" },
    Case { "Keys 92 BPM Am.flac", 92, true, "Am" },
    Case { "bpm_87.5_F#min.wav", 87.5, true, "F#m" },
    Case { "Loop_Am120.wav", 120, false, "Am" },
    Case { "Pad C major.aiff", 0, false, "C" },
    Case { "Bass_Bb_min_140bpm.wav", 140, true, "Bbm" },
    Case { "Ebm_Chords_100_BPM.ogg", 100, true, "Ebm" },
    Case { "Gsharp minor lead.wav", 0, false, "G#m" },
    Case { "Guitar_Dmaj_loop.wav", 0, false, "D" },
    Case { "key of E 90.wav", 90, false, "E" },
    Case { "Keys_Loop_D_110_BPM_48.wav", 110, true, "D" },
    // Not keys or tempos: a bare capital, a synth name, a sample number, a year.
    Case { "Kick A.wav", 0, false, "" },
    Case { "FM_Bass_03.wav", 0, false, "" },
    Case { "Snare_808.wav", 0, false, "" },
    Case { "Beat 2024 Final.wav", 0, false, "" },
    Case { "Bass Drum Cool.wav", 0, false, "" },
    Case { "Take_07.mp3", 0, false, "" }));

// saysLoop is set for "Loop" and also for "HouseGroove_2", which has no word loop. saysOneShot is
// set for both "One-Shot" and "hit".
TEST (NameHints, LoopAndOneShotWords)
{
    EXPECT_TRUE (parseNameHints ("Drum Loop 03.wav").saysLoop);
    EXPECT_TRUE (parseNameHints ("HouseGroove_2.wav").saysLoop);
    EXPECT_FALSE (parseNameHints ("Kick_01.wav").saysLoop);
    EXPECT_TRUE (parseNameHints ("Snare One-Shot.wav").saysOneShot);
    EXPECT_TRUE (parseNameHints ("perc_hit_4.wav").saysOneShot);
    EXPECT_FALSE (parseNameHints ("White Noise Riser.wav").saysOneShot);
}

// The first field counts semitones from C, as these pairs show: 10 is spelled Bb rather than A#, 6
// is F#, and 1 with minor is C#m.
TEST (MusicalKeyNames, SharpsAndFlatsAsUsuallyWritten)
{
    EXPECT_EQ ((MusicalKey { 10, false }).name(), "Bb");
    EXPECT_EQ ((MusicalKey { 10, true }).name(), "Bbm");
    EXPECT_EQ ((MusicalKey { 6, false }).name(), "F#");
    EXPECT_EQ ((MusicalKey { 1, true }).name(), "C#m");
    EXPECT_EQ ((MusicalKey { 9, true }).name(), "Am");
}
} // namespace
