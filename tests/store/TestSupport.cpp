/*
 * Support code shared by the store tests. It swaps in a temporary HOME, runs Python test servers
 * as child processes, and offers a port that never answers. It also pumps the message loop,
 * records listener events, reruns this binary for secret-service runs, and captures the standard
 * error stream. A server prints its port as its first line, and spawnServer reads that line before
 * returning, so a server object is usable once constructed. Children are started with posix_spawn
 * and reaped with waitpid, either in a destructor or in waitExit.
 */
#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

extern char** environ;

// JUCE's own message pump; runDispatchLoopUntil needs modal loops, which this build
// leaves off.
namespace juce::detail
{
// pumpOnce reads a false result from this as meaning there was nothing to dispatch.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace storetest
{
TempHome::TempHome()
    : oldHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
{
    // createTempFile only picks a fresh path; createDirectory then turns that path into a folder.
    root = juce::File::createTempFile ("home");
    root.createDirectory();
    setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    // Unsetting these makes folder lookups that follow the XDG conventions fall back to paths
    // under the new HOME.
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DOCUMENTS_DIR");
}

TempHome::~TempHome()
{
    // Leftover read-only folders would stop the clean-up.
    for (const auto& item : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        item.getFile().setReadOnly (false, false);

    root.deleteRecursively();
    setenv ("HOME", oldHome.toRawUTF8(), 1);
}

namespace
{
/** Starts a Python script that prints its port on its first line; its process id and that port. */
std::pair<int, int> spawnServer (std::vector<std::string> args)
{
    int out[2];
    if (pipe (out) != 0)
        return { -1, 0 };

    std::vector<char*> argv { const_cast<char*> ("/usr/bin/python3") };
    for (auto& arg : args)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child's standard output becomes the write end of the pipe, and the child closes the read
    // end so only the parent holds it.
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_addclose (&actions, out[0]);
    pid_t child = -1;
    const auto started = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    // The parent drops its write end so the read loop sees end of file, instead of blocking
    // forever, if the server exits without printing a line.
    close (out[1]);

    std::string line;
    char c;
    // Reads one byte at a time, up to the first newline. For example, "43127\n" gives port 43127,
    // and no output gives atoi of an empty string, which is 0.
    while (read (out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close (out[0]);
    return { started ? (int) child : -1, std::atoi (line.c_str()) };
}

void stopServer (int pid)
{
    // kill with -1 would signal every process the test is allowed to signal, so a failed spawn's
    // -1 is skipped.
    if (pid > 0)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}
} // namespace

LoopbackServer::LoopbackServer (const juce::File& fileRoot)
{
    std::tie (pid, portNumber) = spawnServer ({ TALLOWMERE_STORE_TEST_DIR "/loopback_server.py", fileRoot.getFullPathName().toStdString() });
}

LoopbackServer::~LoopbackServer() { stopServer (pid); }

juce::String LoopbackServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (portNumber) + path;
}

bool TlsServer::available() { return TlsServer::certificate().hasReadAccess() && TlsServer::key().hasReadAccess(); }

TlsServer::TlsServer()
{
    std::tie (pid, portNumber) = spawnServer ({ TALLOWMERE_STORE_TEST_DIR "/tls_server.py", certificate().getFullPathName().toStdString(),
                                                key().getFullPathName().toStdString(), count.getFile().getFullPathName().toStdString() });
}

TlsServer::~TlsServer() { stopServer (pid); }

juce::String TlsServer::url (const juce::String& path) const
{
    return "https://media.objects.tallowmere.test:" + juce::String (portNumber) + path;
}

int TlsServer::connections() const { return count.getFile().loadFileAsString().getIntValue(); }

HangingPort::HangingPort()
{
    listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    // Port 0 lets the system pick a free port, which getsockname reads back. Any failure leaves
    // portNumber at 0 and no fillers.
    if (listener < 0 || bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || listen (listener, 0) != 0
        || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return;

    portNumber = ntohs (address.sin_port);

    // Fill the accept queue; what comes after these is left unanswered.
    for (int i = 0; i < 4; ++i)
    {
        // Non-blocking, so connect returns at once while the handshake finishes in the background;
        // its result is not checked.
        const int filler = socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        fillers.push_back (filler);
    }

    // Gives those handshakes time to finish, so the queue is full before a test connects.
    juce::Thread::sleep (100);
}

HangingPort::~HangingPort()
{
    for (const auto filler : fillers)
        close (filler);
    if (listener >= 0)
        close (listener);
}

juce::String HangingPort::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (portNumber) + path;
}

void reportFigure (const juce::String& line)
{
    // Flushing makes each figure appear at once, in order with the test output.
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);

    if (const auto log = juce::SystemStats::getEnvironmentVariable ("TALLOWMERE_FIGURES_LOG", {}); log.isNotEmpty())
        juce::File (log).appendText (line + "\n", false, false, "\n");
}

static void pumpOnce()
{
    // When nothing is waiting, sleeps 1 ms so the wait loops below do not spin the processor.
    if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
        juce::Thread::sleep (1);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // done is checked before the clock, so a condition that already holds returns true even with a
    // zero time-out.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        pumpOnce();
    }

    return true;
}

void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        pumpOnce();
}

std::vector<Recorded> Recorder::eventsFor (const juce::String& id) const
{
    std::vector<Recorded> result;
    for (const auto& r : downloads)
        if (r.event.id == id)
            result.push_back (r);
    return result;
}

bool Recorder::finished (const juce::String& id) const
{
    // Only the last event counts, so an id whose last event is anything other than these three is
    // still in progress.
    const auto s = finalStatus (id);
    return s == "done" || s == "error" || s == "cancelled";
}

juce::String Recorder::finalStatus (const juce::String& id) const
{
    const auto events = eventsFor (id);
    // An id with no events gives an empty string, which finished treats as not finished.
    return events.empty() ? juce::String() : events.back().event.status;
}

juce::String Recorder::finalMessage (const juce::String& id) const
{
    const auto events = eventsFor (id);
    return events.empty() ? juce::String() : events.back().event.message;
}

juce::MemoryBlock patternBytes (size_t n)
{
    juce::MemoryBlock block (n);
    auto* p = static_cast<unsigned char*> (block.getData());
    for (size_t i = 0; i < n; ++i)
        p[i] = (unsigned char) ((i % 65536) % 251);
    return block;
}

int spawnSelf (const juce::StringArray& args, const std::vector<std::pair<const char*, const char*>>& env,
               const juce::StringArray& wrapper)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::vector<std::string> argStrings;
    for (const auto& w : wrapper)
        argStrings.push_back (w.toStdString());
    // The order is wrapper, then this executable, then args, so with a wrapper the wrapper runs
    // and receives this binary's path as an argument.
    argStrings.push_back (self);
    for (const auto& a : args)
        argStrings.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        for (const auto& [name, value] : env)
            replaced = replaced || entry.rfind (std::string (name) + "=", 0) == 0;
        if (! replaced)
            envStrings.push_back (entry);
    }
    for (const auto& [name, value] : env)
        envStrings.push_back (std::string (name) + "=" + value);

    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t child = -1;
    // posix_spawn does not search PATH, so the first argument, which is the wrapper when one is
    // given, must be a full path. argStrings and envStrings own the text that argv and envp point
    // into.
    if (posix_spawn (&child, argStrings.front().c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return child;
}

juce::String secretServiceState()
{
    return juce::SystemStats::getEnvironmentVariable ("TALLOWMERE_TEST_SECRET_SERVICE", {});
}

juce::File partFileOf (const juce::File& target)
{
    const auto found = target.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                   tallowmere::CloudStore::FetchJob::partFilePattern (target));
    return found.isEmpty() ? juce::File() : found.getFirst();
}

bool runAgainstEachSecretServiceState (const char* testName)
{
    return runAgainstSecretServiceStates (testName, { "none", "unanswered", "locked" });
}

bool runAgainstSecretServiceStates (const char* testName, std::initializer_list<const char*> states)
{
    // A set TALLOWMERE_TEST_SECRET_SERVICE marks this process as a child run, so the caller goes
    // on to its real checks.
    if (secretServiceState().isNotEmpty())
        return true;

    for (const auto* state : states)
    {
        // Each state reruns only the named test, through with_secret_service.sh and with the state
        // in its environment, and is waited for before the next state starts.
        const auto pid = spawnSelf ({ juce::String ("--gtest_filter=") + testName }, { { "TALLOWMERE_TEST_SECRET_SERVICE", state } },
                                    { "/bin/bash", TALLOWMERE_STORE_TEST_DIR "/with_secret_service.sh", state });
        EXPECT_GT (pid, 0);
        EXPECT_EQ (waitExit (pid), 0) << "secret service " << state;
    }

    return false;
}

int waitExit (int pid)
{
    int status = 0;
    if (waitpid (pid, &status, 0) != pid)
        return -1;
    // Returns the exit status, or 128 plus the signal number when the child was killed, so SIGKILL
    // gives 137. A failed waitpid gives -1.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

juce::String stderrWhile (const std::function<void()>& action)
{
    // Swap fd 2 for a pipe while the action runs: unlike a file, a pipe is not held
    // back by a file-size limit the action may set.
    int fds[2];
    if (pipe (fds) != 0)
        return "<no pipe>";
    // Non-blocking, so the drain below stops once the pipe is empty instead of waiting on a write
    // end still held elsewhere.
    fcntl (fds[0], F_SETFL, O_NONBLOCK);
    // Flushing before and after the swap makes buffered stderr text land on the correct side of
    // it.
    fflush (stderr);
    const int saved = dup (2);
    dup2 (fds[1], 2);
    close (fds[1]);
    action();
    fflush (stderr);
    dup2 (saved, 2);
    close (saved);

    juce::MemoryOutputStream text;
    char chunk[4096];
    for (ssize_t n; (n = read (fds[0], chunk, sizeof (chunk))) > 0;)
        text.write (chunk, (size_t) n);
    close (fds[0]);
    return text.toString();
}

juce::String firstLineOfStderrWhile (const std::function<void()>& action)
{
    // Returns the text before the first newline, or all of it when there is no newline.
    return stderrWhile (action).upToFirstOccurrenceOf ("\n", false, false);
}
} // namespace storetest
