#include "engine/PreviewPlayer.h"

#include "engine/CubicInterpolation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <pthread.h>

namespace tallowmere
{
namespace
{
constexpr double maxFold = 1.4143549837293325; // sqrt(2) * 1.0001
constexpr double minFold = 0.7070360775787897; // its reciprocal

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1.0e-9;
}

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

PlayOptions sanitised (PlayOptions o)
{
    o.soundBpm = std::clamp (finiteOr (o.soundBpm, 0.0), 0.0, 400.0);
    o.targetBpm = std::clamp (finiteOr (o.targetBpm, 0.0), 0.0, 400.0);
    o.semitones = std::clamp (finiteOr (o.semitones, 0.0), -24.0, 24.0);
    return o;
}

double wrapPosition (double p, double len)
{
    const double m = std::fmod (p, len);
    return m < 0.0 ? m + len : m;
}

juce::int64 wrapIndex (juce::int64 i, juce::int64 len)
{
    const auto m = i % len;
    return m < 0 ? m + len : m;
}
} // namespace

double tempoRatio (double soundBpm, double targetBpm)
{
    if (! (soundBpm > 0.0) || ! (targetBpm > 0.0))
        return 1.0;
    double v = targetBpm / soundBpm;
    if (! std::isfinite (v) || v <= 0.0)
        return 1.0;
    while (v > maxFold)
        v *= 0.5;
    while (v < minFold)
        v *= 2.0;
    return std::clamp (v, 0.5, 2.0);
}

PreviewPlayer::PreviewPlayer()
{
    seeder = std::thread ([this] { seedingThread(); });
}

PreviewPlayer::~PreviewPlayer()
{
    quit = true;
    wake.release();
    seeder.join();
}

//==============================================================================
std::shared_ptr<const Sound> PreviewPlayer::start (std::shared_ptr<const Sound> newSound, const PlayOptions& newOptions)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    std::swap (sound, newSound);
    options = sanitised (newOptions);
    playing = true;
    directPos = stretchInputPos = inputFrac = playPos = 0.0;
    tailRemaining = -1;
    needsSeek = true;
    seekTarget = 0.0;
    expectedPpq = -1.0;
    wasHostRunning = false;
    seedAtOnce();
    return newSound;
}

bool PreviewPlayer::seekToFraction (double fraction)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (sound == nullptr)
        return false;
    const double p = sound->getNumFrames() * std::max (finiteOr (fraction, 0.0), 0.0);
    directPos = playPos = seekTarget = p;
    needsSeek = true;
    tailRemaining = -1;
    playing = true;
    seedAtOnce();
    return true;
}

std::shared_ptr<const Sound> PreviewPlayer::stop()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    playing = false;
    endStream();
    return std::exchange (sound, {});
}

void PreviewPlayer::setOptions (const PlayOptions& newOptions)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const bool wasLooping = options.loop;
    const auto old = options;
    options = sanitised (newOptions);
    optionsChanged = optionsChanged || old.semitones != options.semitones || old.soundBpm != options.soundBpm
                     || old.targetBpm != options.targetBpm || old.followHost != options.followHost;
    if (optionsChanged)
        handOverAtOnce();
    if (! wasLooping && options.loop && sound != nullptr && ! playing)
    {
        playing = true;
        needsSeek = true;
        seekTarget = 0.0;
    }
}

PreviewStatus PreviewPlayer::getStatus()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    PreviewStatus s;
    if (sound == nullptr)
        return s;
    s.hasSound = true;
    s.playing = playing;
    s.lengthSeconds = sound->sampleRate > 0.0 ? sound->getNumFrames() / sound->sampleRate : 0.0;
    s.positionSeconds = playing && sound->sampleRate > 0.0
                            ? std::clamp (playPos / sound->sampleRate, 0.0, s.lengthSeconds)
                            : 0.0;
    s.bpm = effectiveBpm;
    return s;
}

bool PreviewPlayer::isStretching()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return stretchActive;
}

//==============================================================================
void PreviewPlayer::prepare (double rate, int samplesPerBlock)
{
    // Wait for a running seed to finish before its stretcher is rebuilt.
    const std::lock_guard<std::mutex> sg (seedMutex);

    const bool rateChanged = rate != sampleRate || ! stretchMono.current().isConfigured();
    sampleRate = rate;
    maxBlock = std::max (samplesPerBlock, 32);

    if (rateChanged)
    {
        const auto r = (double) (float) rate;
        for (auto& s : stretchMono.slots)
            s.configure (1, r);
        for (auto& s : stretchStereo.slots)
            s.configure (2, r);
    }

    const int scratchFrames = (int) (2.0 * rate) + 10 * maxBlock;
    if (sourceScratch.getNumSamples() != scratchFrames)
    {
        sourceScratch.setSize (2, scratchFrames);
        seedScratch.setSize (2, scratchFrames);
    }
    if (outputScratch.getNumSamples() != maxBlock)
        outputScratch.setSize (2, maxBlock);
    // The ring must hold more than a block: a host block longer than the lead would
    // find it short every time.
    ringLead = std::max ((int) std::ceil (4096.0 * std::max (1.0, rate / 48000.0)), 2 * maxBlock + 512);
    for (auto& r : rings)
    {
        if (r.storage.getNumSamples() != 8 * ringLead)
        {
            r.storage.setSize (2, 8 * ringLead);
            r.storage.clear();
        }
        r.capacity = r.storage.getNumSamples();
        r.channel[0] = r.storage.getWritePointer (0);
        r.channel[1] = r.storage.getWritePointer (1);
        r.read = r.written = 0;
    }
    produced.setSize (2, 512);
    prefillFrames = std::min (ringLead, maxBlock + 256); // the first block, with a little to spare
    aimLead = (juce::int64) (initialAimSeconds * rate);

    // Run every stretcher through a seek and a block once so that nothing it does
    // later is a first time.
    sourceScratch.clear();
    for (auto* pair : { &stretchMono, &stretchStereo })
        for (auto& s : pair->slots)
        {
            s.outputSeek (sourceScratch.getArrayOfReadPointers(), std::min (s.outputSeekLength (4.0f), scratchFrames), 4.0f);
            s.process (sourceScratch.getArrayOfReadPointers(), std::min (4 * maxBlock, scratchFrames),
                       outputScratch.getArrayOfWritePointers(), maxBlock);
            s.reset();
        }

    job.sound.reset();
    producing = false;
    dropStream();
    liveRing = 0;
    seedState = seedIdle;
    ++seedGeneration;
    streamLive = seedPending = seedIssued = handingOver = optionsChanged = false;
    needsSeek = true;
    seekTarget = playPos;
}

double PreviewPlayer::currentRatio (bool hasTempo, double hostBpm) const
{
    if (! (options.soundBpm > 0.0))
        return 1.0;
    const double target = options.followHost && hasTempo && hostBpm > 0.0 ? hostBpm : options.targetBpm;
    return tempoRatio (options.soundBpm, target);
}

bool PreviewPlayer::needsStretching (double ratio) const
{
    return std::abs (ratio - 1.0) > 0.001 || std::abs (options.semitones) > 0.001;
}

void PreviewPlayer::seedAtOnce()
{
    // Lock held, from start or seek: a free stretched preview's seed is asked for now
    // rather than in the next block, which brings its first sound up to a block sooner.
    // A beat-locked one is aimed by the next block, which knows the host's position.
    if (sound == nullptr || sound->getNumFrames() < 4 || ! playing || (options.followHost && options.loop))
        return;
    auto& pair = sound->getNumChannels() == 1 ? stretchMono : stretchStereo;
    const double ratio = currentRatio (lastHasTempo, lastHostBpm);
    if (! needsStretching (ratio) || ! pair.current().isConfigured())
        return;

    stretchActive = true;
    restartStream (false);
    if (seedState.load (std::memory_order_acquire) == seedIdle)
        issueSeed (pair, ratio, (float) std::pow (2.0, options.semitones / 12.0));
}

void PreviewPlayer::handOverAtOnce()
{
    // Lock held, from setOptions: as with seedAtOnce, a free preview's new stream is asked
    // for now, to take over from the next block on, rather than in the next block.
    if (sound == nullptr || sound->getNumFrames() < 4 || ! playing || ! stretchActive || ! streamLive || seedPending
        || (options.followHost && options.loop))
        return;
    auto& pair = sound->getNumChannels() == 1 ? stretchMono : stretchStereo;
    const double ratio = currentRatio (lastHasTempo, lastHostBpm);
    if (! needsStretching (ratio) || ! pair.current().isConfigured())
        return;
    beginHandover (sound->sampleRate / sampleRate * ratio, 0, false);
    if (handingOver && seedState.load (std::memory_order_acquire) == seedIdle)
        issueSeed (pair, ratio, (float) std::pow (2.0, options.semitones / 12.0));
}

void PreviewPlayer::endStream()
{
    // Lock held or on the audio thread. Whatever seed is on its way belongs to the ended
    // stream; the stretch thread drops it and lets go of the sound at its next wake, so
    // the processor's pool can free a sound that nothing plays any more.
    producing.store (false, std::memory_order_relaxed);
    streamLive = seedPending = seedIssued = handingOver = false;
    streamEndGeneration.store (++seedGeneration, std::memory_order_release);
    wakeStretchThread();
}

void PreviewPlayer::restartStream (bool aimed)
{
    ++seedGeneration;
    seedPending = true;
    seedIssued = false;
    streamLive = handingOver = optionsChanged = false; // the seed takes the options as they are now
    producing.store (false, std::memory_order_relaxed);
    playPos = seekTarget;
    tailRemaining = -1;
    needsSeek = false;
    seedAimed = aimed;
    seedSourcePos = seekTarget;
}

//==============================================================================
void PreviewPlayer::render (juce::AudioBuffer<float>& view, bool hasTempo, double hostBpm, bool isPlaying, double ppq)
{
    const int numFrames = view.getNumSamples();
    if (! playing || sound == nullptr || numFrames <= 0)
        return;
    const auto len = sound->getNumFrames();
    if (len < 4)
    {
        playing = false;
        return;
    }

    lastHasTempo = hasTempo;
    lastHostBpm = hostBpm;
    const double ratio = currentRatio (hasTempo, hostBpm);
    effectiveBpm = options.soundBpm > 0.0 ? options.soundBpm * ratio : 0.0;

    // Path choice.
    const bool wantStretch = needsStretching (ratio);
    if (wantStretch != stretchActive)
    {
        stretchActive = wantStretch;
        needsSeek = true;
        seekTarget = playPos;
    }

    // Beat lock.
    const bool hostRunning = hasTempo && hostBpm > 0.0 && isPlaying;
    if (options.followHost && options.soundBpm > 0.0 && options.loop && hostRunning)
    {
        const double beats = std::max (1.0, std::round (options.soundBpm * (len / sound->sampleRate) / 60.0));
        if (expectedPpq < 0.0 || ! wasHostRunning || std::abs (ppq - expectedPpq) > 0.05)
        {
            double phase = std::fmod (ppq, beats);
            if (phase < 0.0)
                phase += beats;
            const double p = phase / beats * len;
            seekTarget = playPos = directPos = p;
            needsSeek = true;
        }
        expectedPpq = numFrames / sampleRate * hostBpm / 60.0 + ppq;
    }
    else
    {
        expectedPpq = -1.0;
    }
    wasHostRunning = hostRunning;

    const bool locked = options.followHost && options.soundBpm > 0.0 && options.loop && hostRunning;
    for (int done = 0; playing && done < numFrames;)
    {
        const int chunk = std::min (numFrames - done, maxBlock);
        outputScratch.clear (0, chunk);
        if (stretchActive)
            renderStretched (chunk, ratio, locked);
        else
            renderPlain (chunk);
        mixChunk (view, done, chunk);
        done += chunk;
    }
}

void PreviewPlayer::renderPlain (int chunk)
{
    const auto& s = *sound;
    const auto len = (juce::int64) s.getNumFrames();
    const double step = s.sampleRate / sampleRate;
    const int channels = s.getNumChannels();
    const bool loop = options.loop;

    if (needsSeek)
    {
        directPos = seekTarget;
        needsSeek = false;
    }
    // Leaving the stretching path ends its stream; coming back seeds a new one.
    if (streamLive || seedPending || handingOver)
        endStream();

    for (int i = 0; i < chunk; ++i)
    {
        if (directPos >= (double) len)
        {
            if (! loop)
            {
                playing = false;
                break;
            }
            directPos -= (double) len;
        }

        const double fl = std::floor (directPos);
        const auto i0 = (juce::int64) fl;
        const auto t = (float) (directPos - fl);
        const bool inside = i0 >= 1 && i0 + 2 < len; // no wrapping or zero padding needed
        const CatmullRomWeights weights (t);
        for (int c = 0; c < channels; ++c)
        {
            const float* src = s.buffer.getReadPointer (c);
            auto at = [&] (juce::int64 k) -> float {
                if (inside)
                    return src[k];
                if (loop)
                    return src[wrapIndex (k, len)];
                return k >= 0 && k < len ? src[k] : 0.0f;
            };
            const float taps[4] = { at (i0 - 1), at (i0), at (i0 + 1), at (i0 + 2) };
            outputScratch.setSample (c, i, weights.apply (taps + 1));
        }
        directPos += step;
    }
    playPos = directPos;
}

void PreviewPlayer::renderStretched (int chunk, double ratio, bool locked)
{
    const auto& s = *sound;
    const auto len = s.getNumFrames();
    const double step = s.sampleRate / sampleRate * ratio;
    auto& pair = s.getNumChannels() == 1 ? stretchMono : stretchStereo;
    // The source reaches the stretcher at the device rate: the pitch factor is the shift alone.
    const auto transpose = (float) std::pow (2.0, options.semitones / 12.0);

    if (! pair.current().isConfigured())
        return; // render before any prepare: nothing to stretch with

    if (needsSeek)
    {
        restartStream (locked);
        if (seedAimed)
            aimSeed (step, chunk, aimLead);
    }
    else if (optionsChanged && streamLive && ! seedPending)
    {
        beginHandover (step, chunk, locked);
    }

    auto& previous = rings[liveRing.load (std::memory_order_relaxed)];
    const int streamOffset = seedPending ? collectSeed (pair, ratio, step, transpose, chunk) : (streamLive ? 0 : chunk);
    const bool timelineRuns = ! seedPending || seedAimed; // a free preview waits for its seed
    if (handingOver)
    {
        // Until the new stream's frame comes, the previous one plays on from its ring.
        // The stretch thread fills whichever stream it has with the options as they are
        // now: after the seed that is the new one.
        liveStep.store (ratio, std::memory_order_relaxed);
        liveTranspose.store (transpose, std::memory_order_relaxed);
        liveLoop.store (options.loop, std::memory_order_relaxed);
        readStream (previous, 0, streamOffset);
        handingOver = seedPending;
        wakeStretchThread();
    }
    bool ranDry = false;
    if (streamLive && streamOffset < chunk)
    {
        liveStep.store (ratio, std::memory_order_relaxed);
        liveTranspose.store (transpose, std::memory_order_relaxed);
        liveLoop.store (options.loop, std::memory_order_relaxed);
        ranDry = readStream (rings[liveRing.load (std::memory_order_relaxed)], streamOffset, chunk - streamOffset)
                 < chunk - streamOffset;
        wakeStretchThread();
    }

    outClock += chunk;
    if (! timelineRuns)
        return;
    playPos += chunk * step;

    if (options.loop)
        playPos = std::fmod (playPos, (double) len);
    else if (playPos >= len)
    {
        if (tailRemaining < 0)
            tailRemaining = streamLatency;
        tailRemaining -= chunk;
        playPos = len;
        if (tailRemaining <= 0)
        {
            playing = false;
            endStream();
        }
        return;
    }

    if (ranDry)
    {
        // The stretch thread fell behind: the stream is now late. Start a new one where
        // the timeline is, instead of staying late for good.
        underruns.fetch_add (1, std::memory_order_relaxed);
        needsSeek = true;
        seekTarget = playPos;
    }
}

int PreviewPlayer::readStream (StreamRing& r, int offset, int frames)
{
    const auto read = r.read.load (std::memory_order_relaxed);
    const auto available = r.written.load (std::memory_order_acquire) - read;
    const int n = (int) std::clamp<juce::int64> (available, 0, frames);
    const int from = (int) (read % r.capacity);
    const int first = std::min (n, r.capacity - from);
    for (int c = 0; c < 2; ++c)
    {
        float* dest = outputScratch.getWritePointer (c, offset);
        juce::FloatVectorOperations::copy (dest, r.channel[c] + from, first);
        if (n > first)
            juce::FloatVectorOperations::copy (dest + first, r.channel[c], n - first);
    }
    r.read.store (read + n, std::memory_order_release);
    return n;
}

juce::int64 PreviewPlayer::handoverLead (int chunk, bool locked) const
{
    // A free preview takes the new stream over in the first block after its seed is
    // ready, whenever that is (see collectSeed); a beat-locked one must land on its
    // frame, so it is aimed as far ahead as its other seeds.
    return locked ? aimLead : chunk;
}

void PreviewPlayer::beginHandover (double step, int chunk, bool locked)
{
    // Near the end of a sound that does not loop, the tail plays out as it is.
    const auto lead = handoverLead (chunk, locked);
    optionsChanged = false;
    if (! options.loop && playPos + (double) (lead + chunk) * step >= (double) sound->getNumFrames())
        return;
    ++seedGeneration;
    seedPending = true;
    seedIssued = false;
    seedAimed = true;
    seedMayLag = ! locked;
    streamLive = false;
    handingOver = true;
    aimSeed (step, chunk, lead);
}

void PreviewPlayer::rewindTimeline (double sourceFrames)
{
    const auto len = (double) sound->getNumFrames();
    playPos -= sourceFrames;
    if (options.loop)
        playPos = wrapPosition (playPos, len);
    else
        playPos = std::max (0.0, playPos);
}

void PreviewPlayer::aimSeed (double step, int chunk, juce::int64 wantedLead)
{
    // At least the rest of this chunk ahead: a seed can only start in a later one.
    const auto lead = std::max<juce::int64> (wantedLead, chunk);
    seedStartFrame = outClock + lead;
    seedSourcePos = playPos + (double) lead * step;
    if (options.loop && sound->getNumFrames() > 0)
        seedSourcePos = std::fmod (seedSourcePos, (double) sound->getNumFrames());
}

int PreviewPlayer::collectSeed (StretchPair& pair, double ratio, double step, float transpose, int chunk)
{
    int state = seedState.load (std::memory_order_acquire);

    if (state == seedReady && (! seedIssued || job.generation != seedGeneration || job.target != &pair.spare()))
    {
        seedState.store (seedIdle, std::memory_order_release); // a stale result
        seedIssued = false;
        state = seedIdle;
    }

    if (state == seedReady)
    {
        if (! seedAimed)
        {
            goLive (pair, ratio, transpose);
            return 0;
        }

        if (seedStartFrame >= outClock + chunk)
            return chunk; // early: wait for its chunk

        if (seedStartFrame >= outClock)
        {
            if (! handingOver)
                aimLead = std::max ((juce::int64) (initialAimSeconds * sampleRate), aimLead - aimLead / 8);
            goLive (pair, ratio, transpose);
            return (int) (seedStartFrame - outClock);
        }

        // Late: the frames already due are skipped, as long as the ring holds them.
        const auto late = outClock - seedStartFrame;
        auto& seeded = rings[job.ring];
        const auto filled = seeded.filled();
        if (late + chunk <= filled || (handingOver && seedMayLag && chunk <= filled))
        {
            // A free preview's timeline follows its sound: what the ring cannot skip,
            // the timeline gives back.
            const auto skipped = std::min (late, filled - chunk);
            seeded.read.store (seeded.read.load (std::memory_order_relaxed) + skipped, std::memory_order_release);
            if (skipped < late)
                rewindTimeline ((double) (late - skipped) * step);
            goLive (pair, ratio, transpose);
            return 0;
        }

        // Too late to use: aim further ahead next time.
        seedState.store (seedIdle, std::memory_order_release);
        seedIssued = false;
        state = seedIdle;
        if (handingOver)
            aimSeed (step, chunk, aimLead); // the previous stream plays on meanwhile
        else
            aimLead = std::min ((juce::int64) (maxAimSeconds * sampleRate), std::max<juce::int64> (2 * aimLead, chunk));
    }

    if (state == seedIdle && ! seedIssued)
    {
        if (seedAimed && ! handingOver)
            aimSeed (step, chunk, aimLead);
        issueSeed (pair, ratio, transpose);
    }
    return chunk;
}

void PreviewPlayer::goLive (StretchPair& pair, double ratio, float transpose)
{
    pair.active = 1 - pair.active;
    // The previous ring is done with: what is left in it is never played.
    auto& previous = rings[1 - job.ring];
    previous.read.store (previous.written.load (std::memory_order_acquire), std::memory_order_release);
    liveRing.store (job.ring, std::memory_order_relaxed);
    streamLatency = job.target->inputLatency() + job.target->outputLatency();
    liveStep.store (ratio, std::memory_order_relaxed);
    liveTranspose.store (transpose, std::memory_order_relaxed);
    liveLoop.store (options.loop, std::memory_order_relaxed);
    producing.store (true, std::memory_order_release); // before idle: the thread keeps the stream
    seedState.store (seedIdle, std::memory_order_release);
    wakeStretchThread();
    seedPending = seedIssued = false;
    streamLive = true;
}

void PreviewPlayer::issueSeed (StretchPair& pair, double ratio, float transpose)
{
    auto& target = pair.spare();
    const double srcStep = sound->sampleRate / sampleRate;
    if (! handingOver)
        producing.store (false, std::memory_order_relaxed); // nothing plays until the seed is in
    job.ring = 1 - liveRing.load (std::memory_order_relaxed);
    job.sound = sound; // a reference count only; the seeding thread drops it
    job.target = &target;
    job.frames = std::min (target.outputSeekLength ((float) ratio), seedScratch.getNumSamples());
    job.srcStep = srcStep;
    job.gatherStart = seedSourcePos - target.preRollLength() * srcStep;
    job.loop = options.loop;
    job.step = (float) ratio;
    job.transpose = transpose;
    job.generation = seedGeneration;
    seedIssued = true;
    seedState.store (seedRequested, std::memory_order_release);
    wake.release();
}

void PreviewPlayer::wakeStretchThread()
{
    if (! wakePending.exchange (true, std::memory_order_acq_rel))
        wake.release();
}

void PreviewPlayer::seedingThread()
{
    // Just below a host's audio threads where the system allows it, so that other work
    // on the machine does not starve the stream; its work per wake is bounded by the ring.
    sched_param param {};
    param.sched_priority = std::max (1, sched_get_priority_min (SCHED_FIFO));
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &param); // refused without the right: then as it was
    pthread_setname_np (pthread_self(), "Tallowmere-str"); // 15 bytes at most; shown by ps and debuggers

    for (;;)
    {
        wake.acquire();
        if (quit)
            return;
        wakePending.store (false, std::memory_order_release);

        const std::lock_guard<std::mutex> sg (seedMutex);
        stretchThreadSeconds = threadCpuSeconds();
        int expected = seedRequested;
        if (seedState.compare_exchange_strong (expected, seedRunning, std::memory_order_acq_rel))
        {
            // The audio thread reads no more than the previous stream's ring while a
            // seed is pending; the seed fills the other one.
            const double t0 = threadCpuSeconds();
            streamSound = std::move (job.sound);
            streamGeneration = job.generation;
            streamStretcher = job.target;
            streamRing = &rings[job.ring];
            streamSrcStep = job.srcStep;
            streamRing->read.store (0, std::memory_order_relaxed);
            streamRing->written.store (0, std::memory_order_relaxed);
            gather (seedScratch, *streamSound, job.gatherStart, streamSrcStep, job.frames, job.loop);
            streamStretcher->setTransposeFactor (job.transpose);
            streamStretcher->outputSeek (seedScratch.getArrayOfReadPointers(), job.frames, job.step);
            streamInputPos = job.gatherStart + job.frames * streamSrcStep;
            if (job.loop)
                streamInputPos = std::fmod (streamInputPos, (double) streamSound->getNumFrames());
            streamFrac = 0.0;
            fillRing (job.step, job.transpose, job.loop, true);
            lastSeedSeconds = threadCpuSeconds() - t0;
            ++seedsDone;
            seedState.store (seedReady, std::memory_order_release);
        }
        else
        {
            // The state is read before `producing`: the audio thread sets `producing` before
            // it returns the state to idle when a stream goes live, so a stream that just
            // went live is never taken for one that ended.
            const bool idle = seedState.load (std::memory_order_acquire) == seedIdle;
            const bool live = producing.load (std::memory_order_acquire);
            if (live && streamStretcher != nullptr && streamSound != nullptr && streamRing != nullptr
                && streamGeneration >= streamEndGeneration.load (std::memory_order_acquire))
                fillRing (liveStep.load (std::memory_order_relaxed), liveTranspose.load (std::memory_order_relaxed),
                          liveLoop.load (std::memory_order_relaxed), false);
            else if (idle && ! live)
                dropStream();
        }

        if (streamSound != nullptr && streamGeneration < streamEndGeneration.load (std::memory_order_acquire))
        {
            // The stream this seed or ring was for has ended: nothing will collect it.
            int ready = seedReady;
            seedState.compare_exchange_strong (ready, seedIdle, std::memory_order_acq_rel);
            dropStream();
        }
    }
}

void PreviewPlayer::dropStream()
{
    streamSound.reset(); // nothing plays it any more
    streamStretcher = nullptr;
    streamRing = nullptr;
}

void PreviewPlayer::fillRing (double step, float transpose, bool loop, bool prefill)
{
    const int chunk = produced.getNumSamples();
    const auto len = (double) streamSound->getNumFrames();

    // A seed fills only what the first blocks need, so that the stream can start
    // sooner; the rest follows once it plays.
    const int target = prefill ? prefillFrames : ringLead;
    auto& r = *streamRing;
    while (r.written.load (std::memory_order_relaxed) - r.read.load (std::memory_order_acquire) < target)
    {
        if (! prefill)
        {
            if (! producing.load (std::memory_order_acquire))
                return;
            step = liveStep.load (std::memory_order_relaxed);
            transpose = liveTranspose.load (std::memory_order_relaxed);
            loop = liveLoop.load (std::memory_order_relaxed);
        }
        streamStretcher->setTransposeFactor (transpose);
        streamStretcher->setPlaybackRate (step);

        const double want = chunk * step + streamFrac;
        const int n = (int) std::clamp (std::trunc (want), 0.0, (double) seedScratch.getNumSamples());
        streamFrac = want - n;
        gather (seedScratch, *streamSound, streamInputPos, streamSrcStep, n, loop);
        streamInputPos += n * streamSrcStep;
        if (loop)
            streamInputPos = std::fmod (streamInputPos, len);
        streamStretcher->process (seedScratch.getArrayOfReadPointers(), n, produced.getArrayOfWritePointers(), chunk);

        const auto written = r.written.load (std::memory_order_relaxed);
        const int at = (int) (written % r.capacity);
        const int first = std::min (chunk, r.capacity - at);
        for (int c = 0; c < 2; ++c)
        {
            const float* src = produced.getReadPointer (c);
            juce::FloatVectorOperations::copy (r.channel[c] + at, src, first);
            if (chunk > first)
                juce::FloatVectorOperations::copy (r.channel[c], src + first, chunk - first);
        }
        r.written.store (written + chunk, std::memory_order_release);
    }
}

void PreviewPlayer::holdStretchThread (bool hold)
{
    if (hold)
        seedMutex.lock();
    else
        seedMutex.unlock();
}

void PreviewPlayer::waitForSeeding() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    auto busy = [this] {
        const int s = seedState.load();
        return s == seedRequested || s == seedRunning
               || (producing.load() && std::max (rings[0].filled(), rings[1].filled()) < ringLead);
    };
    while (busy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}

void PreviewPlayer::gather (juce::AudioBuffer<float>& dest, const Sound& s, double start, double step, int n, bool loop)
{
    const auto len = (juce::int64) s.getNumFrames();
    if (step != 1.0 || start != std::floor (start))
    {
        for (int c = 0; c < s.getNumChannels(); ++c)
        {
            const float* src = s.buffer.getReadPointer (c);
            float* d = dest.getWritePointer (c);
            for (int k = 0; k < n; ++k)
            {
                const double pos = start + k * step;
                const double fl = std::floor (pos);
                const auto i0 = (juce::int64) fl;
                float taps[4];
                if (i0 >= 1 && i0 + 2 < len)
                    std::copy (src + i0 - 1, src + i0 + 3, taps);
                else
                    for (int j = 0; j < 4; ++j)
                    {
                        const auto i = i0 - 1 + j;
                        taps[j] = loop ? src[wrapIndex (i, len)] : (i >= 0 && i < len ? src[i] : 0.0f);
                    }
                d[k] = CatmullRomWeights ((float) (pos - fl)).apply (taps + 1);
            }
        }
        return;
    }

    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        const float* src = s.buffer.getReadPointer (c);
        float* d = dest.getWritePointer (c);
        int k = 0;
        while (k < n)
        {
            const auto pos = (juce::int64) start + k;
            if (loop)
            {
                const auto from = wrapIndex (pos, len);
                const int run = (int) std::min<juce::int64> (n - k, len - from);
                juce::FloatVectorOperations::copy (d + k, src + from, run);
                k += run;
            }
            else if (pos < 0 || pos >= len)
            {
                const int run = pos < 0 ? (int) std::min<juce::int64> (n - k, -pos) : n - k;
                juce::FloatVectorOperations::clear (d + k, run);
                k += run;
            }
            else
            {
                const int run = (int) std::min<juce::int64> (n - k, len - pos);
                juce::FloatVectorOperations::copy (d + k, src + pos, run);
                k += run;
            }
        }
    }
}

void PreviewPlayer::mixChunk (juce::AudioBuffer<float>& view, int offset, int chunk) const
{
    const int viewChannels = view.getNumChannels();
    if (sound->getNumChannels() == 1)
    {
        for (int c = 0; c < viewChannels; ++c)
            view.addFrom (c, offset, outputScratch, 0, 0, chunk);
    }
    else if (viewChannels == 1)
    {
        view.addFrom (0, offset, outputScratch, 0, 0, chunk, 0.5f);
        view.addFrom (0, offset, outputScratch, 1, 0, chunk, 0.5f);
    }
    else
    {
        view.addFrom (0, offset, outputScratch, 0, 0, chunk);
        view.addFrom (1, offset, outputScratch, 1, 0, chunk);
    }
}
} // namespace tallowmere
