#pragma once

#include "engine/MidiSequence.h"
#include "engine/PianoSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

namespace tallowmere
{
/** One piano voice. The sound belongs to the installed piano, which outlives every
    voice that plays from it; null = free. */
struct PianoVoice
{
    const Sound* sound = nullptr;
    double position = 0.0;
    double increment = 1.0;
    double endBeat = 0.0; // the voice goes into release here
    float gain = 0.0f;
    float envelope = 0.0f;
    float filterCoef = 0.0f;
    float filterState = 0.0f;
    bool releasing = false;
    juce::uint32 serial = 0;
};

struct MidiPreviewState
{
    bool playing = false;
    double beat = 0.0;
    double lengthBeats = 0.0;
    double bpm = 120.0;
};

/** Plays a MIDI file's notes on the embedded piano on the audio thread: at a chosen
    tempo or the host's, optionally looped in whole bars and kept in phase with the
    host's beat while it runs.

    Message-thread operations take the lock themselves; the processor calls prepare()
    holding it and renderBlock() only after tryEnter succeeded. */
class MidiPreview
{
public:
    static constexpr int numVoices = 64;

    /** Installs the piano once; later calls keep the first. Returns the reference the
        caller should drop after the lock (the new one when it was not needed). */
    std::shared_ptr<const PianoSet> installPiano (std::shared_ptr<const PianoSet> piano);
    bool hasPiano();

    /** Replaces the sequence and starts it at beat 0 (bpm limited to 20 to 400).
        Returns the previous sequence, to be dropped after the lock. */
    std::shared_ptr<const MidiSequence> start (std::shared_ptr<const MidiSequence> sequence,
                                               double bpm, bool followHost, bool loop);
    /** Stops advancing; sounding voices ring out. */
    void stop();
    MidiPreviewState getState();

    juce::SpinLock& getLock() noexcept { return lock; }

    /** Caller holds the lock. Frees every voice. */
    void prepare (double rate);

    /** Audio thread, lock held: the preview's part of one block of numFrames frames. */
    void renderBlock (juce::AudioBuffer<float>& out, int numFrames, bool hasTempo, double hostBpm,
                      bool hostPlaying, double ppq);

    /** Audio thread, lock held: jumps to a beat, releasing sounding voices. */
    void seekTo (double beat);

    /** Audio thread, lock held: adds every voice into out. */
    void render (juce::AudioBuffer<float>& out, int startFrame, int numFrames, double beatsPerFrame);

    /** For tests, while nothing renders. */
    const PianoVoice& getVoice (int i) const noexcept { return voices[(size_t) i]; }
    int getNumActiveVoices() const noexcept;
    double getBeatPosition() const noexcept { return beatPos; }

private:
    void advance (juce::AudioBuffer<float>& out, int numFrames, double bpf);
    void startDueNotes (double upToBeat);
    void startNote (const MidiSequence::Note& note);
    int chooseVoice() const noexcept;
    void releaseAll() noexcept;
    int framesBeforeRelease (double endBeat, int numFrames, double bpf) const noexcept;
    void renderVoice (PianoVoice& v, juce::AudioBuffer<float>& out, int startFrame, int numFrames, double bpf);

    juce::SpinLock lock;
    std::shared_ptr<const PianoSet> piano;
    std::shared_ptr<const MidiSequence> sequence;
    bool playing = false, loop = false, followHost = false;
    double baseBpm = 120.0, effectiveBpm = 120.0;
    double beatPos = 0.0;
    size_t nextNote = 0;
    juce::uint32 voiceCounter = 0;
    std::array<PianoVoice, numVoices> voices;
    double sampleRate = 44100.0;
    float releaseFactor = 0.999f;
};
} // namespace tallowmere
