#pragma once

// The analyser's parts, each a pure function of a mono signal at a reduced rate.
// Internal to the analysis library; exposed for its tests.

#include "analysis/SoundAnalysis.h"

#include <array>
#include <optional>
#include <vector>

namespace tallowmere::analysis
{
/** Onset strength per hop (aubio's spectral flux, rectified against its local
    mean) and the onsets aubio picks from it; bright is the same for the band
    1.2-5 kHz only, where a snare or a clap stands out from a kick. */
struct OnsetTrack
{
    double hopSeconds = 0.0;
    std::vector<float> strength, bright;
    std::vector<double> onsetSeconds;
};

OnsetTrack detectOnsets (const std::vector<float>& mono, double rate);

/** Loudness shape used by the loop rule: the level at the end against the level
    of the loudest part, in dB (very negative for a sound that has died away). */
double tailLevelDb (const std::vector<float>& mono, double rate);

struct TempoReading
{
    std::optional<double> bpm;
    int beats = 0;        ///< whole beats in the loop, 0 when the length is not whole beats
    bool fromName = false;
    double gridFit = 0.0; ///< share of onset strength on the reading's sixteenth grid
};

/** The tempo of a loop of the given length: the whole number of beats (4/4 bars,
    1/2/4/8/16 of them preferred) whose tempo is usual and agrees with where the
    onsets fall; a tempo from the name when the length agrees with it. When the
    onsets cover only the start of a longer file (wholeFile false), the length
    says nothing and the onsets' period alone gives the tempo. */
TempoReading readLoopTempo (const OnsetTrack& onsets, double lengthSeconds, const NameHints& hints, bool wholeFile = true);

/** The metrical score of one reading (beat period in seconds, beats in the loop):
    how much the onsets favour this level over its half and double. Exposed for tests. */
double metricalScore (const OnsetTrack& onsets, double beatSeconds, int beats);

/** Share of onset strength within a few milliseconds of a sixteenth grid. */
double gridFit (const OnsetTrack& onsets, double beatSeconds, int beats);

struct LoopDecision
{
    bool isLoop = false;
    TempoReading tempo;
};

LoopDecision decideLoop (const OnsetTrack& onsets, double lengthSeconds, double tailDb, const NameHints& hints,
                         bool wholeFile = true);

struct KeyReading
{
    std::optional<MusicalKey> key;
    bool fromName = false;
    float confidence = 0.0f;
    float tonality = 0.0f;                ///< share of spectral energy in tonal peaks
    std::array<float, 12> chroma {};      ///< pitch-class weights, the opening counted twice
    std::array<float, 24> scores {};      ///< correlation per key: 0..11 major, 12..23 minor
};

KeyReading readKey (const std::vector<float>& mono, double rate, const NameHints& hints);
} // namespace tallowmere::analysis
