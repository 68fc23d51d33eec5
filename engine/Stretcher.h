#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace tallowmere
{
/** Time stretcher and pitch shifter for the preview player and the offline render.

    A thin adapter over Rubber Band's real-time engine that gives the player the
    operations it works with: a seek that takes real source before and after the
    target, and a process call that turns exactly nIn source frames into exactly nOut
    output frames. Rubber Band itself delivers output in hop-sized bursts after a
    delay that depends on both ratios, so the adapter keeps an input queue that runs
    a constant read-ahead in front of the audible position and an output ring for the
    surplus of each burst.

    Everything is allocated in configure(); every other call except exact() is free
    of heap calls and locks. One thread at a time may use an instance. */
class Stretcher
{
public:
    Stretcher();
    ~Stretcher();

    /** Builds the engine for a channel count (1 or 2) and device rate. Allocates and
        takes about a tenth of a second: never on the audio thread. */
    void configure (int channels, double sampleRate);
    bool isConfigured() const noexcept { return engine != nullptr; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Pitch factor (2 = an octave up). Cheap when unchanged. */
    void setTransposeFactor (float factor);

    /** Source frames consumed per output frame. The player passes the exact rate at
        which it feeds, so the queue neither grows nor drains over time. */
    void setPlaybackRate (double sourceFramesPerOutputFrame);

    /** Source frames that outputSeek wants: preRollLength() frames before the target
        followed by the read-ahead that keeps the engine fed. */
    int outputSeekLength (float playbackRate) const;
    int preRollLength() const noexcept { return preRoll; }

    /** Restarts the stream. input holds outputSeekLength() frames: the first
        preRollLength() lie before the target (the loop's tail, or silence before the
        start), the rest from the target on. The next output frame of process() is
        the target. Costs several milliseconds of CPU: the player runs it on its
        seeding thread. */
    void outputSeek (const float* const* input, int numFrames, float playbackRate);

    /** Appends nIn source frames and writes exactly nOut frames to outputs (channel 0
        only for a mono stretcher). Should the queue ever run dry the missing frames
        are silent. */
    void process (const float* const* inputs, int nIn, float* const* outputs, int nOut);

    /** Source frames the engine needs past a point before its output reaches it, and
        the output frames it then delays it by: together, the tail still heard after
        the source ends. Valid after outputSeek. */
    int inputLatency() const noexcept { return inLatency; }
    int outputLatency() const noexcept { return outLatency; }

    /** Forgets the stream. */
    void reset();

    /** Inputs shorter than this come out of the offline engine silent or faded to a
        fraction of their level, so exact() refuses them. */
    static constexpr int minExactFrames = 256;

    /** Offline: stretches all of input (inFrames frames of 1 or 2 channels) into
        exactly outFrames frames, shifted by transposeFactor. Needs no configured
        stretcher: it builds an offline engine of its own. Allocates; for worker
        threads. False, with the outputs cleared, when the input is shorter than
        minExactFrames or the engine produced nothing. Gives up, returning false, as soon
        as shouldStop (asked between pieces of a few thousand frames) returns true. */
    static bool exact (int channels, double sampleRate, float transposeFactor, const float* const* input,
                       int inFrames, float* const* outputs, int outFrames,
                       const std::function<bool()>& shouldStop = {});

    /** Times the queue ran dry since the last seek (a read-ahead too short). */
    int getUnderflowCount() const noexcept { return underflows; }

private:
    void pump (int wantedInRing);
    void pushInput (const float* const* input, int offset, int n);
    int feedEngine (int maxFrames);
    void moveEngineOutputToRing();

    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    int numChannels = 0;
    double rate = 0.0;
    int preRoll = 0, readAhead = 0, inLatency = 0, outLatency = 0, underflows = 0;
    double playbackRate = 1.0;
    float transpose = 1.0f;

    // Rings of source frames not yet given to the engine and of output not yet taken.
    juce::AudioBuffer<float> inRing, outRing, transfer;
    int inRead = 0, inCount = 0, outRead = 0, outCount = 0;

    JUCE_DECLARE_NON_COPYABLE (Stretcher)
};
} // namespace tallowmere
