#pragma once

#include "engine/StampedMidiQueue.h"

#include <memory>
#include <string>

namespace tallowmere
{
/** A JACK client with one MIDI input port, `midi_in`, whose events go into a
    StampedMidiQueue stamped with the JACK clock.

    libjack is opened at run time, so the program needs it only where a JACK server
    runs; the client never starts a server. The port is there whenever a server was
    reachable at start-up, whatever the Standalone's audio device is: it is only a
    place for other programs to send notes to, costs nothing otherwise, and the
    notes play just as well through ALSA (the queue ties the two clocks together).
    Following the device selector instead would tie the engine to the Standalone's
    window code for no gain. */
class JackMidiInput
{
public:
    /** The client, registered and active; null when libjack or a server is missing
        or the server refused. The queue must outlive the client. */
    static std::unique_ptr<JackMidiInput> open (StampedMidiQueue& queue, const char* clientName);

    /** Deactivates and closes the client: one round trip to the server. */
    ~JackMidiInput();

    /** The port's full name, e.g. "Tallowmere MIDI:midi_in". */
    std::string getPortName() const;

    struct Client;

private:
    explicit JackMidiInput (std::unique_ptr<Client>);
    std::unique_ptr<Client> client;
};
} // namespace tallowmere
