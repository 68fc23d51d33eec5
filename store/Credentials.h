#pragma once

#include <optional>
#include <string>

// The sign-in token's entry in the desktop secret service (libsecret). Kept apart from
// JUCE code because GLib's headers and JUCE's do not mix well in one file.
namespace tallowmere::credentials
{
/** The stored token; nullopt when there is no entry or the service cannot be reached. */
std::optional<std::string> loadToken();

/** Stores the token, or removes the entry when it is empty. False when the secret
    service cannot be reached or refuses. */
bool saveToken (const std::string& token);
} // namespace tallowmere::credentials
