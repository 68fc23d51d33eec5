/*
 * Turns MIDI into a sum of resampled voices on the audio thread. renderBlock splits each block at
 * every event's sample position and renders all voices up to that point before it applies the
 * message, so note starts and releases land on the exact sample. A voice takes a sound from
 * keySound or pads by shared pointer. It reads the sound with cubic interpolation, stepping at a
 * rate set by the note's pitch and the sound's own sample rate. Its level follows a linear
 * envelope, 2 ms up and 60 ms down, whose steps prepare derives from the output rate.
 */
#include "engine/Sampler.h"

#include "engine/CubicInterpolation.h"

#include <cmath>

namespace tallowmere
{
std::shared_ptr<const Sound> Sampler::setKeySound (std::shared_ptr<const Sound> sound)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    std::swap (keySound, sound);
    return sound;
}

std::shared_ptr<const Sound> Sampler::setPadSound (int index, std::shared_ptr<const Sound> sound)
{
    // An index outside the pads hands the sound straight back, so nothing changes and the caller
    // keeps it.
    if (index < 0 || index >= numPads)
        return sound;
    const juce::SpinLock::ScopedLockType sl (lock);
    std::swap (pads[(size_t) index], sound);
    return sound;
}

void Sampler::setMode (int newMode)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // Out-of-range modes are clamped, so 5 becomes kit and -1 becomes off.
    mode = std::clamp (newMode, (int) off, (int) kit);
    releaseAll();
}

SamplerState Sampler::getState()
{
    SamplerState state;
    const juce::SpinLock::ScopedLockType sl (lock);
    state.mode = mode;
    state.hasKeySound = keySound != nullptr;
    for (size_t i = 0; i < pads.size(); ++i)
        state.pads[i] = pads[i] != nullptr;
    return state;
}

void Sampler::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    // At 48000 Hz the attack step is 1/96, so a voice reaches full level after 96 frames; the
    // release step is 1/2880.
    attackStep = (float) (1.0 / (sampleRate * 0.002));
    releaseStep = (float) (1.0 / (sampleRate * 0.06));
    for (auto& v : voices)
        v = SamplerVoice();
}

int Sampler::getNumActiveVoices() const noexcept
{
    return (int) std::count_if (voices.begin(), voices.end(), [] (const auto& v) { return v.sound != nullptr; });
}

//==============================================================================
void Sampler::renderBlock (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int numFrames)
{
    if (mode == off)
        return;

    int done = 0;
    for (const auto metadata : midi)
    {
        // Event positions are clamped into the block, so an event stamped past its end still
        // applies, after the last frame is rendered.
        const int t = std::clamp (metadata.samplePosition, 0, numFrames);
        if (t > done)
        {
            render (out, done, t - done);
            done = t;
        }
        handleMessage (metadata.getMessage());
    }
    render (out, done, numFrames - done);
}

void Sampler::handleMessage (const juce::MidiMessage& m)
{
    // isNoteOn (false) rejects velocity-zero note-ons, which isNoteOff (true) then treats as
    // note-offs.
    if (m.isNoteOn (false))
        startVoice (m.getNoteNumber(), m.getVelocity() / 127.0f);
    else if (m.isNoteOff (true))
        releaseNote (m.getNoteNumber());
    else if (m.isAllNotesOff() || m.isAllSoundOff())
        releaseAll();
}

void Sampler::startVoice (int note, float velocity)
{
    std::shared_ptr<const Sound> const* sound = nullptr;
    double rate = 1.0;
    bool oneShot = false;

    // Pads cover notes 36 to 51; other notes in kit mode find no sound and start nothing.
    if (mode == kit && note >= firstPadNote && note < firstPadNote + numPads)
    {
        sound = &pads[(size_t) (note - firstPadNote)];
        oneShot = true;
    }
    else if (mode == keys)
    {
        sound = &keySound;
        // Equal temperament around note 60: note 72 gives 2.0 and note 48 gives 0.5.
        rate = std::pow (2.0, (note - 60) / 12.0);
    }

    // sound points at the slot itself, so no reference count changes unless a voice actually
    // starts.
    if (sound == nullptr || *sound == nullptr || (*sound)->getNumFrames() == 0)
        return;

    auto& v = voices[(size_t) chooseVoice()];
    v.sound = *sound; // a stolen voice's old reference is dropped here; the pool still holds it
    v.position = 0.0;
    // A 44100 Hz sound at note 60 into a 48000 Hz output advances 0.91875 source frames per output
    // frame.
    v.increment = rate * (*sound)->sampleRate / sampleRate;
    // Velocities below 0.05 get a floor gain of 0.0425, which is 0.05 × 0.85.
    v.gain = velocity < 0.05f ? 0.0425f : std::min (velocity, 1.0f) * 0.85f;
    v.envelope = 0.0f;
    v.note = note;
    v.releasing = false;
    v.oneShot = oneShot;
}

int Sampler::chooseVoice() const noexcept
{
    for (int i = 0; i < numVoices; ++i)
        if (voices[(size_t) i].sound == nullptr)
            return i;

    // Steal voice 0 unless a releasing voice is already quieter.
    int candidate = 0;
    for (int i = 1; i < numVoices; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.releasing && v.envelope < voices[(size_t) candidate].envelope)
            candidate = i;
    }
    return candidate;
}

void Sampler::releaseNote (int note)
{
    for (auto& v : voices)
        if (v.sound != nullptr && v.note == note && ! v.oneShot)
            v.releasing = true;
}

void Sampler::releaseAll()
{
    for (auto& v : voices)
        if (v.sound != nullptr)
            v.releasing = true;
}

//==============================================================================
void Sampler::render (juce::AudioBuffer<float>& out, int startFrame, int numFrames)
{
    if (numFrames <= 0)
        return;
    for (auto& v : voices)
        if (v.sound != nullptr)
            renderVoice (v, out, startFrame, numFrames);
}

void Sampler::renderVoice (SamplerVoice& v, juce::AudioBuffer<float>& out, int startFrame, int numFrames)
{
    const Sound& s = *v.sound;
    const int len = s.getNumFrames();
    const int srcChannels = s.getNumChannels();
    const int outChannels = std::min (out.getNumChannels(), 2);
    const float* src0 = s.buffer.getReadPointer (0);
    // With a mono sound, index 0 is used twice.
    const float* src1 = s.buffer.getReadPointer (std::min (1, srcChannels - 1)); // mono feeds both sides
    float* dst0 = outChannels > 0 ? out.getWritePointer (0, startFrame) : nullptr;
    float* dst1 = outChannels > 1 ? out.getWritePointer (1, startFrame) : nullptr;

    // The voice's state lives in locals while it runs: the output writes could
    // otherwise alias it and force a reload every frame.
    double position = v.position;
    float envelope = v.envelope;
    const double increment = v.increment;
    const float gain = v.gain;
    const bool releasing = v.releasing;
    // releasing cannot change during this call, because messages are handled only between render
    // calls.
    const float step = releasing ? -releaseStep : attackStep;

    for (int i = 0; i < numFrames;)
    {
        // Fully open and away from the sound's edges: no envelope and no edge checks.
        if (! releasing && envelope >= 1.0f && position >= 1.0)
        {
            // With len 1000, position 500.5 and increment 2, room is floor (496.5 / 2) = 248
            // frames.
            const double room = std::floor ((len - 3 - position) / increment); // frames with i0 + 2 < len
            // A zero run skips the fast loop, and the frame falls through to the checked path
            // below.
            const int run = room > 0.0 ? (int) std::min (room, (double) (numFrames - i)) : 0;
            for (const int stop = i + run; i < stop; ++i)
            {
                const auto i0 = (int) position;
                const CatmullRomWeights w ((float) (position - i0));
                if (dst0 != nullptr)
                    dst0[i] += w.apply (src0 + i0) * gain;
                if (dst1 != nullptr)
                    dst1[i] += w.apply (src1 + i0) * gain;
                position += increment;
            }
            if (i >= numFrames)
                break;
        }

        // The release ramp is left unclamped below zero; the test below catches that value.
        envelope = releasing ? envelope + step : std::min (envelope + step, 1.0f);
        if (envelope <= 0.0f || position >= (double) len)
        {
            // A voice that has faded out or passed the sound's end frees its slot at once, so it
            // adds nothing more to this block.
            v = SamplerVoice();
            return;
        }

        const float level = envelope * gain;
        if (dst0 != nullptr)
            dst0[i] += cubicAt (src0, len, position) * level;
        if (dst1 != nullptr)
            dst1[i] += cubicAt (src1, len, position) * level;
        position += increment;
        ++i;
    }

    // Only position and envelope change while the voice plays, so only these two are written back.
    v.position = position;
    v.envelope = envelope;
}
} // namespace tallowmere
