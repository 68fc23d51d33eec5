/*
 * Plays a MIDI sequence through a sampled piano as a preview. installPiano, start, stop and
 * getState change or read shared state under a spin lock, and the replaced sequence or refused
 * piano is returned so it is not destroyed under the lock. renderBlock takes no lock itself: it
 * advances a beat position, optionally pulled to the host's loop position, and splits each block
 * at note starts and at the sequence end. Notes take voices from a fixed pool; each voice
 * resamples its zone's sound with linear interpolation, a one-pole low-pass and a release
 * envelope, and frees itself when the sound runs out or fades out.
 */
#include "engine/MidiPreview.h"

#include <cmath>

namespace tallowmere
{
namespace
{
constexpr double minBpm = 20.0, maxBpm = 400.0;
constexpr double phaseTolerance = 0.02; // beats the preview may drift from the host before it jumps
} // namespace

// Only the first piano is kept: a later one is handed straight back, while a null return means it
// was taken.
std::shared_ptr<const PianoSet> MidiPreview::installPiano (std::shared_ptr<const PianoSet> newPiano)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (piano == nullptr)
        std::swap (piano, newPiano);
    return newPiano;
}

bool MidiPreview::hasPiano()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return piano != nullptr;
}

std::shared_ptr<const MidiSequence> MidiPreview::start (std::shared_ptr<const MidiSequence> newSequence,
                                                        double bpm, bool follow, bool shouldLoop)
{
    // A non-finite tempo becomes 120; others are clamped, so 10 becomes 20 and 500 becomes 400.
    const double tempo = std::isfinite (bpm) ? std::clamp (bpm, minBpm, maxBpm) : 120.0;
    const juce::SpinLock::ScopedLockType sl (lock);
    std::swap (sequence, newSequence);
    baseBpm = effectiveBpm = tempo;
    followHost = follow;
    loop = shouldLoop;
    beatPos = 0.0;
    nextNote = 0;
    // An empty or zero-length sequence is installed but not played.
    playing = sequence != nullptr && sequence->lengthBeats > 0.0 && ! sequence->notes.empty();
    // Voices already sounding fade out over the release rather than stopping at once.
    releaseAll();
    return newSequence;
}

void MidiPreview::stop()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    playing = false;
    releaseAll();
}

MidiPreviewState MidiPreview::getState()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return { playing, beatPos, sequence != nullptr ? sequence->lengthBeats : 0.0, effectiveBpm };
}

void MidiPreview::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    // At 48000 Hz the factor is exp(-6.9 / 12000), about 0.999425, which reaches 0.001 after 12000
    // frames.
    releaseFactor = (float) std::exp (-6.9 / (sampleRate * 0.25)); // -60 dB in 250 ms
    // Voices are cleared because their increments and filter coefficients were computed for the
    // old rate.
    for (auto& v : voices)
        v = PianoVoice();
}

int MidiPreview::getNumActiveVoices() const noexcept
{
    return (int) std::count_if (voices.begin(), voices.end(), [] (const auto& v) { return v.sound != nullptr; });
}

//==============================================================================
void MidiPreview::renderBlock (juce::AudioBuffer<float>& out, int numFrames, bool hasTempo, double hostBpm,
                               bool hostPlaying, double ppq)
{
    // The host's tempo is used only when following it and it reports a positive one. bpf is beats
    // per frame: 120 BPM at 48000 Hz gives 2 / 48000.
    const double tempo = followHost && hasTempo && hostBpm > 0.0 ? std::clamp (hostBpm, minBpm, maxBpm) : baseBpm;
    const double bpf = tempo / 60.0 / sampleRate;

    if (! (playing && sequence != nullptr && piano != nullptr))
    {
        render (out, 0, numFrames, bpf); // voices ring out
        return;
    }

    // Updated only while playing, so getState keeps the last tempo that drove the sequence.
    effectiveBpm = tempo;
    const double length = sequence->lengthBeats;

    if (followHost && loop && hasTempo && hostBpm > 0.0 && hostPlaying && std::isfinite (ppq))
    {
        // The double fmod wraps ppq into 0 to length even when negative: with length 4, ppq -1
        // gives fmod -1, then 3, so target 3.
        const double target = std::fmod (std::fmod (ppq, length) + length, length);
        const double d = std::abs (target - beatPos);
        // The distance is measured around the loop: 3.99 against 0.0 with length 4 is 0.01 apart
        // and causes no jump.
        if (std::min (length - d, d) > phaseTolerance)
            seekTo (target);
    }

    advance (out, numFrames, bpf);
}

void MidiPreview::advance (juce::AudioBuffer<float>& out, int numFrames, double bpf)
{
    const auto& notes = sequence->notes;
    const double length = sequence->lengthBeats;
    // Frames of this block already rendered.
    int c = 0;

    while (c < numFrames)
    {
        if (! playing)
        {
            render (out, c, numFrames - c, bpf);
            return;
        }

        const double blockEnd = beatPos + (numFrames - c) * bpf;
        // A note is due in this run when it starts before both the sequence end and the beat the
        // block would reach.
        if (nextNote < notes.size() && notes[nextNote].startBeat < std::min (length, blockEnd))
        {
            // Whole frames until the note starts: beatPos 1.0, note at 1.0105 and bpf 0.001 give k
            // = 10. A note already behind the position gives k < 0 and starts at the current
            // frame.
            const double k = std::trunc ((notes[nextNote].startBeat - beatPos) / bpf);
            const int a = k < 0.0 ? c : (int) std::min ((double) numFrames, c + k);
            render (out, c, a - c, bpf);
            beatPos += (a - c) * bpf;
            // Notes starting up to one frame past the new position all start at frame a together.
            startDueNotes (beatPos + bpf);
            c = a;
        }
        else if (blockEnd < length)
        {
            render (out, c, numFrames - c, bpf);
            beatPos += (numFrames - c) * bpf;
            return;
        }
        else
        {
            // The end of the sequence falls in this block.
            const double k = std::ceil ((length - beatPos) / bpf);
            // Rounded up so the frame that crosses the end is still rendered: 2.5 frames of beats
            // left renders 3 frames before the wrap.
            const int a = k < 0.0 ? c : (int) std::min ((double) numFrames, c + k);
            render (out, c, a - c, bpf);
            releaseAll();
            nextNote = 0;
            // Without looping the position parks at the end and playing clears, so the next pass
            // renders the rest of the block with ringing voices only.
            beatPos = loop ? 0.0 : length;
            playing = loop;
            c = a;
        }
    }
}

void MidiPreview::startDueNotes (double upToBeat)
{
    // The note that ended the frame run always starts, even if rounding put it a
    // hair past upToBeat, so the loop above always makes progress.
    const auto& notes = sequence->notes;
    // Called only when nextNote indexes a note, which advance checks before calling.
    startNote (notes[nextNote++]);
    // Relies on the notes being sorted by start beat, as the lower_bound in seekTo does too.
    while (nextNote < notes.size() && notes[nextNote].startBeat <= upToBeat)
        startNote (notes[nextNote++]);
}

void MidiPreview::seekTo (double beat)
{
    beatPos = beat;
    if (sequence != nullptr)
    {
        const auto& notes = sequence->notes;
        // First note starting at or after the beat; notes that began earlier and would still be
        // held are not restarted.
        nextNote = (size_t) (std::lower_bound (notes.begin(), notes.end(), beat,
                                               [] (const MidiSequence::Note& n, double b) { return n.startBeat < b; })
                             - notes.begin());
    }
    else
        nextNote = 0;
    releaseAll();
}

void MidiPreview::startNote (const MidiSequence::Note& note)
{
    // Notes with no zone for their pitch are skipped.
    const auto* zone = piano->findZone (note.note);
    if (zone == nullptr)
        return;

    const float v = std::clamp (note.velocity, 0.0f, 1.0f);
    auto& voice = voices[(size_t) chooseVoice()];
    voice.sound = zone->sound.get();
    voice.position = 0.0;
    // Pitch ratio times rate ratio: a note 12 above the root of a 44100 Hz sound, played at 48000
    // Hz, steps 2 × 44100 / 48000, about 1.84 source frames per output frame.
    voice.increment = std::pow (2.0, (note.note - zone->rootNote) / 12.0) * zone->sound->sampleRate / sampleRate;
    voice.endBeat = note.endBeat;
    // Velocity 1 gives 0.5 and velocity 0 still gives 0.06, so soft notes stay audible.
    voice.gain = (std::pow (v, 1.5f) * 0.88f + 0.12f) * 0.5f;
    voice.envelope = 1.0f;
    const double cutoff = std::min (0.45 * sampleRate, (double) (v * v) * 17000.0 + 1200.0); // brighter when louder
    // The pole of the one-pole low-pass: velocity 1 gives an 18200 Hz cutoff, velocity 0 gives
    // 1200 Hz and a pole nearer 1.
    voice.filterCoef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * cutoff / sampleRate);
    voice.filterState = 0.0f;
    voice.releasing = false;
    // A rising serial marks each voice's age for stealing.
    voice.serial = ++voiceCounter;
}

int MidiPreview::chooseVoice() const noexcept
{
    // A free voice is taken first, then the oldest releasing one, and only then the oldest held
    // one.
    int oldestReleasing = -1, oldest = 0;
    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.sound == nullptr)
            return i;
        if (v.releasing && (oldestReleasing < 0 || v.serial < voices[(size_t) oldestReleasing].serial))
            oldestReleasing = i;
        if (v.serial < voices[(size_t) oldest].serial)
            oldest = i;
    }
    return oldestReleasing >= 0 ? oldestReleasing : oldest;
}

void MidiPreview::releaseAll() noexcept
{
    for (auto& v : voices)
        if (v.sound != nullptr)
            v.releasing = true;
}

//==============================================================================
void MidiPreview::render (juce::AudioBuffer<float>& out, int startFrame, int numFrames, double bpf)
{
    if (numFrames <= 0)
        return;
    for (auto& v : voices)
        if (v.sound != nullptr)
            renderVoice (v, out, startFrame, numFrames, bpf);
}

int MidiPreview::framesBeforeRelease (double endBeat, int numFrames, double bpf) const noexcept
{
    // The first frame i with endBeat <= beatPos + i * bpf, found from an estimate and
    // settled with that same expression so that rounding cannot move it.
    const double estimate = std::ceil ((endBeat - beatPos) / bpf);
    // The result is numFrames when the end beat lies beyond the block and 0 when it has already
    // passed.
    int i = estimate <= 0.0 ? 0 : (estimate >= numFrames ? numFrames : (int) estimate);
    while (i > 0 && endBeat <= beatPos + (i - 1) * bpf)
        --i;
    while (i < numFrames && ! (endBeat <= beatPos + i * bpf))
        ++i;
    return i;
}

void MidiPreview::renderVoice (PianoVoice& v, juce::AudioBuffer<float>& out, int startFrame, int numFrames, double bpf)
{
    const Sound& s = *v.sound;
    const int len = s.getNumFrames();
    const bool stereo = s.getNumChannels() > 1;
    const float* left = s.buffer.getReadPointer (0);
    const float* right = s.buffer.getReadPointer (stereo ? 1 : 0);
    const float k = stereo ? 0.5f : 1.0f; // the piano plays in mono
    float* dst0 = out.getNumChannels() > 0 ? out.getWritePointer (0, startFrame) : nullptr;
    float* dst1 = out.getNumChannels() > 1 ? out.getWritePointer (1, startFrame) : nullptr;

    // State in locals while the voice runs: the output writes could otherwise alias it.
    double position = v.position;
    float envelope = v.envelope, filterState = v.filterState;
    const double increment = v.increment;
    const float coef = v.filterCoef, gain = v.gain;

    // One frame at a position known to lie inside the sound.
    auto frame = [&] (int i, float level) {
        const auto j = (int) position; // never negative
        const auto t = (float) (position - j);
        // Linear interpolation between frames j and j + 1, which is why j + 1 must lie inside the
        // sound.
        float x = left[j] + t * (left[j + 1] - left[j]);
        if (stereo)
            x += right[j] + t * (right[j + 1] - right[j]);
        filterState = filterState * coef + (1.0f - coef) * (x * k); // one-pole low-pass: brighter when louder
        const float y = filterState * level;
        if (dst0 != nullptr)
            dst0[i] += y;
        if (dst1 != nullptr)
            dst1[i] += y;
        position += increment;
    };
    // Frames from here on whose position still has a next frame to interpolate towards.
    auto framesInside = [&] (int wanted) {
        // Counts frames whose position stays at or below len - 2: len 100, position 96.5 and
        // increment 0.5 give floor(3) + 1 = 4 frames, from 96.5 to 98.0.
        const double room = std::floor ((len - 2 - position) / increment) + 1.0;
        return room > 0.0 ? (int) std::min (room, (double) wanted) : 0;
    };
    auto hasNextFrame = [&] { return (int) position + 1 < len; };

    // Held: the envelope stays where it is until the note's end beat.
    const int held = v.releasing ? 0 : framesBeforeRelease (v.endBeat, numFrames, bpf);
    const float heldLevel = gain * envelope;
    int i = 0;
    while (i < held)
    {
        // Frames known to be inside run without checks; the check below handles any frame at the
        // edge that the rounding in framesInside left out.
        for (const int stop = i + framesInside (held - i); i < stop; ++i)
            frame (i, heldLevel);
        if (i < held)
        {
            if (! hasNextFrame())
            {
                // Reaching the end of the sound frees the voice at once, even while its note is
                // still held.
                v = PianoVoice();
                return;
            }
            frame (i++, heldLevel);
        }
    }

    // Released: -60 dB in 250 ms, and the voice ends once it is inaudible.
    for (; i < numFrames; ++i)
    {
        // The envelope decays before each frame, so the first released frame is already below the
        // held level.
        envelope *= releaseFactor;
        if (! hasNextFrame())
        {
            v = PianoVoice();
            return;
        }
        frame (i, gain * envelope);
        // 0.0001 is 80 dB below the envelope's starting level.
        if (envelope < 0.0001f)
        {
            v = PianoVoice();
            return;
        }
    }

    v.position = position;
    v.envelope = envelope;
    v.filterState = filterState;
    // A note whose end beat fell inside this block stays released from here on.
    v.releasing = v.releasing || held < numFrames;
}
} // namespace tallowmere
