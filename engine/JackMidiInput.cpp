/*
 * Opens an optional JACK MIDI input. libjack is loaded with dlopen and its functions are looked up
 * once; a client then registers one input port whose process callback copies each period's events
 * into a StampedMidiQueue, stamped with absolute JACK frame times. open performs the steps in
 * order and closes the client if any of them fails. The destructor deactivates before closing, so
 * the callback has stopped writing the queue, and skips deactivation once the shutdown callback
 * has recorded that the server went away.
 */
#include "engine/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <dlfcn.h>

namespace tallowmere
{
namespace
{
/** libjack's entry points, looked up once. The library stays loaded for the rest of
    the process: JACK's threads may still be inside it while a client closes. */
struct LibJack
{
    // Each pointer has the exact type of the jack.h function it stands for, so calls through it
    // are type-checked.
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_port_register) portRegister = nullptr;
    decltype (&jack_port_name) portName = nullptr;
    decltype (&jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&jack_on_shutdown) onShutdown = nullptr;
    decltype (&jack_activate) activate = nullptr;
    decltype (&jack_deactivate) deactivate = nullptr;
    decltype (&jack_get_sample_rate) sampleRate = nullptr;
    decltype (&jack_last_frame_time) lastFrameTime = nullptr;
    decltype (&jack_port_get_buffer) portBuffer = nullptr;
    decltype (&jack_midi_get_event_count) eventCount = nullptr;
    decltype (&jack_midi_event_get) eventGet = nullptr;

    // The load counts as failed if any one symbol is missing, so callers check only the LibJack
    // pointer, never single members.
    bool complete() const noexcept
    {
        return clientOpen && clientClose && portRegister && portName && setProcessCallback && onShutdown && activate
               && deactivate && sampleRate && lastFrameTime && portBuffer && eventCount && eventGet;
    }
};

template <typename Function>
void find (void* library, const char* name, Function& out)
{
    // dlsym gives null for an absent symbol, which complete() then catches.
    out = reinterpret_cast<Function> (dlsym (library, name));
}

const LibJack* libJack()
{
    // The lambda runs once, with thread-safe static initialisation, on the first call; a failed
    // load is kept as null and never retried.
    static const LibJack* const loaded = [] () -> const LibJack* {
        // RTLD_LOCAL keeps libjack's symbols out of the global symbol namespace; RTLD_LAZY binds
        // each function on its first call.
        void* library = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        // Static, so the returned pointer stays valid for the rest of the process.
        static LibJack lib;
        find (library, "jack_client_open", lib.clientOpen);
        find (library, "jack_client_close", lib.clientClose);
        find (library, "jack_port_register", lib.portRegister);
        find (library, "jack_port_name", lib.portName);
        find (library, "jack_set_process_callback", lib.setProcessCallback);
        find (library, "jack_on_shutdown", lib.onShutdown);
        find (library, "jack_activate", lib.activate);
        find (library, "jack_deactivate", lib.deactivate);
        find (library, "jack_get_sample_rate", lib.sampleRate);
        find (library, "jack_last_frame_time", lib.lastFrameTime);
        find (library, "jack_port_get_buffer", lib.portBuffer);
        find (library, "jack_midi_get_event_count", lib.eventCount);
        find (library, "jack_midi_event_get", lib.eventGet);
        return lib.complete() ? &lib : nullptr;
    }();
    return loaded;
}
} // namespace

// The state both JACK callbacks receive as their arg, so it must keep a fixed address; the
// unique_ptr holding it gives it one.
struct JackMidiInput::Client
{
    const LibJack& jack;
    StampedMidiQueue& queue;
    jack_client_t* handle = nullptr;
    jack_port_t* port = nullptr;
    // Set from JACK's shutdown callback and read by the destructor on another thread, hence
    // atomic.
    std::atomic<bool> serverGone { false };

    // JACK's real-time thread: reads the period's events into the queue, nothing more.
    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Client*> (arg);
        void* buffer = self.jack.portBuffer (self.port, frames);
        // The frame time at the start of this period; adding each event's offset within the period
        // gives an absolute stamp.
        const jack_nframes_t start = self.jack.lastFrameTime (self.handle);
        // A null port buffer counts as no events, but the period is still reported to the queue
        // below.
        const uint32_t count = buffer != nullptr ? self.jack.eventCount (buffer) : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event;
            // Events that jack_midi_event_get fails on are skipped.
            if (self.jack.eventGet (&event, buffer, i) == 0)
                self.queue.push (event.buffer, event.size, start + event.time);
        }
        // Reported every period, events or not, with its start frame and length.
        self.queue.periodDelivered (start, frames);
        return 0;
    }

    static void shutdown (void* arg) { static_cast<Client*> (arg)->serverGone = true; }
};

std::unique_ptr<JackMidiInput> JackMidiInput::open (StampedMidiQueue& queue, const char* clientName)
{
    const auto* jack = libJack();
    if (jack == nullptr)
        return nullptr;

    jack_status_t status {};
    // JackNoStartServer makes the call fail instead of launching a server when none runs.
    jack_client_t* handle = jack->clientOpen (clientName, JackNoStartServer, &status);
    if (handle == nullptr)
        return nullptr;

    // Aggregate initialisation sets the handle; the port stays null until registered.
    auto client = std::unique_ptr<Client> (new Client { *jack, queue, handle });
    client->port = jack->portRegister (handle, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
    // The rate is given to the queue before activation, so it is set before the callback can first
    // run.
    queue.setSourceRate ((double) jack->sampleRate (handle));
    if (client->port == nullptr
        || jack->setProcessCallback (handle, &Client::process, client.get()) != 0)
    {
        jack->clientClose (handle);
        return nullptr;
    }
    // Both callbacks are set before activate, as JACK accepts them only on an inactive client.
    jack->onShutdown (handle, &Client::shutdown, client.get());
    if (jack->activate (handle) != 0)
    {
        jack->clientClose (handle);
        return nullptr;
    }
    // The constructor is private, so the object is built with new here rather than make_unique.
    return std::unique_ptr<JackMidiInput> (new JackMidiInput (std::move (client)));
}

JackMidiInput::JackMidiInput (std::unique_ptr<Client> c) : client (std::move (c)) {}

JackMidiInput::~JackMidiInput()
{
    // Deactivating waits for the process callback to finish, so the queue is no
    // longer written once it returns; a server that went away runs nothing more.
    if (! client->serverGone.load())
        client->jack.deactivate (client->handle);
    client->jack.clientClose (client->handle);
}

std::string JackMidiInput::getPortName() const
{
    const char* name = client->jack.portName (client->port);
    // An empty string when JACK returns no name.
    return name != nullptr ? name : "";
}
} // namespace tallowmere
