#pragma once

#include <atomic>
#include <optional>
#include <string>

// The sign-in token's entry in the desktop secret service (libsecret). Kept apart from
// JUCE code because GLib's headers and JUCE's do not mix well in one file.
//
// Every call is bounded: it gives up after `timeoutMs`, or soon after `stop` turns
// true, whatever the session bus or the secret service do (no bus, a service that is
// being activated and never answers, an unlock prompt nobody answers). Call them off
// the message thread.
namespace tallowmere::credentials
{
enum class Answer
{
    done,        // the service answered (a read may still have found no entry)
    unavailable, // no service, an error, or refused
    timedOut     // no answer in time (a slow start, an unlock prompt still open)
};

struct ReadResult
{
    Answer answer = Answer::unavailable;
    std::optional<std::string> token; // only when done and an entry exists
};

/** Whether GLib can find a session bus without starting one (dbus-launch): from the bus
    address variable, or a socket at "bus" in the runtime folder. Calls answer
    `unavailable` at once when it cannot. */
bool sessionBusFindable (const char* busAddress, const char* runtimeDir);

ReadResult readToken (int timeoutMs, const std::atomic<bool>& stop);

/** Stores the token, or removes the entry when it is empty. */
Answer writeToken (const std::string& token, int timeoutMs, const std::atomic<bool>& stop);

/** Unbounded conveniences for tests and tools (never on the message thread). */
std::optional<std::string> loadToken();
bool saveToken (const std::string& token);
} // namespace tallowmere::credentials
