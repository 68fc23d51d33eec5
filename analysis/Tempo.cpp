#include "analysis/Detectors.h"

#include <algorithm>
#include <cmath>

namespace tallowmere::analysis
{
namespace
{
constexpr double minBpm = 55.0, maxBpm = 215.0;

/** The strongest onset strength within a hop of time t. */
float pooled (const std::vector<float>& track, double hopSeconds, double seconds)
{
    const long centre = std::lround (seconds / hopSeconds);
    float best = 0.0f;
    for (long k = centre - 1; k <= centre + 1; ++k)
        if (k >= 0 && k < (long) track.size())
            best = std::max (best, track[(size_t) k]);
    return best;
}

float pooled (const OnsetTrack& t, double seconds) { return pooled (t.strength, t.hopSeconds, seconds); }

/** Usual tempos: flat from 80 to 160 BPM, falling away on a log scale outside
    (-0.5 at 63 and 203 BPM), so it only breaks ties between readings that the
    onsets cannot tell apart. */
double tempoPrior (double bpm)
{
    const double x = std::max ({ 0.0, std::log2 (80.0 / bpm), std::log2 (bpm / 160.0) }) / 0.35;
    return -0.5 * x * x;
}

/** Loops are usually 1, 2, 4, 8 or 16 bars of 4/4. */
double lengthPrior (int beats)
{
    switch (beats)
    {
        case 4: case 8: case 16: case 32: case 64: return 0.0;
        case 128: return -0.5;
        case 2: return -1.0;
        case 12: case 24: case 48: return -1.2;
        default: return -2.0;
    }
}

/** Shifts the strength track so its peaks sit at the onsets' times: the spectral
    flux peaks a hop or two after an attack. The shift is the one that puts the most
    strength on the sixteenth grid of the given reading. */
OnsetTrack alignedTo (const OnsetTrack& t, double beatSeconds, int beats)
{
    int bestShift = 0;
    double bestSum = -1.0;
    for (int shift = -2; shift <= 6; ++shift)
    {
        double sum = 0.0;
        for (int i = 0; i < beats * 4; ++i)
        {
            const long k = std::lround (i * beatSeconds / 4.0 / t.hopSeconds) + shift;
            if (k >= 0 && k < (long) t.strength.size()) sum += t.strength[(size_t) k];
        }
        if (sum > bestSum) { bestSum = sum; bestShift = shift; }
    }
    OnsetTrack out = t;
    const auto shift = [bestShift] (const std::vector<float>& in, std::vector<float>& moved) {
        std::fill (moved.begin(), moved.end(), 0.0f);
        for (long k = 0; k < (long) in.size(); ++k)
            if (k - bestShift >= 0 && k - bestShift < (long) in.size())
                moved[(size_t) (k - bestShift)] = in[(size_t) k];
    };
    shift (t.strength, out.strength);
    shift (t.bright, out.bright);
    return out;
}

/** The tempo from the onsets' periodicity alone, for sounds whose length is not a
    whole number of beats: autocorrelation, each lag helped by its double and half. */
std::optional<double> periodicityTempo (const OnsetTrack& t)
{
    const auto n = t.strength.size();
    const auto lagOf = [&] (double bpm) { return 60.0 / bpm / t.hopSeconds; };
    const auto maxLag = (size_t) std::ceil (2.0 * lagOf (minBpm)) + 2;
    if (n < 2 * (size_t) lagOf (maxBpm) + 4 || t.hopSeconds <= 0.0) return {};
    std::vector<double> acf (std::min (maxLag, n - 1) + 1, 0.0);
    for (size_t lag = 1; lag < acf.size(); ++lag)
    {
        double s = 0.0;
        for (size_t i = 0; i + lag < n; ++i) s += (double) t.strength[i] * t.strength[i + lag];
        acf[lag] = s / (double) (n - lag);
    }
    const auto at = [&] (double lag) {
        const auto i = (size_t) lag;
        if (i + 1 >= acf.size() || lag < 1.0) return 0.0;
        const double f = lag - (double) i;
        return acf[i] * (1.0 - f) + acf[i + 1] * f;
    };
    double zero = 0.0;
    for (auto s : t.strength) zero += (double) s * s;
    zero /= (double) n;
    if (zero <= 0.0) return {};
    double bestScore = -1e9, bestBpm = 0.0;
    for (double bpm = minBpm; bpm <= maxBpm; bpm += 0.25)
    {
        const double lag = lagOf (bpm);
        const double score = (at (lag) + 0.5 * at (2.0 * lag) + 0.25 * at (lag / 2.0)) / zero + 0.3 * tempoPrior (bpm);
        if (score > bestScore) { bestScore = score; bestBpm = bpm; }
    }
    if (bestBpm <= 0.0) return {};
    return bestBpm;
}
TempoReading periodicityReading (const OnsetTrack& onsets, double lengthSeconds)
{
    const auto bpm = periodicityTempo (onsets);
    if (! bpm)
        return {};
    const int beats = std::max (1, (int) std::floor (lengthSeconds * *bpm / 60.0));
    return { *bpm, 0, false, gridFit (alignedTo (onsets, 60.0 / *bpm, beats), 60.0 / *bpm, beats) };
}
} // namespace

double gridFit (const OnsetTrack& t, double beatSeconds, int beats)
{
    // Local maxima of the strength above a tenth of the peak are the onsets here.
    double total = 0.0, onGrid = 0.0;
    const double step = beatSeconds / 4.0;
    for (size_t k = 1; k + 1 < t.strength.size(); ++k)
    {
        const float s = t.strength[k];
        if (s < 0.1f || s < t.strength[k - 1] || s < t.strength[k + 1]) continue;
        total += s;
        const double time = (double) k * t.hopSeconds;
        const double nearest = std::round (time / step) * step;
        if (std::abs (time - nearest) <= 1.5 * t.hopSeconds && nearest < beats * beatSeconds + step) onGrid += s;
    }
    // The very first frame has no history, so its flux is the first sound itself.
    if (! t.strength.empty() && t.strength[0] >= 0.1f && t.strength[0] >= (t.strength.size() > 1 ? t.strength[1] : 0.0f))
    {
        total += t.strength[0];
        onGrid += t.strength[0];
    }
    return total > 0.0 ? onGrid / total : 0.0;
}

double metricalScore (const OnsetTrack& t, double beatSeconds, int beats)
{
    if (beats < 1) return 0.0;
    double onBeats = 0.0, halfway = 0.0, odd = 0.0, even = 0.0;
    for (int i = 0; i < beats; ++i)
    {
        const double b = pooled (t, i * beatSeconds);
        onBeats += b;
        (i % 2 == 0 ? even : odd) += b;
        halfway += pooled (t, (i + 0.5) * beatSeconds);
    }
    onBeats /= beats;
    halfway /= beats;
    // The beat is the level where every position is strong (kick and snare alike)
    // and the positions halfway between are weaker. Read too slowly, the halfway
    // positions carry the backbeat; read too fast, every other beat is weak.
    const double alternation = beats >= 2 ? std::abs (even / ((beats + 1) / 2) - odd / (beats / 2)) : 0.0;
    // The backbeat: bright onsets (snare, clap) on beats 2 and 4 of a 4/4 bar rather
    // than on 1 and 3. Read at half the tempo they land halfway between beats; read
    // at double, on beat 3.
    double backbeat = 0.0;
    if (beats % 4 == 0 && ! t.bright.empty())
    {
        double on24 = 0.0, on13 = 0.0;
        for (int i = 0; i < beats; ++i)
            (i % 2 == 1 ? on24 : on13) += pooled (t.bright, t.hopSeconds, i * beatSeconds);
        // Only a reward: material without a backbeat (a bass line, chords) must not
        // be pushed away from readings that have no 4/4 bar to look at.
        backbeat = std::max (0.0, (on24 - on13) / (beats / 2));
    }
    return onBeats - halfway - 0.5 * alternation + backbeat;
}

TempoReading readLoopTempo (const OnsetTrack& onsets, double lengthSeconds, const NameHints& hints, bool wholeFile)
{
    TempoReading none;
    if (lengthSeconds <= 0.0 || onsets.strength.empty() || onsets.hopSeconds <= 0.0)
        return none;

    struct Candidate { int beats; double bpm; };
    std::vector<Candidate> candidates;
    for (int beats : { 2, 4, 8, 12, 16, 24, 32, 48, 64, 128 })
    {
        const double bpm = 60.0 * beats / lengthSeconds;
        if (bpm >= minBpm && bpm <= maxBpm) candidates.push_back ({ beats, bpm });
    }

    // The finest reading's sixteenths hold every other reading's grid; align on it.
    const int finest = candidates.empty() ? 0 : candidates.back().beats;
    const OnsetTrack track = finest > 0 ? alignedTo (onsets, lengthSeconds / finest, finest) : onsets;

    // A tempo written in the name, when the length is a whole number of its beats
    // (to 1 %), or when the onsets sit on its grid.
    if (hints.bpm)
    {
        const double named = *hints.bpm;
        const double exactBeats = lengthSeconds * named / 60.0;
        const int whole = (int) std::lround (exactBeats);
        // Whole beats in a count loops have (1, 2, 4, 8 ... bars, or half a bar).
        if (wholeFile && whole >= 2 && lengthPrior (whole) > -2.0 && std::abs (exactBeats - whole) <= 0.01 * whole)
        {
            const OnsetTrack own = alignedTo (onsets, 60.0 / named, whole);
            const double fit = gridFit (own, 60.0 / named, whole);
            if (hints.bpmFromUnit || fit >= 0.6)
                return { named, whole, true, fit };
        }
        if (hints.bpmFromUnit && exactBeats >= 2.0)
        {
            const int beats = (int) std::floor (exactBeats);
            const OnsetTrack own = alignedTo (onsets, 60.0 / named, beats);
            const double fit = gridFit (own, 60.0 / named, beats);
            if (fit >= 0.75)
                return { named, 0, true, fit };
        }
    }

    if (! wholeFile)
        return periodicityReading (onsets, lengthSeconds);

    double bestScore = -1e9;
    TempoReading best;
    for (const auto& c : candidates)
    {
        const double beatSeconds = lengthSeconds / c.beats;
        const double fit = gridFit (track, beatSeconds, c.beats);
        const double score = 4.0 * metricalScore (track, beatSeconds, c.beats) + tempoPrior (c.bpm) + lengthPrior (c.beats) + 2.0 * fit;
        if (score > bestScore)
        {
            bestScore = score;
            best = { c.bpm, c.beats, false, fit };
        }
    }
    if (best.bpm && best.gridFit >= 0.5)
        return best;

    // The length is not whole beats (a tail, a cut mid-bar): the onsets' period alone.
    return periodicityReading (onsets, lengthSeconds);
}

LoopDecision decideLoop (const OnsetTrack& onsets, double lengthSeconds, double tailDb, const NameHints& hints,
                         bool wholeFile)
{
    LoopDecision d;
    // Shorter than a bar at 200 BPM: a hit, whatever else.
    if (lengthSeconds < 1.2)
        return d;
    const auto& o = onsets.onsetSeconds;
    // A loop has onsets on through its length; a hit, a chord or a fill has one or
    // a few near the start and then dies away.
    const bool onsetsThroughout = o.size() >= 3 && o.back() >= 0.4 * lengthSeconds;
    const bool soundsToTheEnd = tailDb > -18.0;
    if (! onsetsThroughout)
        return d;

    const auto tempo = readLoopTempo (onsets, lengthSeconds, hints, wholeFile);
    const bool regular = tempo.bpm && tempo.beats > 0 && tempo.gridFit >= 0.75;
    const bool loop = (soundsToTheEnd || hints.saysLoop || regular || (tempo.fromName && tempo.beats > 0))
                      && ! (hints.saysOneShot && ! soundsToTheEnd);
    if (! loop)
        return d;
    d.isLoop = true;
    d.tempo = tempo;
    return d;
}
} // namespace tallowmere::analysis
