// The processor as the Standalone makes it, playing through JACK as the Standalone
// does (JUCE's JACK device and processor player), with a held tone on the keys, so
// that a test can send notes into its JACK MIDI port and listen to its output.
//
//   tallowmere_jack_midi_host probe
//       makes the processor and prints its JACK MIDI port, or "none";
//   tallowmere_jack_midi_host play SECONDS
//       plays through JACK for SECONDS (or until standard input closes), having
//       printed "ready" and the port; prints how long closing took.
#include "engine/PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <poll.h>
#include <unistd.h>

// JUCE's own message pump; runDispatchLoopUntil needs modal loops, which this build
// leaves off.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
std::unique_ptr<TallowmereProcessor> makeStandaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<TallowmereProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// A steady level from its first sample, so the first output sample that rises
// tells when the note began, up to the keys' 2 ms fade-in.
std::shared_ptr<const tallowmere::Sound> steadyLevel (double seconds, double rate)
{
    auto s = std::make_shared<tallowmere::Sound>();
    s->buffer.setSize (1, (int) (seconds * rate));
    s->buffer.clear();
    for (int i = 0; i < s->buffer.getNumSamples(); ++i)
        s->buffer.setSample (0, i, 0.5f);
    s->sampleRate = rate;
    return s;
}

bool standardInputClosed()
{
    pollfd in { STDIN_FILENO, POLLIN, 0 };
    char byte;
    return poll (&in, 1, 0) > 0 && read (STDIN_FILENO, &byte, 1) <= 0;
}

int play (double seconds)
{
    auto processor = makeStandaloneProcessor();
    const auto port = processor->getJackMidiPortName();
    if (port.empty())
    {
        std::cout << "no JACK MIDI port" << std::endl;
        return 1;
    }

    auto sound = steadyLevel (10.0, 48000.0);
    processor->keepSoundAlive (sound);
    const auto previous = processor->getSampler().setKeySound (sound);

    juce::AudioDeviceManager devices;
    devices.setCurrentAudioDeviceType ("JACK", true);
    const auto error = devices.initialise (0, 2, nullptr, false);
    auto* device = devices.getCurrentAudioDevice();
    if (error.isNotEmpty() || device == nullptr)
    {
        std::cout << "JACK audio did not open: " << error << std::endl;
        return 1;
    }
    juce::AudioProcessorPlayer player;
    player.setProcessor (processor.get());
    devices.addAudioCallback (&player);
    std::cout << "audio: " << device->getName() << ", " << device->getCurrentBufferSizeSamples() << " frames at "
              << device->getCurrentSampleRate() << " Hz" << std::endl;
    std::cout << "port: " << port << std::endl;
    std::cout << "ready" << std::endl;

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end && ! standardInputClosed())
    {
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
            ;
        juce::Thread::sleep (20);
    }

    devices.removeAudioCallback (&player);
    player.setProcessor (nullptr);
    devices.closeAudioDevice();
    const auto started = std::chrono::steady_clock::now();
    processor.reset();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    std::cout << "closed in " << ms << " ms" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String command = argc > 1 ? argv[1] : "";
    if (command == "probe")
    {
        const auto processor = makeStandaloneProcessor();
        const auto port = processor->getJackMidiPortName();
        std::cout << (port.empty() ? "none" : port) << std::endl;
        return 0;
    }
    if (command == "play" && argc > 2)
        return play (std::atof (argv[2]));
    std::cerr << "usage: tallowmere_jack_midi_host probe | play SECONDS" << std::endl;
    return 2;
}
