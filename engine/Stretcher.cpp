#include "engine/Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace tallowmere
{
namespace
{
using RB = RubberBand::RubberBandStretcher;

// R3 with the short window: pitch stays exact and transients stay in place, at about
// a third of the standard window's CPU and re-seed cost.
constexpr RB::Options realTimeOptions = RB::OptionProcessRealTime | RB::OptionEngineFiner
                                        | RB::OptionThreadingNever | RB::OptionPitchHighConsistency
                                        | RB::OptionWindowShort;

constexpr int maxProcess = 4096;     // most frames handed to the engine in one call
constexpr int offlinePiece = 1024;   // input frames an offline stretch processes between checks for a stop
constexpr int extraPreRoll = 1024;   // real source before the target beyond the engine's pad
constexpr double minRate = 0.25, maxRate = 4.0; // outside this Rubber Band reallocates

// Read-ahead in source frames at 48 kHz: covers the engine's worst lead over the
// allowed playback-rate and transpose range, with margin.
constexpr int readAheadAt48k = 16384;
} // namespace

Stretcher::Stretcher() = default;
Stretcher::~Stretcher() = default;

void Stretcher::configure (int channels, double sampleRate)
{
    numChannels = std::clamp (channels, 1, 2);
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    playbackRate = 1.0;
    transpose = 1.0f;

    engine = std::make_unique<RB> ((size_t) std::lround (rate), (size_t) numChannels, realTimeOptions, 1.0, 1.0);
    engine->setMaxProcessSize (maxProcess);

    // The pad the engine asks for is largest at the extremes of the ratios.
    size_t pad = 0;
    for (double t : { minRate, 1.0, maxRate })
        for (double p : { minRate, 1.0, maxRate })
        {
            engine->setTimeRatio (t);
            engine->setPitchScale (p);
            pad = std::max (pad, engine->getPreferredStartPad());
        }
    engine->setTimeRatio (1.0);
    engine->setPitchScale (1.0);
    engine->reset();

    preRoll = (int) pad + extraPreRoll;
    readAhead = (int) std::ceil (readAheadAt48k * std::max (1.0, rate / 48000.0));

    const int inCapacity = preRoll + readAhead + 4 * 65536;
    inRing.setSize (numChannels, inCapacity);
    outRing.setSize (numChannels, 65536);
    transfer.setSize (numChannels, maxProcess);
    reset();
}

void Stretcher::setTransposeFactor (float factor)
{
    if (! std::isfinite (factor) || factor <= 0.0f)
        factor = 1.0f;
    factor = std::clamp (factor, (float) minRate, (float) maxRate);
    if (factor != transpose && engine != nullptr)
        engine->setPitchScale (factor);
    transpose = factor;
}

void Stretcher::setPlaybackRate (double step)
{
    if (! std::isfinite (step) || step <= 0.0)
        step = 1.0;
    step = std::clamp (step, minRate, maxRate);
    if (step != playbackRate && engine != nullptr)
        engine->setTimeRatio (1.0 / step);
    playbackRate = step;
}

int Stretcher::outputSeekLength (float) const
{
    // The read-ahead bound already covers the whole allowed rate range.
    return preRoll + readAhead;
}

void Stretcher::reset()
{
    if (engine != nullptr)
        engine->reset();
    inRead = inCount = outRead = outCount = 0;
    underflows = 0;
}

void Stretcher::pushInput (const float* const* input, int offset, int n)
{
    const int capacity = inRing.getNumSamples();
    n = std::min (n, capacity - inCount); // cannot happen while the engine keeps pace
    int write = (inRead + inCount) % capacity;
    int done = 0;
    while (done < n)
    {
        const int run = std::min (n - done, capacity - write);
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::copy (inRing.getWritePointer (c, write), input[c] + offset + done, run);
        done += run;
        write = (write + run) % capacity;
    }
    inCount += n;
}

int Stretcher::feedEngine (int maxFrames)
{
    const int n = std::min ({ maxFrames, inCount, maxProcess });
    if (n <= 0)
        return 0;

    const int capacity = inRing.getNumSamples();
    const int first = std::min (n, capacity - inRead);
    for (int c = 0; c < numChannels; ++c)
    {
        juce::FloatVectorOperations::copy (transfer.getWritePointer (c), inRing.getReadPointer (c, inRead), first);
        if (n > first)
            juce::FloatVectorOperations::copy (transfer.getWritePointer (c, first), inRing.getReadPointer (c, 0), n - first);
    }
    inRead = (inRead + n) % capacity;
    inCount -= n;
    engine->process (transfer.getArrayOfReadPointers(), (size_t) n, false);
    return n;
}

void Stretcher::moveEngineOutputToRing()
{
    const int capacity = outRing.getNumSamples();
    for (int avail = engine->available(); avail > 0 && outCount < capacity; avail = engine->available())
    {
        const int n = std::min ({ avail, maxProcess, capacity - outCount });
        const int got = (int) engine->retrieve (transfer.getArrayOfWritePointers(), (size_t) n);
        if (got <= 0)
            break;
        int write = (outRead + outCount) % capacity;
        const int first = std::min (got, capacity - write);
        for (int c = 0; c < numChannels; ++c)
        {
            juce::FloatVectorOperations::copy (outRing.getWritePointer (c, write), transfer.getReadPointer (c), first);
            if (got > first)
                juce::FloatVectorOperations::copy (outRing.getWritePointer (c, 0), transfer.getReadPointer (c, first), got - first);
        }
        outCount += got;
    }
}

void Stretcher::pump (int wanted)
{
    wanted = std::min (wanted, outRing.getNumSamples());
    while (outCount < wanted)
    {
        if (engine->available() > 0)
        {
            moveEngineOutputToRing();
            continue;
        }
        const auto required = (int) engine->getSamplesRequired();
        if (feedEngine (std::max (required, 1)) == 0)
            break; // queue dry
    }
}

void Stretcher::outputSeek (const float* const* input, int numFrames, float step)
{
    if (engine == nullptr)
        return;

    reset();
    setPlaybackRate (step);

    const int pad = (int) engine->getPreferredStartPad();
    const int delay = (int) engine->getStartDelay();

    // The engine wants `pad` frames before the first frame it should align to; feed
    // more real source than that so it starts from a settled state, and discard the
    // output that belongs to the extra.
    // The pre-roll is sized for the widest ratios; at the others only extraPreRoll
    // frames beyond the pad are fed, and the rest is skipped rather than processed and
    // thrown away, which keeps a seed cheap.
    const int extra = std::clamp (preRoll - pad, 0, extraPreRoll);
    const int skip = std::max (0, preRoll - pad - extra);
    if (numFrames > skip)
        pushInput (input, skip, numFrames - skip);

    int discard = delay + (int) std::lround (extra / playbackRate);
    while (discard > 0)
    {
        pump (std::min (discard, outRing.getNumSamples()));
        const int n = std::min (discard, outCount);
        if (n <= 0)
            break;
        outRead = (outRead + n) % outRing.getNumSamples();
        outCount -= n;
        discard -= n;
    }

    inLatency = pad;
    outLatency = delay;
    underflows = 0;
}

void Stretcher::process (const float* const* inputs, int nIn, float* const* outputs, int nOut)
{
    if (engine == nullptr || nOut <= 0)
        return;

    if (nIn > 0)
        pushInput (inputs, 0, nIn);
    pump (nOut);

    const int capacity = outRing.getNumSamples();
    const int n = std::min (nOut, outCount);
    const int first = std::min (n, capacity - outRead);
    for (int c = 0; c < numChannels; ++c)
    {
        juce::FloatVectorOperations::copy (outputs[c], outRing.getReadPointer (c, outRead), first);
        if (n > first)
            juce::FloatVectorOperations::copy (outputs[c] + first, outRing.getReadPointer (c, 0), n - first);
        if (n < nOut)
            juce::FloatVectorOperations::clear (outputs[c] + n, nOut - n);
    }
    outRead = (outRead + n) % capacity;
    outCount -= n;
    if (n < nOut)
        ++underflows;
}

bool Stretcher::exact (int channels, double sampleRate, float transposeFactor, const float* const* input,
                      int inFrames, float* const* outputs, int outFrames, const std::function<bool()>& shouldStop)
{
    auto stopped = [&] { return shouldStop != nullptr && shouldStop(); };
    const int numChannels = std::clamp (channels, 1, 2);
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    if (outFrames <= 0 || channels <= 0)
        return false;
    if (inFrames < minExactFrames)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (outputs[c], outFrames);
        return false;
    }

    RB offline ((size_t) std::lround (rate), (size_t) numChannels,
                RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever,
                (double) outFrames / (double) inFrames, transposeFactor);
    offline.setExpectedInputDuration ((size_t) inFrames);
    offline.setMaxProcessSize (maxProcess);

    // Output is taken as soon as the engine has it: left waiting, it makes the engine
    // grow its buffers over and over on a long input.
    int written = 0;
    juce::AudioBuffer<float> sink (numChannels, maxProcess); // output past the requested length
    std::vector<float*> out ((size_t) numChannels);
    auto takeAvailable = [&] {
        for (int avail = offline.available(); avail > 0; avail = offline.available())
        {
            const bool wanted = written < outFrames;
            const int n = std::min (avail, wanted ? outFrames - written : maxProcess);
            for (int c = 0; c < numChannels; ++c)
                out[(size_t) c] = wanted ? outputs[c] + written : sink.getWritePointer (c);
            const auto got = (int) offline.retrieve (out.data(), (size_t) n);
            if (wanted)
                written += got;
        }
    };

    std::vector<const float*> in ((size_t) numChannels);
    for (int pass = 0; pass < 2; ++pass)
        for (int done = 0; done < inFrames;)
        {
            if (stopped())
                return false;
            const int n = std::min (pass == 0 ? maxProcess : offlinePiece, inFrames - done);
            for (int c = 0; c < numChannels; ++c)
                in[(size_t) c] = input[c] + done;
            done += n;
            if (pass == 0)
                offline.study (in.data(), (size_t) n, done >= inFrames);
            else
            {
                offline.process (in.data(), (size_t) n, done >= inFrames);
                takeAvailable();
            }
        }

    for (int idle = 0; offline.available() != -1 && idle <= 1000;)
    {
        if (stopped())
            return false;
        if (offline.available() == 0)
            ++idle;
        takeAvailable();
    }

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear (outputs[c] + written, outFrames - written);
    return written > 0;
}
} // namespace tallowmere
