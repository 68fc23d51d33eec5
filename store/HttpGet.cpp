/*
 * Runs one HTTP(S) GET on libcurl's multi interface and follows redirects by hand. run puts a
 * fresh easy handle on the calling thread's long-lived multi handle. For each hop it sets the
 * address, drives curl_multi_perform and curl_multi_poll in slices of pollMs, and checks
 * shouldStop between slices. The write callback receive reads and records each hop's state through
 * a Hop: on the first piece it checks the status, records the announced length, applies maxBytes
 * and calls start; every piece then passes shouldStop, the size cap and body. After each hop the
 * Hop flags and curl's code become an Outcome, and a finished 3xx whose location allowRedirectTo
 * accepts starts the next hop.
 */
#include "store/HttpGet.h"

#include <curl/curl.h>

namespace tallowmere
{
namespace
{
constexpr long receiveBufferBytes = 262144;

void initialiseCurlOnce()
{
    // A function-local static, so curl_global_init runs once even when several threads make their
    // first request together.
    [[maybe_unused]] static const auto initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
}

// One hop of a request: the answer's state as the body callback sees it.
struct Hop
{
    const HttpGet& request;
    CURL* easy;
    HttpGet::Result& result;
    bool started = false;
    bool notWanted = false; // a status other than 2xx: its body is dropped
    bool refused = false;
    bool stopped = false;
    bool tooLarge = false;
};

// Returning anything but size makes libcurl abort the transfer. Each early return of 0 first sets
// a Hop flag, so run can tell why it ended.
size_t receive (char* data, size_t, size_t size, void* user)
{
    auto& hop = *static_cast<Hop*> (user);

    if (! hop.started)
    {
        long status = 0;
        curl_easy_getinfo (hop.easy, CURLINFO_RESPONSE_CODE, &status);

        // A redirect's or an error's body is dropped by aborting. run still counts notWanted as
        // finished, so the status decides what happens next.
        if (status < 200 || status > 299)
        {
            hop.notWanted = true;
            return 0;
        }

        curl_off_t length = -1;
        curl_easy_getinfo (hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A length of 0 counts as none: -1.
        hop.result.announced = length > 0 ? (juce::int64) length : -1;
        hop.started = true;

        // Checked before start, so an answer announced too long never opens a part file. Example:
        // maxBytes 1000 and 1500 announced gives tooLarge before any byte reaches body.
        if (hop.request.maxBytes >= 0 && hop.result.announced > hop.request.maxBytes)
        {
            hop.tooLarge = true;
            return 0;
        }

        if (hop.request.start != nullptr && ! hop.request.start (hop.result.announced))
        {
            hop.refused = true;
            return 0;
        }
    }

    if (hop.request.shouldStop != nullptr && hop.request.shouldStop())
    {
        hop.stopped = true;
        return 0;
    }

    // Example: 900 received, a piece of 200 and maxBytes 1000 give tooLarge, and none of that
    // piece reaches body.
    if (hop.request.maxBytes >= 0 && hop.result.received + (juce::int64) size > hop.request.maxBytes)
    {
        hop.tooLarge = true;
        return 0;
    }

    if (hop.request.body != nullptr && ! hop.request.body (data, size))
    {
        hop.refused = true;
        return 0;
    }

    hop.result.received += (juce::int64) size;
    return size;
}

void configure (CURL* easy, const HttpGet& request)
{
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    // run follows redirects itself, so each hop can be checked by allowRedirectTo.
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, juce::jmax (1L, request.minBytesPerSecond));
    // libcurl takes whole seconds here. 30000 ms gives 30 s, and anything under 1000 ms gives 1 s.
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) juce::jmax (1, request.slowLimitMs / 1000));
    curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, "Tallowmere");
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, receive);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A name lookup still running is left to finish on its own instead of being
    // waited for when the handle goes.
    curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);
#endif
}

/** The calling thread's multi handle, kept for the thread's life. libcurl keeps
    the parsed certificate store, the name cache and the open connections there,
    so a run of downloads neither reads the system's certificate bundle nor shakes
    hands again for every file (that cost more than the transfer of a sample). */
CURLM* threadMulti()
{
    struct Owner
    {
        CURLM* multi = curl_multi_init();
        ~Owner()
        {
            if (multi != nullptr)
                curl_multi_cleanup (multi);
        }
    };

    // Each thread owns its multi handle, which is cleaned up when the thread ends.
    thread_local Owner owner;
    return owner.multi;
}

/** A fresh easy handle per request, so no option carries over, on the thread's multi. */
struct Handles
{
    Handles() : multi (threadMulti()), easy (curl_easy_init()) {}
    ~Handles()
    {
        if (easy != nullptr)
            curl_easy_cleanup (easy);
    }

    CURLM* multi;
    CURL* easy;
};
} // namespace

HttpGet::Result HttpGet::run() const
{
    initialiseCurlOnce();
    Handles handles;
    Result result;

    if (handles.multi == nullptr || handles.easy == nullptr)
        return result;

    configure (handles.easy, *this);
    auto address = url;

    for (int redirects = 0;; ++redirects)
    {
        // Reset for each hop, so only the last hop's status and byte counts are returned.
        result = {};
        Hop hop { *this, handles.easy, result };
        curl_easy_setopt (handles.easy, CURLOPT_URL, address.toRawUTF8());
        curl_easy_setopt (handles.easy, CURLOPT_WRITEDATA, &hop);
        curl_multi_add_handle (handles.multi, handles.easy);

        auto code = CURLE_OK;
        bool finished = false;

        while (! finished)
        {
            int running = 0;
            curl_multi_perform (handles.multi, &running);

            int left = 0;
            while (auto* message = curl_multi_info_read (handles.multi, &left))
            {
                if (message->msg == CURLMSG_DONE)
                {
                    code = message->data.result;
                    finished = true;
                }
            }

            // receive only runs when data arrives. Checking here as well ends a silent connect or
            // a stalled body within pollMs.
            if (! finished && shouldStop != nullptr && shouldStop())
                hop.stopped = true;

            if (hop.stopped)
                break;

            if (! finished)
                curl_multi_poll (handles.multi, nullptr, 0, pollMs, nullptr);
        }

        // Removed before the next hop adds the same easy handle again.
        curl_multi_remove_handle (handles.multi, handles.easy);

        long status = 0;
        curl_easy_getinfo (handles.easy, CURLINFO_RESPONSE_CODE, &status);
        result.status = (int) status;

        // The flags come first: an abort from receive makes curl report a write error, which would
        // otherwise read as interrupted.
        if (hop.stopped)
            result.outcome = Outcome::stopped;
        else if (hop.refused)
            result.outcome = Outcome::refused;
        else if (hop.tooLarge)
            result.outcome = Outcome::tooLarge;
        else if (code == CURLE_OPERATION_TIMEDOUT && status != 0)
            result.outcome = Outcome::tooSlow;
        else if (code == CURLE_OK || hop.notWanted)
            result.outcome = Outcome::finished;
        else if (status == 0)
            result.outcome = Outcome::cannotConnect;
        else if (code == CURLE_PARTIAL_FILE)
            result.outcome = Outcome::cutShort;
        else
            result.outcome = Outcome::interrupted;

        // With maxRedirects 3, hops 0 to 3 are made, and a fourth redirect answer is returned as
        // it is.
        if (result.outcome != Outcome::finished || status < 300 || status > 399 || redirects >= maxRedirects)
            return result;

        char* location = nullptr;
        curl_easy_getinfo (handles.easy, CURLINFO_REDIRECT_URL, &location);

        // A refused or missing location ends the request with the redirect's own 3xx status.
        if (location == nullptr || allowRedirectTo == nullptr || ! allowRedirectTo (juce::String::fromUTF8 (location)))
            return result;

        address = juce::String::fromUTF8 (location);
    }
}
} // namespace tallowmere
