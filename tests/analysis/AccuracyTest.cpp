// The analyser on the set rendered with FluidSynth: drum grooves, chord loops and
// bass lines at 70-180 BPM in every key, and one-shots.

#include "TestSetEvaluation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace tallowmere;

TEST (AnalysisAccuracy, MeetsTheGoalsOnTheRenderedSet)
{
    const std::string folder = TALLOWMERE_ANALYSIS_SET_DIR;
    const auto error = analysis_set::ensureSet (folder);
    ASSERT_TRUE (error.empty()) << error;
    const auto entries = analysis_set::readManifest (folder);
    ASSERT_GE (entries.size(), 60u);

    const auto f = analysis_set::evaluate (folder, entries, 2);
    analysis_set::print (f, std::cout);
    // scripts/test.sh shows the figures at its end; the misses stay in this log.
    if (const char* log = std::getenv ("TALLOWMERE_FIGURES_LOG"))
    {
        std::ostringstream text;
        auto brief = f;
        brief.misses.clear();
        analysis_set::print (brief, text);
        std::ofstream (log, std::ios::app) << text.str();
    }

    EXPECT_EQ (f.errors, 0);
    // Tempo: 95 % within 1 %, and never half or double.
    EXPECT_GE (f.tempoPercent(), 95.0);
    EXPECT_EQ (f.tempoHalfOrDouble, 0);
    EXPECT_GE (analysis_set::Figures::percent (f.unhintedTempoRight, f.unhintedLoops), 95.0);
    // Loop or one-shot, and no tempo for a one-shot.
    EXPECT_GE (analysis_set::Figures::percent (f.loopsCalledLoops, f.loops), 95.0);
    EXPECT_EQ (f.oneShotsCalledOneShots, f.oneShots);
    EXPECT_EQ (f.oneShotsWithTempo, 0);
    // Key: 80 % exact over the tonal loops, and no key for drums.
    EXPECT_GE (f.keyPercent(), 80.0);
    EXPECT_GE (analysis_set::Figures::percent (f.unhintedKeyExact, f.unhintedKeyed), 80.0);
    EXPECT_LE (f.drumsWithKey, f.drums / 10);
}
