/*
 * Tests how PianoSet chooses a zone, how a sample list is decoded into zones, and the shared
 * cached piano. A note plays from the zone with the nearest root, and an equal distance goes to
 * the lower root. decodePiano drops samples that fail to decode, sorts the zones it keeps by root,
 * and returns null when no zone survives. getSharedPiano returns the same object while a caller
 * holds it, and the cache does not keep that object alive by itself.
 */
#include "engine/PianoSet.h"

#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>

using tallowmere::PianoSet;

namespace
{
// Adds one zone per root in the order given, each with a short sine, because only the root notes
// matter to the lookup.
PianoSet pianoWithRoots (std::initializer_list<int> roots)
{
    PianoSet piano;
    for (int root : roots)
        piano.zones.push_back ({ root, tallowmere::test::makeSine (1, 0.01, 44100.0, 440.0) });
    return piano;
}
} // namespace

TEST (PianoSet, EachNotePlaysFromTheNearestZoneAndTiesGoLow)
{
    std::vector<int> everyThird;
    for (int n = 21; n <= 108; n += 3)
        everyThird.push_back (n);
    PianoSet full;
    for (int root : everyThird)
        full.zones.push_back ({ root, tallowmere::test::makeSine (1, 0.01, 44100.0, 440.0) });

    // For example, 22 is one semitone from 21 and two from 24, so it takes 21. Notes 0 and 127 lie
    // beyond the ends and take 21 and 108.
    const std::pair<int, int> cases[] = { { 22, 21 }, { 23, 24 }, { 0, 21 }, { 127, 108 }, { 60, 60 }, { 61, 60 }, { 62, 63 } };
    for (const auto& [note, root] : cases)
    {
        const auto* zone = full.findZone (note);
        ASSERT_NE (zone, nullptr);
        EXPECT_EQ (zone->rootNote, root) << "note " << note;
    }

    // Without the zone for 60, note 60 lies between 57 and 63: the lower wins.
    const auto gap = pianoWithRoots ({ 54, 57, 63, 66 });
    EXPECT_EQ (gap.findZone (60)->rootNote, 57);
    EXPECT_EQ (PianoSet().findZone (60), nullptr);
}

TEST (PianoSet, DecodeLeavesOutBrokenSamplesAndSortsZones)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto samples = tallowmere::buildPianoSampleList();
    ASSERT_EQ (samples.size(), 30u);

    const char garbage[] = "OggS but not really a stream";
    // Both valid and broken entries are given out of order: index 5 is note 36, index 0 is 21 and
    // index 29 is 108. The garbage bytes and the null pointer must both be dropped.
    std::vector<tallowmere::PianoSample> list { samples[5], samples[0], { 50, garbage, sizeof (garbage) },
                                                { 51, nullptr, 100 }, samples[29] };
    const auto piano = tallowmere::decodePiano (formats, list);
    ASSERT_NE (piano, nullptr);
    ASSERT_EQ (piano->zones.size(), 3u);
    EXPECT_EQ (piano->zones[0].rootNote, 21);
    EXPECT_EQ (piano->zones[1].rootNote, 36);
    EXPECT_EQ (piano->zones[2].rootNote, 108);
    for (const auto& z : piano->zones)
    {
        EXPECT_LE (z.sound->getNumFrames() / z.sound->sampleRate, 10.0);
        EXPECT_GT (z.sound->getNumFrames(), 0);
    }

    // A list with only broken samples gives null, and so does an empty list.
    EXPECT_EQ (tallowmere::decodePiano (formats, { { 50, garbage, sizeof (garbage) } }), nullptr);
    EXPECT_EQ (tallowmere::decodePiano (formats, {}), nullptr);
}

TEST (PianoSet, SharedPianoIsDecodedOnceWhileHeldAndFreedAfter)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto first = tallowmere::getSharedPiano (formats);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->zones.size(), 30u);
    EXPECT_EQ (tallowmere::getSharedPiano (formats), first);

    std::weak_ptr<const PianoSet> watch = first;
    first.reset();
    EXPECT_TRUE (watch.expired()); // the cache does not keep it alive
    auto again = tallowmere::getSharedPiano (formats);
    ASSERT_NE (again, nullptr);
}
