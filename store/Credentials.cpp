#include "store/Credentials.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace tallowmere::credentials
{
namespace
{
const SecretSchema* tokenSchema()
{
    // One entry: application "Tallowmere", account "token".
    static const SecretSchema schema = {
        "com.tallowmere.Token",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "application", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &schema;
}

enum class Kind
{
    read,
    write,
    clear
};

// One asynchronous libsecret call and its outcome. It lives on the heap because a
// call that ignores cancellation may still answer after we stopped waiting: its
// context is then never iterated again, so the answer is never delivered and the
// record is left behind (a few bytes, in a case that should not happen at all).
struct Call
{
    Kind kind = Kind::read;
    bool finished = false;
    bool failed = true;
    gchar* secret = nullptr;
};

void finish (GObject*, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<Call*> (data);
    GError* error = nullptr;

    switch (call->kind)
    {
        case Kind::read:  call->secret = secret_password_lookup_finish (result, &error); break;
        case Kind::write: call->failed = ! secret_password_store_finish (result, &error); break;
        case Kind::clear: secret_password_clear_finish (result, &error); break; // false also means "nothing to remove"
    }

    // GError's message is never printed: it could quote what was being stored.
    if (error != nullptr)
    {
        call->failed = true;
        g_error_free (error);
    }
    else if (call->kind != Kind::write)
    {
        call->failed = false;
    }

    call->finished = true;
}

gboolean wakeUp (gpointer) { return G_SOURCE_CONTINUE; }

// Starts the call in a private main context and iterates that context until the call
// answers, the time is up or `stop` is set; then cancels it and gives it a moment to
// come back cancelled. True when the call answered on its own.
bool runBounded (Call* call, const std::string& token, int timeoutMs, const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto pollMs = 10, cancelGraceMs = 100;

    auto* context = g_main_context_new();
    g_main_context_push_thread_default (context);
    auto* cancellable = g_cancellable_new();

    // Wakes the iteration below at least every pollMs to look at the clock and `stop`.
    auto* ticker = g_timeout_source_new (pollMs);
    g_source_set_callback (ticker, wakeUp, nullptr, nullptr);
    g_source_attach (ticker, context);

    switch (call->kind)
    {
        case Kind::read:
            secret_password_lookup (tokenSchema(), cancellable, finish, call,
                                    "application", "Tallowmere", "account", "token", nullptr);
            break;
        case Kind::write:
            secret_password_store (tokenSchema(), SECRET_COLLECTION_DEFAULT, "Tallowmere", token.c_str(), cancellable,
                                   finish, call, "application", "Tallowmere", "account", "token", nullptr);
            break;
        case Kind::clear:
            secret_password_clear (tokenSchema(), cancellable, finish, call,
                                   "application", "Tallowmere", "account", "token", nullptr);
            break;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! call->finished && Clock::now() < deadline && ! stop.load())
        g_main_context_iteration (context, TRUE);

    const bool answered = call->finished;

    if (! answered)
    {
        g_cancellable_cancel (cancellable);
        const auto graceEnd = Clock::now() + std::chrono::milliseconds (cancelGraceMs);

        while (! call->finished && Clock::now() < graceEnd)
            g_main_context_iteration (context, TRUE);
    }

    g_source_destroy (ticker);
    g_source_unref (ticker);
    g_object_unref (cancellable);
    g_main_context_pop_thread_default (context);
    g_main_context_unref (context);
    return answered;
}
} // namespace

bool sessionBusFindable (const char* busAddress, const char* runtimeDir)
{
    if (busAddress != nullptr && *busAddress != 0)
        return true;
    if (runtimeDir == nullptr || *runtimeDir == 0)
        return false;
    struct stat info {};
    return ::stat ((std::string (runtimeDir) + "/bus").c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
}

namespace
{
// GLib finds the session bus by its variable or at $XDG_RUNTIME_DIR/bus; failing both it
// runs dbus-launch on the X display, a process of its own inside the host that outlives
// the call. With no bus to find there is no secret service either: say so, start nothing.
bool sessionBusInEnvironment()
{
    return sessionBusFindable (std::getenv ("DBUS_SESSION_BUS_ADDRESS"), std::getenv ("XDG_RUNTIME_DIR"));
}
} // namespace

ReadResult readToken (int timeoutMs, const std::atomic<bool>& stop)
{
    if (! sessionBusInEnvironment())
        return { Answer::unavailable, {} };

    auto* call = new Call { Kind::read };

    if (! runBounded (call, {}, timeoutMs, stop))
        return { Answer::timedOut, {} }; // the call is left behind on purpose, see Call

    ReadResult result;

    if (! call->failed)
    {
        result.answer = Answer::done;

        if (call->secret != nullptr)
            result.token = std::string (call->secret);
    }

    if (call->secret != nullptr)
        secret_password_free (call->secret);

    delete call;
    return result;
}

Answer writeToken (const std::string& token, int timeoutMs, const std::atomic<bool>& stop)
{
    if (! sessionBusInEnvironment())
        return Answer::unavailable;

    auto* call = new Call { token.empty() ? Kind::clear : Kind::write };

    if (! runBounded (call, token, timeoutMs, stop))
        return Answer::timedOut;

    const auto answer = call->failed ? Answer::unavailable : Answer::done;
    delete call;
    return answer;
}

namespace
{
constexpr int unboundedMs = 24 * 60 * 60 * 1000;
const std::atomic<bool> never { false };
} // namespace

std::optional<std::string> loadToken()
{
    return readToken (unboundedMs, never).token;
}

bool saveToken (const std::string& token)
{
    return writeToken (token, unboundedMs, never) == Answer::done;
}
} // namespace tallowmere::credentials
