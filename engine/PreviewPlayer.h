#pragma once

#include "engine/Sound.h"
#include "engine/Stretcher.h"

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

namespace tallowmere
{
/** The front-end's play options, applied to every newly started preview. */
struct PlayOptions
{
    double soundBpm = 0.0;  // the sound's own tempo; 0 = not given
    double targetBpm = 0.0; // tempo to play at when not following the host; 0 = none
    double semitones = 0.0;
    bool loop = false;
    bool followHost = false;
};

struct PreviewStatus
{
    bool hasSound = false;
    bool playing = false;
    double lengthSeconds = 0.0;
    double positionSeconds = 0.0;
    double bpm = 0.0;
};

/** Speed factor that brings a sound of soundBpm to targetBpm, folded by octaves into
    about ±half an octave of its own speed and limited to [0.5, 2]. 1 when either tempo
    is missing or the result is not a finite positive number. */
double tempoRatio (double soundBpm, double targetBpm);

/** Plays one decoded sound on the audio thread: looped or not, stretched to a tempo,
    shifted in pitch, and locked to the host's beat grid while the host runs.

    Message-thread operations take `getLock()` themselves. The processor calls
    prepare() holding the lock and render() only when tryEnter succeeded.

    Rubber Band's CPU comes in hop-sized bursts, and restarting it at a new position
    costs several milliseconds, both more than a small block's budget. So the stretcher
    never runs on the audio thread: a stretch thread of the player's own seeds the spare
    stretcher of a pair, and then keeps a ring of its output a short lead ahead of the
    audio thread, which only copies from the ring. The sound is resampled to the device
    rate before the stretcher, so the stretcher's pitch factor is the shift alone.

    A seed is placed in one of two ways. A free preview holds its timeline until the
    seed is ready and starts at the next chunk: nothing of the sound is skipped and the
    delay is only the seed's own work. A beat-locked loop cannot wait, so its seed is
    aimed at a frame ahead of the timeline, at least one block ahead and further after
    each seed that came too late; a seed that is late by less than its ring's fill
    still plays, with the frames that are due skipped. When the ring runs dry (the
    stretch thread was held up) the stream re-seeds at the timeline's position, so a
    stall never leaves the preview late. A loop wrap never re-seeds: the stretcher is
    fed across the wrap.

    A change of pitch or tempo from the page hands over between streams: the playing
    stream goes on from its ring while the spare stretcher is seeded a little ahead
    with the new options into a second ring, and the new stream takes over at its
    frame. So a change is heard as soon as a seed can be made, without a gap and
    without waiting for a full ring of the old options to drain. */
class PreviewPlayer
{
public:
    static constexpr double initialAimSeconds = 0.04; // a seed and the first fill take about 8 ms of CPU here
    static constexpr double maxAimSeconds = 1.0;

    PreviewPlayer();
    ~PreviewPlayer();

    std::shared_ptr<const Sound> start (std::shared_ptr<const Sound> sound, const PlayOptions& options);
    bool seekToFraction (double fraction);
    std::shared_ptr<const Sound> stop();
    void setOptions (const PlayOptions& options);
    PreviewStatus getStatus();
    /** Whether the last render used the stretching path. */
    bool isStretching();

    juce::SpinLock& getLock() noexcept { return lock; }

    /** Caller holds the lock. Configures (when the rate changes) and primes the
        stretchers, sizes the scratch buffers, and re-seeds at the current position. */
    void prepare (double sampleRate, int samplesPerBlock);

    /** Audio thread, lock held. Adds the preview into view (1 or 2 channels). */
    void render (juce::AudioBuffer<float>& view, bool hasTempo, double hostBpm, bool isPlaying, double ppq);

    /** Blocks until no seed is waiting or running. For tests and benchmarks that run
        blocks faster than real time. */
    void waitForSeeding() const;
    /** Holds the stretch thread at its next wake, as a busy machine would, until
        released; both calls from the same thread. For tests of recovery after a stall. */
    void holdStretchThread (bool hold);
    /** Seeds finished since construction, and the stretch thread's CPU time for the
        last one including the ring's first fill (seconds). */
    int getSeedCount() const noexcept { return seedsDone.load(); }
    double getLastSeedSeconds() const noexcept { return lastSeedSeconds.load(); }
    /** CPU time the stretch thread has spent so far (seeds and stream), in seconds. */
    double getStretchThreadSeconds() const noexcept { return stretchThreadSeconds.load(); }
    /** Chunks in which the stream's ring ran dry since construction. */
    int getUnderrunCount() const noexcept { return underruns.load(); }

private:
    struct StretchPair
    {
        Stretcher slots[2];
        int active = 0;
        Stretcher& current() noexcept { return slots[active]; }
        Stretcher& spare() noexcept { return slots[1 - active]; }
    };

    struct SeedJob
    {
        std::shared_ptr<const Sound> sound;
        Stretcher* target = nullptr;
        double gatherStart = 0.0; // in source frames
        double srcStep = 1.0;     // source frames per device frame
        int frames = 0;           // device-rate frames handed to the seek
        bool loop = false;
        float step = 1.0f, transpose = 1.0f;
        juce::uint64 generation = 0;
        int ring = 0; // which of the two rings the seeded stream fills
    };

    /** Stretched output, written by the stretch thread and read by the audio thread.
        Reached through raw pointers only: an AudioBuffer's is-clear flag would be
        written by one thread and read by the other. */
    struct StreamRing
    {
        juce::AudioBuffer<float> storage;
        float* channel[2] = { nullptr, nullptr };
        int capacity = 0;
        std::atomic<juce::int64> written { 0 }, read { 0 };
        juce::int64 filled() const noexcept { return written.load (std::memory_order_acquire) - read.load (std::memory_order_acquire); }
    };

    enum SeedState : int { seedIdle, seedRequested, seedRunning, seedReady };

    double currentRatio (bool hasTempo, double hostBpm) const;
    bool needsStretching (double ratio) const;
    void seedAtOnce();
    void handOverAtOnce();
    void endStream();
    void dropStream();
    void restartStream (bool aimed);
    void renderStretched (int chunk, double ratio, bool locked);
    void renderPlain (int chunk);
    int collectSeed (StretchPair& pair, double ratio, double step, float transpose, int chunk);
    void goLive (StretchPair& pair, double ratio, float transpose);
    void aimSeed (double step, int chunk, juce::int64 lead);
    void beginHandover (double step, int chunk, bool locked);
    juce::int64 handoverLead (int chunk, bool locked) const;
    void rewindTimeline (double sourceFrames);
    void issueSeed (StretchPair& pair, double ratio, float transpose);
    int readStream (StreamRing& from, int offset, int frames);
    void mixChunk (juce::AudioBuffer<float>& view, int offset, int chunk) const;
    void seedingThread();
    void fillRing (double step, float transpose, bool loop, bool prefill);
    void wakeStretchThread();

    /** n frames from source position start on, step source frames apart (cubic
        interpolation unless the step is 1 and the start whole). */
    static void gather (juce::AudioBuffer<float>& dest, const Sound& sound, double start, double step, int n, bool loop);

    juce::SpinLock lock;

    std::shared_ptr<const Sound> sound;
    PlayOptions options;
    bool playing = false, needsSeek = false;
    double seekTarget = 0.0, directPos = 0.0, stretchInputPos = 0.0, inputFrac = 0.0, playPos = 0.0;
    juce::int64 tailRemaining = -1;
    bool stretchActive = false, wasHostRunning = false, lastHasTempo = false;
    bool optionsChanged = false; // pitch or tempo options changed since the stream was seeded
    double lastHostBpm = 0.0;
    double expectedPpq = -1.0, effectiveBpm = 0.0;
    double sampleRate = 44100.0;
    int maxBlock = 512;
    StretchPair stretchMono, stretchStereo;
    juce::AudioBuffer<float> sourceScratch, outputScratch;

    // Seeding hand-off. The audio thread owns everything below except `job`, which
    // belongs to whoever the state says: the audio thread in seedIdle and seedReady,
    // the seeding thread in seedRequested and seedRunning.
    bool streamLive = false, seedPending = false, seedIssued = false, seedAimed = false;
    bool handingOver = false; // the previous stream plays on until the pending seed takes over
    bool seedMayLag = false;  // a free preview's handover: a late seed takes over late
    juce::uint64 seedGeneration = 0;
    juce::int64 outClock = 0, seedStartFrame = 0, aimLead = 0;
    double seedSourcePos = 0.0;
    SeedJob job;
    std::atomic<int> seedState { seedIdle };
    std::atomic<int> seedsDone { 0 }, underruns { 0 };
    std::atomic<double> lastSeedSeconds { 0.0 }, stretchThreadSeconds { 0.0 };
    std::mutex seedMutex; // held by the stretch thread while it works, and by prepare
    juce::AudioBuffer<float> seedScratch;
    // The stream: the live ring is read by the audio thread; a seed fills the other.
    StreamRing rings[2];
    std::atomic<int> liveRing { 0 };
    juce::AudioBuffer<float> produced;
    int ringLead = 4096, prefillFrames = 1536;
    int streamLatency = 0; // audio thread
    std::atomic<bool> producing { false }, wakePending { false }, liveLoop { false };
    std::atomic<juce::uint64> streamEndGeneration { 0 }; // streams seeded before it have ended
    std::atomic<double> liveStep { 1.0 };
    std::atomic<float> liveTranspose { 1.0f };
    // Stretch thread only.
    Stretcher* streamStretcher = nullptr;
    StreamRing* streamRing = nullptr;
    std::shared_ptr<const Sound> streamSound;
    juce::uint64 streamGeneration = 0; // of the seed that made the stream
    double streamInputPos = 0.0, streamFrac = 0.0, streamSrcStep = 1.0;

    std::counting_semaphore<1024> wake { 0 };
    std::atomic<bool> quit { false };
    std::thread seeder;

    JUCE_DECLARE_NON_COPYABLE (PreviewPlayer)
};
} // namespace tallowmere
