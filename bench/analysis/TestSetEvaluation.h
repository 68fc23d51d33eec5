#pragma once

// The accuracy set made by make_test_set.py: reading its manifest, analysing every
// file and counting what came out right. Shared by the accuracy test and the
// benchmark, which prints the same figures.

#include "analysis/SoundAnalysis.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere::analysis_set
{
struct Entry
{
    std::string file, kind;
    bool loop = false;
    double bpm = 0.0;
    int bars = 0;
    std::optional<MusicalKey> key;
    bool hinted = false;
};

/** Makes the set in folder unless it is already there (about 15 s); empty on
    success, else why not. */
std::string ensureSet (const std::string& folder);

std::vector<Entry> readManifest (const std::string& folder);

struct Figures
{
    int files = 0, errors = 0;
    int loops = 0, oneShots = 0, loopsCalledLoops = 0, oneShotsCalledOneShots = 0, oneShotsWithTempo = 0;
    int tempoRight = 0, tempoHalfOrDouble = 0, tempoOther = 0, tempoNone = 0;
    int unhintedLoops = 0, unhintedTempoRight = 0;
    int barsRight = 0;
    int keyed = 0, keyExact = 0, keyRelative = 0, keyFifth = 0, keyParallel = 0, keyOther = 0, keyNone = 0;
    int chordsKeyed = 0, chordsKeyExact = 0, bassKeyed = 0, bassKeyExact = 0;
    int unhintedKeyed = 0, unhintedKeyExact = 0;
    int drums = 0, drumsWithKey = 0;
    double wallSeconds = 0.0, cpuSeconds = 0.0, audioSeconds = 0.0;
    int threads = 1;
    std::vector<std::string> misses;

    static double percent (int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; }
    double tempoPercent() const { return percent (tempoRight, loops); }
    double keyPercent() const { return percent (keyExact, keyed); }
    double filesPerSecond() const { return wallSeconds > 0.0 ? files / wallSeconds : 0.0; }
};

Figures evaluate (const std::string& folder, const std::vector<Entry>& entries, int threads);

void print (const Figures& f, std::ostream& out);
} // namespace tallowmere::analysis_set
