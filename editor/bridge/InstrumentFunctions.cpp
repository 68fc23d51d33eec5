// Keys, pads and the MIDI-file preview: the front-end's side of the sampler and the
// piano preview.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"
#include "editor/bridge/PlayableSound.h"

#include <cmath>

namespace
{
// Cap on decoded length for keyboard and pad sounds. `loadPlayable` keeps only the first 60
// seconds of each one, while the preview player allows up to 600.
constexpr double maxSamplerSoundSeconds = 60.0;

/** A numeric argument truncated to an integer when it lies in low..high. */
std::optional<int> integerArg (const juce::var& value, int low, int high)
{
    if (! tallowmere::isNumber (value))
        return {};
    const auto d = (double) value;
    // The range test runs on the double before the cast, so the int conversion never sees a value
    // it cannot hold. With low 0 and high 127, 127.9 passes and truncates to 127, but 128.0 is
    // rejected.
    if (! std::isfinite (d) || d <= low - 1.0 || d >= high + 1.0)
        return {};
    const auto i = (int) d;
    // The cast truncates toward zero, so -0.5 passes the earlier test and becomes 0, which is
    // accepted.
    return i >= low && i <= high ? std::optional<int> (i) : std::nullopt;
}

// The names the page sends and receives. Any mode other than off or kit reads as "keys", including
// unknown values.
const char* modeName (int mode)
{
    switch (mode)
    {
        case tallowmere::Sampler::off: return "off";
        case tallowmere::Sampler::kit: return "kit";
        default: return "keys";
    }
}

/** The note-on velocity byte for a 0..1 velocity; quiet taps still sound. */
juce::uint8 velocityByte (float v)
{
    if (! std::isfinite (v))
        v = 0.0f;
    // Below 0.05 a velocity becomes 6.35, which rounds to 6. This covers negatives and NaN,
    // already set to 0, so a soft tap still makes an audible note-on. Above 1 is capped at 127.
    // For example, 0.5 gives 63.5, which rounds to 64.
    const double scaled = v < 0.05f ? 6.35 : std::min (v, 1.0f) * 127.0;
    return (juce::uint8) std::clamp (std::nearbyint (scaled), 0.0, 127.0); // ties to even
}
} // namespace

void TallowmereEditor::setKeyboardSound (const Args& args, Completion completion)
{
    const auto loaded = tallowmere::loadPlayable (processor, tallowmere::sampleIdArg (args, 0), maxSamplerSoundSeconds);
    // The key sound is replaced only when decoding produced a sound, so a failed or missing load
    // keeps the current one. An invalid id reads as "" and replies "missing".
    if (loaded.sound != nullptr)
        processor.getSampler().setKeySound (loaded.sound); // the previous sound is dropped after the lock
    completion (loaded.reply);
}

void TallowmereEditor::setPad (const Args& args, Completion completion)
{
    // The pad index must be a number in 0..numPads-1; a fractional index truncates, so 2.7 selects
    // pad 2.
    const auto index = integerArg (tallowmere::argAt (args, 0), 0, tallowmere::Sampler::numPads - 1);
    if (! index)
        return completion ("error");

    const auto id = tallowmere::sampleIdArg (args, 1);
    // An absent or invalid id, which `sampleIdArg` also turns into "", clears the pad instead of
    // failing.
    if (id.isEmpty())
    {
        processor.getSampler().setPadSound (*index, {});
        return completion ("ok");
    }

    const auto loaded = tallowmere::loadPlayable (processor, id, maxSamplerSoundSeconds);
    if (loaded.sound != nullptr)
        processor.getSampler().setPadSound (*index, loaded.sound);
    completion (loaded.reply);
}

void TallowmereEditor::setSamplerMode (const Args& args, Completion completion)
{
    const auto arg = tallowmere::argAt (args, 0);
    const auto mode = arg.isString() ? arg.toString() : juce::String();
    // Accepted only on an exact match with one of the three names. Any other string, or a
    // non-string, replies false and leaves the mode unchanged.
    for (int m : { tallowmere::Sampler::off, tallowmere::Sampler::keys, tallowmere::Sampler::kit })
    {
        if (mode == modeName (m))
        {
            processor.getSampler().setMode (m);
            return completion (true);
        }
    }
    completion (false);
}

void TallowmereEditor::getSamplerState (const Args&, Completion completion)
{
    const auto state = processor.getSampler().getState();
    juce::Array<juce::var> pads;
    // One boolean per pad, in pad order, telling whether that pad holds a sound.
    for (bool set : state.pads)
        pads.add (set);

    completion (tallowmere::makeObject ({ { "mode", modeName (state.mode) },
                                          { "keys", state.hasKeySound },
                                          { "pads", pads } }));
}

void TallowmereEditor::playNote (const Args& args, Completion completion)
{
    // Types are strict: note and velocity must be numbers and the third argument a bool. A number
    // string or 0/1 flag replies false.
    if (args.size() < 3 || ! tallowmere::isNumber (args[0]) || ! tallowmere::isNumber (args[1]) || ! args[2].isBool())
        return completion (false);

    // Notes outside the keyboard, or before the device runs, are accepted and dropped.
    const auto note = integerArg (args[0], 0, 127);
    if (note && processor.isPrepared())
    {
        const auto velocity = (float) (double) args[1];
        // Notes go out on MIDI channel 1. A note-off ignores the velocity argument and always
        // sends 0.
        processor.getNoteQueue().push ((bool) args[2] ? juce::MidiMessage::noteOn (1, *note, velocityByte (velocity))
                                                      : juce::MidiMessage::noteOff (1, *note, (juce::uint8) 0));
    }
    completion (true);
}

void TallowmereEditor::playMidi (const Args& args, Completion completion)
{
    if (args.size() < 3 || ! args[0].isString() || ! tallowmere::isNumber (args[1]) || ! args[2].isBool())
        return completion (false);
    // The optional fourth argument counts only when it is the boolean true.
    const bool followHost = args.size() > 3 && args[3].isBool() && (bool) args[3];

    // Checked before anything changes: a bad sequence leaves a running preview alone.
    auto sequence = tallowmere::MidiSequence::fromJson (args[0].toString());
    if (sequence == nullptr)
        return completion (false);

    // Dropping a waiting catalog preview makes its later arrival in `previewReady` return early,
    // so it cannot start a sound over this MIDI preview.
    pendingPreview.reset();
    // The reply is whatever `startMidiPreview` reports; the sequence is moved into the processor.
    completion (processor.startMidiPreview (std::move (sequence), (double) args[1], followHost, (bool) args[2]));
    timerCallback(); // the catalog preview may just have stopped
}

void TallowmereEditor::stopMidi (const Args&, Completion completion)
{
    processor.stopMidiPreview();
    completion (true);
}

void TallowmereEditor::getMidiState (const Args&, Completion completion)
{
    const auto state = processor.getMidiPreview().getState();
    completion (tallowmere::makeObject ({ { "playing", state.playing },
                                          { "beat", state.beat },
                                          { "lengthBeats", state.lengthBeats },
                                          { "bpm", state.bpm } }));
}
