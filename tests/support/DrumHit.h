// A synthetic drum hit for tests that need onsets: a falling 55 Hz body with a
// noise click, dying away over a quarter of a second.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace testsupport
{
inline void addDrumHit (juce::AudioBuffer<float>& b, double rate, int at, float gain, std::mt19937& noise)
{
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    double phase = 0.0;
    for (int i = 0; i < (int) (0.25 * rate) && at + i < b.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += 2.0 * M_PI * (55.0 + 120.0 * std::exp (-t * 40.0)) / rate;
        const float v = gain * (float) (std::exp (-t * 14.0) * std::sin (phase) + 0.3 * std::exp (-t * 60.0) * u (noise));
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.addSample (c, at + i, v);
    }
}
} // namespace testsupport
