// Counts every heap call made on the calling thread while processBlock runs. The
// hooks replace the allocator for the whole test program; only the thread that set
// `counting` is counted, so the player's seeding thread and gtest are left alone.
#include "engine/PluginProcessor.h"
#include "engine/MidiSequence.h"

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

TEST (EngineRealtime, SamplerAndMidiPreviewMakeNoHeapCalls)
{
    TallowmereProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);
    auto& sampler = p.getSampler();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int blocks = 0, soundingBlocks = 0, mostSamplerVoices = 0, mostPianoVoices = 0;
    auto run = [&] (int count, int frames = 512) {
        for (int i = 0; i < count; ++i)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, frames);
            counting = true;
            p.processBlock (view, midi);
            counting = false;
            midi.clear();
            ++blocks;
            soundingBlocks += view.getMagnitude (0, frames) > 0.001f ? 1 : 0;
            mostSamplerVoices = std::max (mostSamplerVoices, sampler.getNumActiveVoices());
            mostPianoVoices = std::max (mostPianoVoices, p.getMidiPreview().getNumActiveVoices());
            if (head.playing)
                head.ppq += frames / 48000.0 * head.bpm / 60.0;
        }
    };
    auto keep = [&] (std::shared_ptr<const tallowmere::Sound> s) {
        p.keepSoundAlive (s);
        return s;
    };

    // Keys: 30 held notes from the host, the front-end's queue and the Standalone's
    // JACK port (a period of 512 frames per block): 24 voices, then stealing; only
    // with all three sources are there more than 24.
    sampler.setKeySound (keep (tone (2, 3.0, 44100.0, 220.0)));
    auto& jackQueue = p.getJackMidiQueue();
    jackQueue.setSourceRate (48000.0);
    for (int n = 0; n < 30; ++n)
    {
        const auto period = (uint32_t) n * 512;
        if (n % 3 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n, (juce::uint8) 100), (n * 37) % 512);
        else if (n % 3 == 1)
            p.getNoteQueue().push (juce::MidiMessage::noteOn (1, 40 + n, (juce::uint8) 90));
        else
        {
            const uint8_t on[] { 0x90, (uint8_t) (40 + n), 80 };
            ASSERT_TRUE (jackQueue.push (on, sizeof (on), period + (uint32_t) (n * 29) % 512));
        }
        jackQueue.periodDelivered (period, 512);
        run (1);
    }
    EXPECT_EQ (jackQueue.getNumQueued(), 0);
    run (20);
    for (int n = 0; n < 30; n += 3)
        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + n), n);
    run (10);
    sampler.setKeySound (keep (tone (1, 1.0, 48000.0, 330.0))); // sounding voices keep the old one
    midi.addEvent (juce::MidiMessage::noteOn (2, 72, (juce::uint8) 1), 5);
    run (10, 128);

    // Kit: a mode change releases the keys; pads play one-shots; all notes off.
    for (int i = 0; i < 16; ++i)
        sampler.setPadSound (i, keep (tone (i % 2 + 1, 0.3, 48000.0, 100.0 + 20 * i)));
    sampler.setMode (tallowmere::Sampler::kit);
    for (int i = 0; i < 40; ++i)
    {
        midi.addEvent (juce::MidiMessage::noteOn (10, 36 + i % 16, (juce::uint8) (20 + i)), (i * 13) % 512);
        run (1);
    }
    midi.addEvent (juce::MidiMessage::allNotesOff (3), 100);
    run (20);
    sampler.setMode (tallowmere::Sampler::off);
    run (5);

    // MIDI preview: dense chords that need all 64 voices and steal, a 4-beat loop that
    // wraps several times, then the host's transport moves and the preview follows.
    juce::String notes;
    for (int i = 0; i < 200; ++i)
        notes << (i == 0 ? "" : ",") << "[" << (i / 10) * 48 << ", 1800, " << (30 + (i * 7) % 70) << ", " << (40 + i % 80) << "]";
    auto sequence = tallowmere::MidiSequence::fromJson ("{\"ppq\": 480, \"notes\": [" + notes + "]}");
    ASSERT_NE (sequence, nullptr);
    ASSERT_TRUE (p.startMidiPreview (sequence, 240.0, false, true));
    run (250); // 4 beats at 240 bpm: 48,000 frames, a wrap every ~94 blocks
    head.playing = true;
    head.bpm = 180.0;
    ASSERT_TRUE (p.startMidiPreview (sequence, 120.0, true, true));
    run (60);
    head.ppq += 2.5; // transport jump: the preview seeks to keep phase
    run (60);
    head.ppq += 13.0;
    run (40, 128);
    p.stopMidiPreview();
    run (40);

    EXPECT_EQ (heapCalls.load(), 0) << "over " << blocks << " blocks";
    EXPECT_EQ (mostSamplerVoices, tallowmere::Sampler::numVoices);
    EXPECT_EQ (mostPianoVoices, tallowmere::MidiPreview::numVoices);
    EXPECT_GT (soundingBlocks, blocks * 2 / 3); // silent only while modes change and voices ring out
    p.setPlayHead (nullptr);
}
