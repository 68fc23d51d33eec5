#pragma once

#include "engine/Sound.h"

#include <array>
#include <memory>

namespace tallowmere
{
/** One sampler voice. A voice without a sound is free. */
struct SamplerVoice
{
    std::shared_ptr<const Sound> sound;
    double position = 0.0;  // source frames
    double increment = 1.0; // source frames per output frame
    float gain = 1.0f;
    float envelope = 0.0f;
    int note = -1;
    bool releasing = false;
    bool oneShot = false; // started from a pad: ignores note-off
};

struct SamplerState
{
    int mode = 1;
    bool hasKeySound = false;
    std::array<bool, 16> pads {};
};

/** Plays catalog sounds from MIDI: in keys mode one sound spread chromatically around
    middle C, in kit mode sixteen one-shot pads on notes 36 to 51.

    Message-thread operations take the lock for their single assignment; the audio
    thread calls renderBlock only after tryEnter succeeded. Voices only ever copy or
    drop references that the processor's sound pool also holds, so the audio thread
    never frees a sound. */
class Sampler
{
public:
    static constexpr int numVoices = 24;
    static constexpr int numPads = 16;
    static constexpr int firstPadNote = 36;
    enum Mode { off = 0, keys = 1, kit = 2 };

    /** Both return the previous sound, to be dropped by the caller after the lock. */
    std::shared_ptr<const Sound> setKeySound (std::shared_ptr<const Sound> sound);
    std::shared_ptr<const Sound> setPadSound (int index, std::shared_ptr<const Sound> sound);
    /** Sets the mode and releases every sounding voice. */
    void setMode (int newMode);
    SamplerState getState();

    juce::SpinLock& getLock() noexcept { return lock; }

    /** Caller holds the lock. Frees every voice. */
    void prepare (double rate);

    /** Audio thread, lock held: plays `midi` sample-accurately into the first
        numFrames frames of out. */
    void renderBlock (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int numFrames);

    /** Audio thread, lock held: handles one message. */
    void handleMessage (const juce::MidiMessage& message);

    /** Audio thread, lock held: adds every voice into out. */
    void render (juce::AudioBuffer<float>& out, int startFrame, int numFrames);

    /** For tests: voice i, read while nothing renders. */
    const SamplerVoice& getVoice (int i) const noexcept { return voices[(size_t) i]; }
    int getNumActiveVoices() const noexcept;

private:
    void startVoice (int note, float velocity);
    int chooseVoice() const noexcept;
    void releaseNote (int note);
    void releaseAll();
    void renderVoice (SamplerVoice& v, juce::AudioBuffer<float>& out, int startFrame, int numFrames);

    juce::SpinLock lock;
    std::shared_ptr<const Sound> keySound;
    std::array<std::shared_ptr<const Sound>, numPads> pads;
    int mode = keys;
    std::array<SamplerVoice, numVoices> voices;
    double sampleRate = 44100.0;
    float attackStep = 0.01f, releaseStep = 0.001f;
};
} // namespace tallowmere
