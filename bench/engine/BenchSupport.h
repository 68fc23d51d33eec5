/*
 * Shared helpers for the engine benchmarks: a device rate, a clock of the calling thread's CPU
 * time, a synthetic stereo sound, and a summary of per-block shares of the time budget.
 */
#pragma once

#include "engine/Sound.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace tallowmere::bench
{
constexpr double deviceRate = 48000.0;

inline double threadSeconds()
{
    timespec ts {};
    // This counts only the calling thread's CPU time, so other threads do not inflate the figure.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1.0e-9;
}

/** A chord with noise hits every 0.6 s, different on the two channels. */
inline std::shared_ptr<const Sound> stereoMusic (double seconds, double rate)
{
    auto s = std::make_shared<Sound>();
    const int frames = (int) (seconds * rate);
    s->buffer.setSize (2, frames);
    juce::Random rng (11);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        // The noise burst lasts the first 10 ms of every 0.6 s.
        const float beat = std::fmod (t, 0.6) < 0.01 ? rng.nextFloat() - 0.5f : 0.0f;
        const auto chord = (float) (0.2 * std::sin (2 * M_PI * 220 * t) + 0.15 * std::sin (2 * M_PI * 277.2 * t)
                                    + 0.1 * std::sin (2 * M_PI * 329.6 * t));
        s->buffer.setSample (0, i, chord + beat);
        // The right channel has a quieter chord and inverted noise.
        s->buffer.setSample (1, i, 0.8f * chord - beat);
    }
    s->sampleRate = rate;
    return s;
}

/** Median, 99th percentile and worst of per-block shares of the budget, in percent. */
inline void reportShares (benchmark::State& state, std::vector<double>& shares)
{
    if (shares.empty())
        return;
    // The caller's vector is sorted in place.
    std::sort (shares.begin(), shares.end());
    state.counters["median_pct"] = shares[shares.size() / 2];
    // With 1000 shares this is index 990. The floor of 0.99 n is always below n, so it stays in
    // range.
    state.counters["p99_pct"] = shares[(size_t) ((double) shares.size() * 0.99)];
    state.counters["worst_pct"] = shares.back();
}
} // namespace tallowmere::bench
