#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tallowmere
{
/** One plain HTTP(S) GET on libcurl's multi interface. The transfer waits on the
    network in slices of at most `pollMs`, so a stop request ends it within that time
    whatever the peer does (a connect that is never answered, a body that stalls).
    Redirects are followed by hand, so every hop can be refused. */
struct HttpGet
{
    enum class Outcome
    {
        finished,      // an answer came in full (any status; see `status`)
        cannotConnect, // no answer at all: connect, name lookup, TLS or time-out
        cutShort,      // the body ended before its announced length
        interrupted,   // the connection broke or stalled during the body
        stopped,       // `shouldStop` said so
        refused,       // the receiver refused the body (see `body`)
        tooLarge,      // the body is (or was announced) longer than `maxBytes`
        tooSlow        // the body stayed below `minBytesPerSecond` for `slowLimitMs`
    };

    struct Result
    {
        Outcome outcome = Outcome::cannotConnect;
        int status = 0;
        juce::int64 announced = -1; // -1 when the answer announced no length
        juce::int64 received = 0;
    };

    juce::String url;
    int connectTimeoutMs = 20000;
    /** A transfer slower than this for slowLimitMs is given up (a body that stalls
        or trickles would otherwise hold a pool thread for hours). */
    long minBytesPerSecond = 2048;
    int slowLimitMs = 30000;
    /** The longest body taken, or -1 for any length. */
    juce::int64 maxBytes = -1;
    int maxRedirects = 3;
    int pollMs = 50;
    /** Whether a redirect may go to this absolute address; a refused redirect ends
        the request with the redirect's own status. */
    std::function<bool (const juce::String& url)> allowRedirectTo;
    std::function<bool()> shouldStop;
    /** Called once, before the first body byte of a 2xx answer (the announced length
        is -1 when there is none); false refuses the body. */
    std::function<bool (juce::int64 announced)> start;
    /** Each piece of a 2xx body, in order; false refuses the rest. */
    std::function<bool (const char* data, size_t size)> body;

    Result run() const;
};
} // namespace tallowmere
