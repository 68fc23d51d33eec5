// ThreadSanitizer stress run of the preview player: a rendering thread plays blocks
// the way a host does (try-lock, skip when busy) while this thread starts, seeks,
// stops, changes options and re-prepares, for a few seconds. A data race ends the run
// with ThreadSanitizer's report and a failing exit code.
#include "engine/PreviewPlayer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace tallowmere;

namespace
{
// The frame count is seconds times rate truncated: 0.5 s at 48000 Hz gives 24000 frames.
std::shared_ptr<const Sound> makeSine (int channels, double seconds, double rate, double hz)
{
    auto s = std::make_shared<Sound>();
    s->buffer.setSize (channels, (int) (seconds * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < s->buffer.getNumSamples(); ++i)
            s->buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * 3.141592653589793 * hz * i / rate));
    s->sampleRate = rate;
    return s;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 4.0;
    PreviewPlayer player;
    // Atomic because the audio thread reads it on each pass while the main loop changes it.
    std::atomic<int> block { 512 };
    {
        const juce::SpinLock::ScopedLockType sl (player.getLock());
        // Prepared for 4096 samples, the largest block ever rendered, since block is drawn from 1
        // to 4096.
        player.prepare (48000.0, 4096);
    }

    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> view (2, 4096);
        double ppq = 0.0;
        while (! done)
        {
            const int n = block.load();
            // Wraps the preallocated 4096-sample channels as an n-sample block, so the audio
            // thread never allocates.
            juce::AudioBuffer<float> v (view.getArrayOfWritePointers(), 2, n);
            v.clear();
            {
                // Tries the lock as a host's audio callback would: while the main thread holds it
                // for prepare, the block stays silent instead of waiting.
                const juce::SpinLock::ScopedTryLockType tl (player.getLock());
                if (tl.isLocked())
                    player.render (v, true, 120.0, true, ppq);
            }
            // Advances beats as at 120 BPM, two per second: 512 samples at 48000 Hz add about
            // 0.0213 beats.
            ppq += n / 48000.0 * 2.0;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (n * 4)); // about five times real time
        }
    });

    const std::shared_ptr<const Sound> sounds[] = { makeSine (1, 1.0, 44100.0, 440.0), makeSine (2, 0.5, 48000.0, 330.0),
                                                    makeSine (2, 2.0, 96000.0, 220.0) };
    juce::Random rng (11);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    int operations = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        PlayOptions o { rng.nextBool() ? 120.0 : 0.0, rng.nextBool() ? 100.0 : 0.0, (double) rng.nextInt ({ -5, 6 }),
                        rng.nextBool(), rng.nextBool() };
        // Every fortieth operation goes to the re-prepare case, which the random draw of 0 to 8
        // never reaches.
        switch (operations % 40 == 39 ? 9 : rng.nextInt (9))
        {
            case 0: case 1: case 2: { const auto old = player.start (sounds[rng.nextInt (3)], o); break; }
            case 3: case 4: player.seekToFraction (rng.nextDouble()); break;
            case 5: { const auto old = player.stop(); break; }
            case 6: case 7: player.setOptions (o); break;
            case 8: player.getStatus(); break;
            default:
            {
                const juce::SpinLock::ScopedLockType sl (player.getLock());
                block = 1 + rng.nextInt (4096);
                player.prepare (rng.nextBool() ? 48000.0 : 44100.0, 4096);
                break;
            }
        }
        ++operations;
        std::this_thread::sleep_for (std::chrono::milliseconds (rng.nextInt (8)));
    }
    // Set before join, since the audio loop only ends once it sees done.
    done = true;
    audio.join();
    std::printf ("preview stress: %d operations against %ld rendered blocks, no race reported\n", operations, blocks.load());
    return 0;
}
