#include "TestAudio.h"
#include "engine/PreviewPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <pthread.h>
#include <thread>

using namespace tallowmere;

namespace
{
struct Host
{
    bool hasTempo = false, playing = false;
    double bpm = 0.0, ppq = 0.0;
};

/** Drives a player block by block the way the processor does, with a simulated host
    whose beat position advances with the blocks while it plays. */
struct Harness
{
    explicit Harness (double deviceRate = 48000.0, int blockSize = 512, int viewChannels = 2)
        : rate (deviceRate), block (blockSize), channels (viewChannels), view (viewChannels, blockSize)
    {
        const juce::SpinLock::ScopedLockType sl (player.getLock());
        player.prepare (rate, block);
    }

    /** Renders at least `frames` frames; returns each channel appended. */
    std::vector<std::vector<float>> render (int frames)
    {
        std::vector<std::vector<float>> out ((size_t) channels);
        for (int done = 0; done < frames; done += block)
            renderBlock (out);
        return out;
    }

    void renderBlock (std::vector<std::vector<float>>& out)
    {
        if (waitForStretchThread)
            player.waitForSeeding(); // the test runs faster than real time
        view.clear();
        player.render (view, host.hasTempo, host.bpm, host.playing, host.ppq);
        for (int c = 0; c < channels; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), view.getReadPointer (c), view.getReadPointer (c) + block);
        if (host.playing)
            host.ppq += block / rate * host.bpm / 60.0;
    }

    double rate;
    int block, channels;
    juce::AudioBuffer<float> view;
    Host host;
    bool waitForStretchThread = true; // false: blocks come faster than the stretch thread works
    PreviewPlayer player;
};

PlayOptions opts (double soundBpm, double targetBpm, double semitones, bool loop, bool followHost)
{
    return { soundBpm, targetBpm, semitones, loop, followHost };
}

int firstNonSilent (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > 1.0e-4f)
            return (int) i;
    return -1;
}
} // namespace

TEST (PreviewPlayer, TempoRatioFoldsIntoHalfAnOctave)
{
    struct Case { double soundBpm, target, ratio; };
    const Case cases[] = {
        { 100, 150, 0.75 },          // 1.5 is halved
        { 120, 121, 121.0 / 120.0 },
        { 120, 120, 1.0 },
        { 100, 60, 1.2 },            // 0.6 is doubled
        { 100, 400, 1.0 },           // 4 halved twice
        { 100, 141.4, 1.414 },       // just inside sqrt(2)
        { 0, 150, 1.0 },             // no sound tempo: no following
        { 100, 0, 1.0 },             // no target
        { 100, std::numeric_limits<double>::infinity(), 1.0 },
        { 1.0e-300, 1.0e300, 1.0 },  // not finite
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tempoRatio (c.soundBpm, c.target), c.ratio, 1.0e-12) << c.soundBpm << " -> " << c.target;
}

TEST (PreviewPlayer, PicksThePathAndReportsTheTempo)
{
    struct Case
    {
        PlayOptions options;
        Host host;
        bool stretching;
        double bpm;
    };
    const Case cases[] = {
        { opts (100, 150, 0, true, false), {}, true, 75.0 },
        { opts (120, 0, 0, true, true), { true, false, 121.0, 0.0 }, true, 121.0 },
        { opts (120, 0, 0, true, true), { true, false, 120.0, 0.0 }, false, 120.0 },
        { opts (120, 90, 0, true, true), {}, true, 90.0 },  // no host tempo: the target
        { opts (0, 150, 3, true, false), {}, true, 0.0 },    // pitch alone
        { opts (0, 150, 0, true, false), {}, false, 0.0 },
    };
    for (const auto& c : cases)
    {
        Harness h;
        h.host = c.host;
        h.player.start (test::makeSine (2, 2.0, 48000.0, 440.0), c.options);
        h.render (512);
        EXPECT_EQ (h.player.isStretching(), c.stretching) << c.bpm;
        EXPECT_NEAR (h.player.getStatus().bpm, c.bpm, 1.0e-9);
    }
}

TEST (PreviewPlayer, PitchIsExactOnBothPaths)
{
    // Plain path across rates, and the stretcher's transpose (including the rate factor).
    struct Case { double soundRate, deviceRate, semitones, soundBpm, targetBpm, expectHz; };
    const Case cases[] = {
        { 48000, 44100, 0, 0, 0, 440.0 },                      // plain, step 48000/44100
        { 44100, 48000, 0, 0, 0, 440.0 },
        { 48000, 48000, 3, 0, 0, 523.2511306 },                 // +3 semitones
        { 44100, 48000, 3, 0, 0, 523.2511306 },
        { 44100, 48000, 3, 100, 108.33, 523.2511306 },          // with a tempo change too
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.soundRate) + " on " + juce::String (c.deviceRate) + ", " + juce::String (c.semitones) + " st");
        Harness h (c.deviceRate);
        h.player.start (test::makeSine (1, 4.0, c.soundRate, 440.0), opts (c.soundBpm, c.targetBpm, c.semitones, true, false));
        const auto out = h.render ((int) (1.5 * c.deviceRate));
        const int from = (int) (0.3 * c.deviceRate), n = (int) (1.0 * c.deviceRate);
        const double hz = test::measureFrequency (out[0].data() + from, n, c.deviceRate);
        const double err = test::cents (hz, c.expectHz);
        RecordProperty ("cents", juce::String (err, 4).toStdString());
        std::printf ("    pitch %.0f on %.0f, %+.0f st: %.4f Hz (%+.4f cents)\n", c.soundRate, c.deviceRate, c.semitones, hz, err);
        EXPECT_NEAR (err, 0.0, 1.0);
        EXPECT_EQ (out[0], out[1]); // a mono sound goes to both channels
    }
}

TEST (PreviewPlayer, PitchIsExactForEveryShiftAndRatePair)
{
    // The rate ratio is resampling, not part of the pitch factor: the full shift range
    // stays exact whatever the sound's rate.
    const double pairs[][2] = { { 44100, 48000 }, { 48000, 44100 }, { 192000, 44100 }, { 22050, 96000 } };
    const double shifts[] = { -24, -19, -12, -5, 7, 13, 24 };
    for (const auto& pair : pairs)
    {
        Harness h (pair[1]);
        for (double st : shifts)
        {
            SCOPED_TRACE (juce::String (pair[0]) + " on " + juce::String (pair[1]) + ", " + juce::String (st) + " st");
            h.player.start (test::makeSine (1, 3.0, pair[0], 440.0), opts (0, 0, st, true, false));
            const auto out = h.render ((int) (0.8 * pair[1]));
            const int from = (int) (0.2 * pair[1]), n = (int) (0.55 * pair[1]);
            const double err = test::cents (test::measureFrequency (out[0].data() + from, n, pair[1]),
                                            440.0 * std::pow (2.0, st / 12.0));
            EXPECT_NEAR (err, 0.0, 1.0);
        }
    }
}

TEST (PreviewPlayer, ASoundFarAboveTheDeviceRateKeepsItsTimeline)
{
    // 192 kHz clicks every half second, shifted, on a 44.1 kHz device: still half a second apart.
    Harness h (44100.0);
    h.player.start (test::makeClickLoop (1, 120.0, 8, 192000.0), opts (0, 0, 3, false, false));
    const auto out = h.render (4 * 44100);
    const auto onsets = test::findOnsets (out[0].data(), (int) out[0].size(), 0.2f, 8000);
    ASSERT_GE (onsets.size(), 6u);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR (onsets[i] - onsets[i - 1], 22050, 0.002 * 44100) << i;
}

TEST (PreviewPlayer, EveryBlockSizePlaysAtEveryRate)
{
    // Hosts use anything from single frames to 8192; blocks longer than the stretch
    // thread's lead are common at 44.1 kHz.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 128, 3529, 3841, 4096, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block));
            Harness h (rate, block);
            h.player.start (test::makeSine (2, 2.0, 44100.0, 440.0), opts (0, 0, 3, true, false));
            const int frames = std::max (4 * block, (int) ((block < 64 ? 0.05 : 0.4) * rate));
            const auto out = h.render (frames);
            const int first = firstNonSilent (out[0]);
            ASSERT_GE (first, 0);
            EXPECT_LT (first, block + (int) (0.01 * rate)); // once the seed is ready, the next block
            // From 20 ms after the start on, no gap: a steady tone in every 5 ms window.
            const int win = (int) (0.005 * rate);
            for (int from = first + (int) (0.02 * rate); from + win <= (int) out[0].size(); from += win)
            {
                juce::AudioBuffer<float> w (1, win);
                w.copyFrom (0, 0, out[0].data() + from, win);
                ASSERT_GT (w.getRMSLevel (0, 0, win), 0.2f) << "gap at frame " << from;
            }
        }
}

TEST (PreviewPlayer, ASlowSeedStillPlays)
{
    // Blocks far faster than the stretch thread: every seed comes "late", and the
    // preview must still start.
    Harness h;
    h.waitForStretchThread = false;
    h.player.start (test::makeSine (2, 2.0, 48000.0, 440.0), opts (0, 0, 5, true, false));
    std::vector<std::vector<float>> out (2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    while (firstNonSilent (out[0]) < 0 && std::chrono::steady_clock::now() < deadline)
    {
        h.renderBlock (out);
        std::this_thread::sleep_for (std::chrono::microseconds (20));
    }
    EXPECT_GE (firstNonSilent (out[0]), 0);
}

TEST (PreviewPlayer, APitchChangeHandsOverWithoutAGap)
{
    // A stretched 440 Hz tone moved up a fifth while it plays: the old tone goes on
    // until the new stream takes over, and by the third block the fifth is all there is.
    Harness h (48000.0, 512);
    h.player.start (test::makeSine (2, 2.0, 44100.0, 440.0), opts (0, 0, 0.5, true, false));
    h.render (24000);
    h.player.setOptions (opts (0, 0, 7, true, false));
    const auto out = h.render (6 * 512);
    for (int from = 0; from + 128 <= (int) out[0].size(); from += 128)
    {
        const auto peak = std::abs (*std::max_element (out[0].begin() + from, out[0].begin() + from + 128,
                                                       [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        EXPECT_GT (peak, 0.2f) << "a gap at frame " << from;
    }
    const double hz = test::measureFrequency (out[0].data() + 2 * 512, 4 * 512, 48000.0);
    EXPECT_NEAR (test::cents (hz, 440.0 * std::pow (2.0, 7.0 / 12.0)), 0.0, 5.0) << hz << " Hz";
}

TEST (PreviewPlayer, ATailAfterASeekNearTheEnd)
{
    // Seeking into the last 10 ms of a non-looping stretched sound still plays that
    // part and the stretcher's tail.
    Harness h;
    h.player.start (test::makeSine (2, 0.5, 48000.0, 440.0), opts (0, 0, 3, false, false));
    h.render (4800);
    ASSERT_TRUE (h.player.seekToFraction (0.98));
    std::vector<std::vector<float>> out (2);
    for (int i = 0; i < 200 && h.player.getStatus().playing; ++i)
        h.renderBlock (out);
    EXPECT_FALSE (h.player.getStatus().playing);
    EXPECT_GE (firstNonSilent (out[0]), 0);
}

TEST (PreviewPlayer, BeatLockIsBackWithinOneBeatAfterAStall)
{
    // The stretch thread held up for about 128 ms: afterwards the loop must not stay late.
    Harness h;
    h.host = { true, true, 120.0, 0.0 };
    h.player.start (test::makeClickLoop (2, 100.0, 4, 48000.0), opts (100, 0, 0, true, true));
    std::vector<std::vector<float>> out (2);
    while ((int) out[0].size() < 2 * 48000)
        h.renderBlock (out);

    h.waitForStretchThread = false; // the audio runs on while the stretch thread is held
    const int underrunsBefore = h.player.getUnderrunCount();
    h.player.holdStretchThread (true);
    for (int i = 0; i < 12; ++i)
        h.renderBlock (out);
    h.player.holdStretchThread (false);
    EXPECT_GT (h.player.getUnderrunCount(), underrunsBefore);
    h.waitForStretchThread = true;

    const int resumed = (int) out[0].size();
    while ((int) out[0].size() < resumed + 4 * 48000)
        h.renderBlock (out);

    // The host's beats fall on multiples of 24000 frames; check from one beat after.
    const int from = resumed + 24000;
    const auto onsets = test::findOnsets (out[0].data() + from, (int) out[0].size() - from, 0.2f, 8000);
    EXPECT_GE (onsets.size(), 6u);
    for (int o : onsets)
    {
        const double rel = from + o;
        const double off = (rel - std::round (rel / 24000.0) * 24000.0) / 48.0;
        EXPECT_LE (std::abs (off), 3.0) << "onset at " << rel;
    }
}

TEST (PreviewPlayer, BeatLockKeepsOnsetsOnTheHostBeats)
{
    // A 100 bpm, 4-beat click loop followed at a host tempo of 120.
    Harness h;
    h.host = { true, true, 120.0, 0.0 };
    h.player.start (test::makeClickLoop (2, 100.0, 4, 48000.0), opts (100, 0, 0, true, true));
    ASSERT_NE (h.player.getSeedCount(), -1);

    std::vector<std::vector<float>> out (2);
    const int beatFrames = 24000; // 0.5 s at 48 kHz
    auto worstError = [&] (int fromFrame, int toFrame, double firstBeatFrame, int& count) {
        // Onset: where a click reaches a quarter of its 0.8 peak. The stretcher smears a
        // faint pre-echo about 3 ms ahead of each click, which a lower threshold finds.
        const auto onsets = test::findOnsets (out[0].data() + fromFrame, toFrame - fromFrame, 0.2f, 8000);
        double worst = 0.0;
        count = (int) onsets.size();
        for (int o : onsets)
        {
            const double rel = fromFrame + o - firstBeatFrame;
            const double nearest = std::round (rel / beatFrames) * beatFrames;
            if (std::abs (rel - nearest) > std::abs (worst))
                worst = rel - nearest;
        }
        return worst / 48.0; // signed ms, the largest deviation
    };

    while ((int) out[0].size() < 6 * 48000)
        h.renderBlock (out);
    int count = 0;
    const double before = worstError (0, (int) out[0].size(), 0.0, count);
    std::printf ("    beat lock: %d onsets, worst %+.3f ms off the host beats\n", count, before);
    EXPECT_GE (count, 10);
    EXPECT_LE (std::abs (before), 3.0);

    // The host jumps to beat 37.25; the next beat is 0.75 beat after the jump.
    const int jumpFrame = (int) out[0].size();
    h.host.ppq = 37.25;
    while ((int) out[0].size() < jumpFrame + 6 * 48000)
        h.renderBlock (out);
    const double after = worstError (jumpFrame, (int) out[0].size(), jumpFrame + 0.75 * beatFrames, count);
    std::printf ("    after a transport jump: %d onsets, worst %+.3f ms off the host beats\n", count, after);
    EXPECT_GE (count, 10);
    EXPECT_LE (std::abs (after), 3.0);
}

TEST (PreviewPlayer, BeatLockJumpsToTheHostPhaseOnlyWhenTheHostJumps)
{
    // A 4-beat loop at 120 bpm (2 s) with the host at beat 5.5: phase 1.5 of 4 beats.
    Harness h;
    h.host = { true, true, 120.0, 5.5 };
    h.player.start (test::makeSine (2, 2.0, 48000.0, 220.0), opts (120, 0, 0, true, true));
    h.render (512);
    EXPECT_FALSE (h.player.isStretching());
    EXPECT_NEAR (h.player.getStatus().positionSeconds, 0.75 + 512 / 48000.0, 1.0e-9);

    h.render (512 * 20); // the host advances as predicted: no jump
    EXPECT_NEAR (h.player.getStatus().positionSeconds, 0.75 + 21 * 512 / 48000.0, 1.0e-9);

    h.host.ppq += 0.04; // within 0.05 beat: tolerated
    h.render (512);
    EXPECT_NEAR (h.player.getStatus().positionSeconds, 0.75 + 22 * 512 / 48000.0, 1.0e-9);

    h.host.ppq = 2.0;   // a jump: position follows the host
    h.render (512);
    EXPECT_NEAR (h.player.getStatus().positionSeconds, 1.0 + 512 / 48000.0, 1.0e-9);

    h.host.playing = false; // stopped host: plays on freely, no lock
    h.render (512 * 10);
    EXPECT_NEAR (h.player.getStatus().positionSeconds, 1.0 + 11 * 512 / 48000.0, 1.0e-9);
}

TEST (PreviewPlayer, EndOfANonLoopingSound)
{
    const auto sound = test::makeSine (2, 0.5, 48000.0, 440.0);

    // Plain path: stops on the frame after the last, position reported as 0.
    {
        Harness h;
        h.player.start (sound, opts (0, 0, 0, false, false));
        const auto out = h.render (48000);
        EXPECT_FALSE (h.player.getStatus().playing);
        EXPECT_EQ (h.player.getStatus().positionSeconds, 0.0);
        EXPECT_GT (std::abs (out[0][23999]), 0.0f);
        EXPECT_EQ (*std::max_element (out[0].begin() + 24000, out[0].end()), 0.0f);

        // seekToFraction(1) restarts it and it stops within the first frame.
        EXPECT_TRUE (h.player.seekToFraction (1.0));
        const auto again = h.render (512);
        EXPECT_FALSE (h.player.getStatus().playing);
        EXPECT_EQ (firstNonSilent (again[0]), -1);

        // Switching loop on restarts an ended sound from the start.
        h.player.setOptions (opts (0, 0, 0, true, false));
        EXPECT_TRUE (h.player.getStatus().playing);
        EXPECT_EQ (firstNonSilent (h.render (512)[0]), 1); // sin(0) = 0, then sound
    }

    // Stretching path: the stretcher's latency worth of tail after the end, with the
    // position held at the length, then it stops.
    {
        Harness h;
        h.player.start (sound, opts (0, 0, 3, false, false));
        bool sawTail = false;
        int frames = 0;
        std::vector<std::vector<float>> out (2);
        while (h.player.getStatus().playing && frames < 96000)
        {
            h.renderBlock (out);
            frames += 512;
            const auto st = h.player.getStatus();
            if (st.playing && st.positionSeconds == st.lengthSeconds)
                sawTail = true;
        }
        EXPECT_TRUE (sawTail);
        EXPECT_FALSE (h.player.getStatus().playing);
        EXPECT_LT (frames, 24000 + 512 + 16000); // length + one block + at most a third of a second of tail
        EXPECT_GT (out[0].size() > 26000 ? std::abs (out[0][25000]) : 1.0f, 0.0f);
    }
}

TEST (PreviewPlayer, LoopWrapsKeepFeedingTheStretcher)
{
    // A 0.3 s loop stretched for 3 s wraps ten times on one seed.
    Harness h (48000.0, 128);
    h.player.start (test::makeSine (2, 0.3, 48000.0, 300.0), opts (120, 130, 2, true, false));
    const auto out = h.render (3 * 48000);
    EXPECT_EQ (h.player.getSeedCount(), 1);
    EXPECT_GT (out[0].size(), 0u);
    float quietest = 1.0f;
    for (int from = 9600; from + 2400 <= 3 * 48000; from += 2400) // 50 ms windows after the seed lead
    {
        juce::AudioBuffer<float> w (1, 2400);
        w.copyFrom (0, 0, out[0].data() + from, 2400);
        quietest = std::min (quietest, w.getRMSLevel (0, 0, 2400));
    }
    EXPECT_GT (quietest, 0.2f); // no gap at any wrap
}

TEST (PreviewPlayer, MixesChannelsIntoTheView)
{
    struct Case { int soundChannels, viewChannels; float left, right; };
    const Case cases[] = { { 1, 2, 0.6f, 0.6f }, { 2, 1, 0.4f, 0.4f }, { 2, 2, 0.6f, 0.2f }, { 1, 1, 0.6f, 0.6f } };
    for (const auto& c : cases)
    {
        Harness h (48000.0, 256, c.viewChannels);
        h.player.start (test::makeSound (c.soundChannels, 4800, 48000.0, [] (int, int ch) { return ch == 0 ? 0.6f : 0.2f; }),
                        opts (0, 0, 0, true, false));
        const auto out = h.render (256);
        EXPECT_NEAR (out[0][100], c.left, 1.0e-6f);
        EXPECT_NEAR (out.back()[100], c.right, 1.0e-6f);
    }
}

TEST (PreviewPlayer, StatusStartStopAndUnplayableSounds)
{
    Harness h;
    EXPECT_FALSE (h.player.getStatus().hasSound);
    EXPECT_FALSE (h.player.seekToFraction (0.5));

    const auto sound = test::makeSine (2, 2.0, 44100.0, 440.0);
    EXPECT_EQ (h.player.start (sound, opts (0, 0, 0, true, false)), nullptr);
    EXPECT_TRUE (h.player.seekToFraction (0.25));
    h.render (441 * 2);
    auto st = h.player.getStatus();
    EXPECT_TRUE (st.hasSound && st.playing);
    EXPECT_DOUBLE_EQ (st.lengthSeconds, 2.0);
    EXPECT_NEAR (st.positionSeconds, 0.5 + 1024 / 48000.0, 1.0e-9);

    EXPECT_EQ (h.player.stop(), sound);
    EXPECT_FALSE (h.player.getStatus().hasSound);

    // Fewer than four frames are never rendered.
    h.player.start (test::makeSound (1, 3, 48000.0, [] (int, int) { return 0.5f; }), opts (0, 0, 0, true, false));
    EXPECT_EQ (firstNonSilent (h.render (512)[0]), -1);
    EXPECT_FALSE (h.player.getStatus().playing);
}

namespace
{
/** The player driven in real time: a thread renders blocks on the clock, as a device
    would, and notes when the first non-silent frame after an armed moment comes out. */
struct RealTimeDevice
{
    RealTimeDevice (double deviceRate, int blockSize) : rate (deviceRate), block (blockSize)
    {
        const juce::SpinLock::ScopedLockType sl (player.getLock());
        player.prepare (rate, block);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeDevice()
    {
        quit = true;
        thread.join();
    }

    static double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    /** Calls action (on this thread) and returns the ms until the first sound after it. */
    template <typename Action>
    double msToFirstSound (Action&& action)
    {
        heardAt = -1.0;
        armed = true;
        const double called = nowMs();
        action();
        while (heardAt.load() < 0.0 && nowMs() - called < 1000.0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        return heardAt.load() < 0.0 ? 1000.0 : heardAt.load() - called;
    }

    void run()
    {
        // As a host's audio thread: real-time priority where the system allows it.
        sched_param param {};
        param.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);

        juce::AudioBuffer<float> view (2, block);
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));
        while (! quit)
        {
            next += period;
            std::this_thread::sleep_until (next);
            const double t = nowMs();
            view.clear();
            {
                const juce::SpinLock::ScopedTryLockType tl (player.getLock());
                if (tl.isLocked())
                    player.render (view, false, 0.0, false, 0.0);
            }
            if (armed)
                for (int i = 0; i < block; ++i)
                {
                    const float x = view.getSample (0, i);
                    if (listenHz <= 0.0 ? std::abs (x) > 1.0e-3f : risesAtHz (x, t + i * 1000.0 / rate))
                    {
                        heardAt = t + i * 1000.0 / rate;
                        armed = false;
                        break;
                    }
                    previous = x;
                }
        }
    }

    /** Three rising zero crossings in a row a period of listenHz apart (within 1 %):
        the tone has changed; the time is that of the first of them. */
    bool risesAtHz (float x, double ms)
    {
        if (! (previous < 0.0f && x >= 0.0f))
            return false;
        const double period = 1000.0 / listenHz;
        matching = std::abs ((ms - lastRise) - period) < 0.01 * period ? matching + 1 : 0;
        if (matching == 1)
            firstMatch = lastRise;
        lastRise = ms;
        if (matching < 3)
            return false;
        heardAt = firstMatch;
        armed = false;
        return false;
    }

    double rate;
    int block;
    PreviewPlayer player;
    std::atomic<double> listenHz { 0.0 }; // 0: any sound counts
    float previous = 0.0f;
    double lastRise = 0.0, firstMatch = 0.0;
    int matching = 0;
    std::atomic<bool> quit { false }, armed { false };
    std::atomic<double> heardAt { -1.0 };
    std::thread thread;
};

double percentile (std::vector<double> v, double p)
{
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min<double> ((double) v.size() - 1, std::ceil (p * (double) v.size()) - 1)];
}
} // namespace

TEST (PreviewPlayer, SoundFollowsPlaySoon)
{
    // 100 starts of a cached sound at 48 kHz with 512-frame blocks, plain and stretched,
    // from the play call to the first non-silent frame the device is given.
    RealTimeDevice device (48000.0, 512);
    const auto sound = test::makeSine (2, 2.0, 44100.0, 440.0);
    juce::Random rng (4);
    for (const bool stretched : { false, true })
    {
        std::vector<double> ms;
        for (int i = 0; i < 100; ++i)
        {
            { const auto old = device.player.stop(); }
            std::this_thread::sleep_for (std::chrono::microseconds (15000 + rng.nextInt (10000)));
            ms.push_back (device.msToFirstSound ([&] {
                const auto old = device.player.start (sound, opts (0, 0, stretched ? 3 : 0, true, false));
            }));
        }
        const double p50 = percentile (ms, 0.5), p95 = percentile (ms, 0.95);
        std::printf ("    click to sound, %s: median %.1f ms, p95 %.1f ms, worst %.1f ms (target p95 <= 30 ms);"
                     " last seed %.1f ms of CPU\n",
                     stretched ? "stretched" : "plain", p50, p95, percentile (ms, 1.0),
                     device.player.getLastSeedSeconds() * 1000.0);
        RecordProperty (stretched ? "stretchedP95Ms" : "plainP95Ms", juce::String (p95, 1).toStdString());
        // The target is 30 ms; the check leaves room for a machine shared with builds,
        // while a fixed lead of 80 ms (as it was) still fails it.
        EXPECT_LE (p95, 60.0);
    }

    // Change to sound: a stretched 440 Hz tone moved up a fifth, heard at 659 Hz.
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i)
    {
        { const auto old = device.player.start (sound, opts (0, 0, 0.5, true, false)); }
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        const double st = i % 2 == 0 ? 7.0 : -5.0;
        device.listenHz = 440.0 * std::pow (2.0, st / 12.0);
        ms.push_back (device.msToFirstSound ([&] { device.player.setOptions (opts (0, 0, st, true, false)); }));
        device.listenHz = 0.0;
    }
    std::printf ("    change to sound, stretched: median %.1f ms, p95 %.1f ms (target 30 ms)\n", percentile (ms, 0.5),
                 percentile (ms, 0.95));
    RecordProperty ("changeP95Ms", juce::String (percentile (ms, 0.95), 1).toStdString());
    // As above: room for a shared machine, while waiting for a ring of the old options
    // to drain (about 100 ms, as it was) fails.
    EXPECT_LE (percentile (ms, 0.95), 60.0);
}

namespace
{
// The stretch thread lets go of a sound asynchronously: wait for it, a few ms at most.
bool releasedSoon (const std::weak_ptr<const Sound>& weak)
{
    for (int i = 0; i < 200 && ! weak.expired(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return weak.expired();
}
} // namespace

TEST (PreviewPlayer, AStoppedOrReplacedStretchedPreviewLetsGoOfItsSound)
{
    // Each way a stretched preview can end; afterwards only the test's pool-like
    // reference would keep the sound, so the processor's pool can free it.
    enum class End { stop, stopWhileSeeding, replacedByPlain, replacedByStretched, playsOut };
    for (auto end : { End::stop, End::stopWhileSeeding, End::replacedByPlain, End::replacedByStretched, End::playsOut })
    {
        SCOPED_TRACE ((int) end);
        Harness h (48000.0, 256);
        std::weak_ptr<const Sound> weak;
        {
            auto sound = test::makeSine (2, end == End::playsOut ? 0.3 : 4.0, 48000.0, 440.0);
            weak = sound;
            h.player.start (std::move (sound), opts (120, 100, 3, end != End::playsOut, false));
        }
        if (end != End::stopWhileSeeding)
            h.render (48000 / 4);

        switch (end)
        {
            case End::stop:
            case End::stopWhileSeeding:
                h.player.stop();
                break;
            case End::replacedByPlain:
            case End::replacedByStretched:
            {
                const auto plain = end == End::replacedByPlain;
                h.player.start (test::makeSine (2, 1.0, 48000.0, 220.0), opts (0, 0, plain ? 0 : 5, true, false));
                h.render (512); // a block or two
                break;
            }
            case End::playsOut:
            {
                h.render (48000);
                EXPECT_FALSE (h.player.getStatus().playing);
                // The player keeps an ended sound (a seek plays it again); nothing else does.
                h.player.waitForSeeding();
                for (int i = 0; i < 200 && weak.use_count() > 1; ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                EXPECT_EQ (weak.use_count(), 1);
                h.player.stop();
                break;
            }
        }
        h.player.waitForSeeding();
        EXPECT_TRUE (releasedSoon (weak)) << "references left: " << weak.use_count();
    }
}

TEST (PreviewPlayer, PreparingAgainWhileAStretchedPreviewPlaysKeepsItPlaying)
{
    struct Case { double rate; int block; };
    const Case cases[] = { { 44100.0, 128 }, { 96000.0, 1024 }, { 48000.0, 64 } };
    for (const auto& c : cases)
    {
        Harness h (48000.0, 256);
        h.player.start (test::makeSine (2, 3.0, 48000.0, 440.0), opts (120, 110, 2, true, false));
        h.render (48000 / 2);

        {
            const juce::SpinLock::ScopedLockType sl (h.player.getLock());
            h.player.prepare (c.rate, c.block);
        }
        Host host;
        juce::AudioBuffer<float> view (2, c.block);
        std::vector<float> after;
        for (int done = 0; done < (int) c.rate / 2; done += c.block)
        {
            h.player.waitForSeeding();
            view.clear();
            h.player.render (view, host.hasTempo, host.bpm, host.playing, host.ppq);
            after.insert (after.end(), view.getReadPointer (0), view.getReadPointer (0) + c.block);
        }
        SCOPED_TRACE (c.rate);
        EXPECT_TRUE (h.player.getStatus().playing);
        EXPECT_TRUE (h.player.isStretching());
        // Sound within a tenth of a second, and none of the last quarter second silent.
        const int first = firstNonSilent (after);
        EXPECT_GE (first, 0);
        EXPECT_LT (first, (int) (0.1 * c.rate));
        juce::AudioBuffer<float> tail (1, (int) (c.rate / 4));
        tail.copyFrom (0, 0, after.data() + after.size() - (size_t) tail.getNumSamples(), tail.getNumSamples());
        EXPECT_GT (tail.getRMSLevel (0, 0, tail.getNumSamples()), 0.2f);
    }
}
