// What instances cost a host that keeps them loaded: resident memory with one and with
// eight instances (no editor), and whether a long stretched preview's memory comes back
// once it stops. Prints figures; exits non-zero only when the memory stays held.
//
//   tallowmere_footprint [instances=8] [previewSeconds=600]
#include "engine/PluginProcessor.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <string>
#include <thread>

namespace
{
double residentMiB()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

void processBlocks (TallowmereProcessor& p, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        p.getPreviewPlayer().waitForSeeding(); // faster than real time
        p.processBlock (buffer, midi);
    }
}

std::unique_ptr<TallowmereProcessor> makeInstance()
{
    auto p = std::make_unique<TallowmereProcessor>();
    p->setPlayConfigDetails (0, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    processBlocks (*p, 20);
    return p;
}

std::shared_ptr<const tallowmere::Sound> longSound (double seconds)
{
    auto s = std::make_shared<tallowmere::Sound>();
    s->sampleRate = 48000.0;
    s->buffer.setSize (2, (int) (seconds * 48000.0));
    for (int c = 0; c < 2; ++c)
    {
        auto* x = s->buffer.getWritePointer (c);
        for (int i = 0; i < s->buffer.getNumSamples(); ++i)
            x[i] = 0.3f * std::sin ((float) i * 0.05f);
    }
    return s;
}
} // namespace

int main (int argc, char** argv)
{
    const int instances = argc > 1 ? std::max (2, std::atoi (argv[1])) : 8;
    const double previewSeconds = argc > 2 ? std::atof (argv[2]) : 600.0;
    juce::ScopedJuceInitialiser_GUI juce;

    const double before = residentMiB();
    std::vector<std::unique_ptr<TallowmereProcessor>> loaded;
    loaded.push_back (makeInstance());
    const double one = residentMiB();
    while ((int) loaded.size() < instances)
        loaded.push_back (makeInstance());
    malloc_trim (0);
    const double many = residentMiB();
    std::printf ("footprint: first instance %.1f MiB, each further instance %.1f MiB (%d instances: %.1f MiB resident)\n",
                 one - before, (many - one) / (instances - 1), instances, many);

    // A long stretched preview (600 s is the decoder's cap), played, then stopped.
    auto& p = *loaded.front();
    const double idle = residentMiB();
    {
        auto sound = longSound (previewSeconds);
        p.keepSoundAlive (sound);
        p.getPreviewPlayer().start (std::move (sound), { 120.0, 100.0, 3.0, true, false });
    }
    processBlocks (p, 400);
    const double playing = residentMiB();
    p.getPreviewPlayer().stop(); // the pool keeps the last reference
    processBlocks (p, 2);
    std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the stretch thread's wake
    p.releaseUnusedSounds(); // what the pool's timer does
    malloc_trim (0);
    const double after = residentMiB();
    std::printf ("footprint: stretched preview of %.0f s: %.1f MiB while playing, %+.1f MiB after it stopped (goal within 10)\n",
                 previewSeconds, playing - idle, after - idle);
    loaded.clear();
    return after - idle <= 10.0 ? 0 : 1;
}
