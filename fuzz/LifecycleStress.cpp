// Instances made and destroyed the way hosts do it, under AddressSanitizer or
// ThreadSanitizer: several threads each, over and over, take the process-wide store (the
// first makes it, the last destroys it, with its pools and the token read on their own
// threads), make a preview player, prepare it, play a stretched preview for some blocks
// on an audio thread of their own, and let everything go; the main thread runs the
// message loop that the store answers on. Any report ends the run with a failing code.
//   tallowmere_lifecycle_stress [seconds=4] [threads=3]
#include "engine/PreviewPlayer.h"
#include "store/CloudStore.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace tallowmere;

namespace
{
std::shared_ptr<const Sound> makeSine (double seconds, double rate)
{
    auto s = std::make_shared<Sound>();
    s->buffer.setSize (2, (int) (seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < s->buffer.getNumSamples(); ++i)
            s->buffer.setSample (c, i, 0.4f * (float) std::sin (0.05 * i));
    s->sampleRate = rate;
    return s;
}

// One instance's life: store, player, prepare, a stretched preview on an audio thread, gone.
void oneInstance (juce::Random& rng, const std::shared_ptr<const Sound>& sound)
{
    juce::SharedResourcePointer<CloudStore> store;
    PreviewPlayer player;
    const int block = 64 << rng.nextInt (4);
    {
        const juce::SpinLock::ScopedLockType sl (player.getLock());
        player.prepare (rng.nextBool() ? 48000.0 : 44100.0, block);
    }
    player.start (sound, { 120.0, 96.0 + rng.nextInt (40), (double) rng.nextInt ({ -4, 5 }), true, rng.nextBool() });

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> view (2, block);
        double ppq = 0.0;
        while (! done)
        {
            view.clear();
            const juce::SpinLock::ScopedTryLockType tl (player.getLock());
            if (tl.isLocked())
                player.render (view, true, 120.0, true, ppq);
            ppq += block / 48000.0 * 2.0;
            std::this_thread::sleep_for (std::chrono::microseconds (block * 5));
        }
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (rng.nextInt ({ 5, 60 })));
    if (rng.nextBool())
        const auto stopped = player.stop();
    done = true;
    audio.join();
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 4.0;
    const int threads = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    juce::ScopedJuceInitialiser_GUI juce;
    const auto sound = makeSine (1.5, 48000.0);

    std::atomic<bool> stop { false };
    std::atomic<int> lives { 0 };
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t)
        hosts.emplace_back ([&, t] {
            juce::Random rng (100 + t);
            while (! stop)
            {
                oneInstance (rng, sound);
                ++lives;
            }
        });

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop = true;
    for (auto& h : hosts)
        h.join();
    // The last store may still have answers on their way; let them arrive and be dropped.
    for (int i = 0; i < 200; ++i)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    std::printf ("lifecycle stress: %d instances made and destroyed on %d threads, no report\n", lives.load(), threads);
    return 0;
}
