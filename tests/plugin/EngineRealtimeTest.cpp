// Counts every heap call made on the calling thread while processBlock runs. The
// hooks replace the allocator for the whole test program; only the thread that set
// `counting` is counted, so the player's seeding thread and gtest are left alone.
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool counting = false;
std::atomic<int> heapCalls { 0 };

inline void note()
{
    if (counting)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* malloc (size_t n) { note(); return __libc_malloc (n); }
void* calloc (size_t n, size_t s) { note(); return __libc_calloc (n, s); }
void* realloc (void* p, size_t n) { note(); return __libc_realloc (p, n); }
void free (void* p) { if (p != nullptr) note(); __libc_free (p); }
void* aligned_alloc (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
void* memalign (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
int posix_memalign (void** out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign (a, n);
    return *out != nullptr ? 0 : ENOMEM;
}
}

void* operator new (size_t n)
{
    note();
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n) { return operator new (n); }
void operator delete (void* p) noexcept { if (p != nullptr) note(); __libc_free (p); }
void operator delete[] (void* p) noexcept { operator delete (p); }
void operator delete (void* p, size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, size_t) noexcept { operator delete (p); }

namespace
{
struct TestPlayHead : juce::AudioPlayHead
{
    bool playing = false;
    double bpm = 120.0, ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        return info;
    }
};

std::shared_ptr<const tallowmere::Sound> tone (int channels, double seconds, double rate, double hz)
{
    auto s = std::make_shared<tallowmere::Sound>();
    s->buffer.setSize (channels, (int) (seconds * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < s->buffer.getNumSamples(); ++i)
            s->buffer.setSample (c, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    s->sampleRate = rate;
    return s;
}
} // namespace

TEST (EngineRealtime, ProcessBlockMakesNoHeapCalls)
{
    // The hooks must see allocations at all, or the zero below means nothing.
    counting = true;
    auto* probe = new int (3);
    delete probe;
    void* m = std::malloc (16);
    std::free (m);
    counting = false;
    ASSERT_EQ (heapCalls.exchange (0), 4);

    TallowmereProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);
    auto& player = p.getPreviewPlayer();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int blocks = 0, soundingBlocks = 0;
    auto run = [&] (int count, int frames = 512) {
        for (int i = 0; i < count; ++i)
        {
            player.waitForSeeding();
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, frames);
            counting = true;
            p.processBlock (view, midi);
            counting = false;
            ++blocks;
            soundingBlocks += view.getMagnitude (0, frames) > 0.01f ? 1 : 0;
            if (head.playing)
                head.ppq += frames / 48000.0 * head.bpm / 60.0;
        }
    };
    using tallowmere::PlayOptions;
    auto start = [&] (std::shared_ptr<const tallowmere::Sound> s, PlayOptions o) {
        p.keepSoundAlive (s);
        return player.start (std::move (s), o);
    };

    const auto plain = tone (2, 0.5, 44100.0, 440.0);     // wraps every ~47 blocks
    const auto mono = tone (1, 0.4, 48000.0, 330.0);
    const auto loop = tone (2, 2.4, 48000.0, 220.0);       // 100 bpm, 4 beats

    start (plain, { 0, 0, 0, true, false });               // start, plain
    run (120);                                             // plain loop wraps
    player.seekToFraction (0.9);                           // seek on the plain path
    run (20);
    player.setOptions ({ 100, 108.33, 3, true, false });   // path change to stretching
    run (120);                                             // stretched loop wraps
    player.seekToFraction (0.3);                           // seek while stretching
    run (40, 128);                                         // smaller host blocks
    start (mono, { 0, 0, -5, true, false });               // start a mono sound, stretched
    run (60);
    head.playing = true;                                   // beat lock with a running host
    start (loop, { 100, 0, 0, true, true });
    run (80);
    head.ppq = 37.25;                                      // transport jump
    run (60);
    head.bpm = 100.0;                                      // host at the sound's tempo: plain path
    run (30);
    player.setOptions ({ 100, 0, 0, false, true });        // non-looping: plays to its end
    run (300);
    const auto dropped = player.stop();
    run (5);

    EXPECT_EQ (heapCalls.load(), 0) << "over " << blocks << " blocks";
    EXPECT_GT (soundingBlocks, 500);           // most blocks really played sound
    EXPECT_GE (player.getSeedCount(), 5);      // and really re-seeded the stretcher
    p.setPlayHead (nullptr);
}
