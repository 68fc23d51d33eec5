// Links and folders handed to the desktop without a shell.
#include "editor/DesktopOpener.h"
#include "store/Diagnostics.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>

 #include <string>
 #include <vector>

namespace
{
/** The desktop openers in order of preference, each with the arguments that come
    before the target. */
const std::vector<std::vector<std::string>>& openerCommands()
{
    static const std::vector<std::vector<std::string>> commands {
        { "xdg-open" }, { "gio", "open" }, { "kde-open5" }, { "kde-open" }, { "exo-open" }
    };
    return commands;
}

/** The first executable named `name` on PATH, looked up now so that a changed PATH counts. */
std::string findOnPath (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":", {});

    for (const auto& folder : folders)
    {
        if (folder.isEmpty())
            continue;
        const auto candidate = (folder.trimCharactersAtEnd ("/") + "/" + juce::String (name)).toStdString();
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

/** The opener's program and its argument vector for `target`, or empty when the
    desktop has none. */
std::vector<std::string> openerArguments (const juce::String& target)
{
    for (const auto& command : openerCommands())
    {
        auto program = findOnPath (command.front());
        if (program.empty())
            continue;

        std::vector<std::string> arguments { std::move (program) };
        arguments.insert (arguments.end(), command.begin() + 1, command.end());
        arguments.push_back (target.toStdString());
        return arguments;
    }
    return {};
}

/** Runs in the grandchild between fork and exec: only async-signal-safe calls.
    `statusFd` is close-on-exec: a successful exec closes it, a failed one writes a
    byte to it first. */
[[noreturn]] void execDetached (const char* program, char* const* argv, int highestFd, int statusFd)
{
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    signal (SIGPIPE, SIG_DFL);

    // The status pipe moves to 3; the host's sockets, audio devices and pipes beyond it
    // are not the opener's business.
    constexpr int kept = 3;
    if (statusFd != kept && dup2 (statusFd, kept) < 0)
        _exit (127);
    fcntl (kept, F_SETFD, FD_CLOEXEC);

    if (syscall (SYS_close_range, (unsigned) kept + 1, ~0u, 0u) != 0)
        for (int fd = kept + 1; fd <= highestFd; ++fd)
            close (fd);

    if (const int devNull = open ("/dev/null", O_RDONLY); devNull >= 0)
    {
        dup2 (devNull, STDIN_FILENO);
        if (devNull != STDIN_FILENO)
            close (devNull);
    }

    execv (program, argv);
    const char failed = 1;
    [[maybe_unused]] const auto written = write (kept, &failed, 1);
    _exit (127);
}

/** Starts `arguments` as a grandchild that init adopts, so no one has to wait for
    it. Whether the opener started is read from a pipe, not from an exit status: a
    host that ignores SIGCHLD has its children reaped by the system, and waitpid then
    has nothing to report. */
bool spawnDetached (const std::vector<std::string>& arguments)
{
    // Everything the children use is made before the fork: they may not allocate.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    const auto highestFd = (int) juce::jlimit (1024L, 65536L, sysconf (_SC_OPEN_MAX));

    int status[2];
    if (pipe2 (status, O_CLOEXEC) != 0)
        return false;

    const pid_t middle = fork();
    if (middle < 0)
    {
        close (status[0]);
        close (status[1]);
        return false;
    }

    if (middle == 0)
    {
        close (status[0]);
        setsid();
        const pid_t opener = fork();
        if (opener == 0)
            execDetached (argv.front(), argv.data(), highestFd, status[1]);
        if (opener < 0)
        {
            const char failed = 1;
            [[maybe_unused]] const auto written = write (status[1], &failed, 1);
        }
        _exit (0);
    }

    close (status[1]);
    char byte = 0;
    ssize_t got = 0;
    do
        got = read (status[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    close (status[0]);

    // The short-lived middle process; already reaped by the system when SIGCHLD is ignored.
    while (waitpid (middle, nullptr, 0) < 0 && errno == EINTR)
    {
    }

    return got == 0; // closed by the exec, with nothing written
}
} // namespace

namespace tallowmere
{
bool openWithDesktop (const juce::String& target)
{
    if (target.isEmpty())
        return false;

    const auto arguments = openerArguments (target);
    if (arguments.empty())
    {
        logLine ("Tallowmere: no desktop opener (xdg-open) found");
        return false;
    }
    return spawnDetached (arguments);
}

bool showInDesktopFileBrowser (const juce::File& fileOrFolder)
{
    // File browsers here open folders; a file is shown by opening the folder that holds it.
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    return folder.isDirectory() && openWithDesktop (folder.getFullPathName());
}
} // namespace tallowmere

#else

namespace tallowmere
{
bool openWithDesktop (const juce::String& target)
{
    // The platform's own launch services take the text as one value; no shell is involved.
    return target.isNotEmpty() && juce::Process::openDocument (target, {});
}

bool showInDesktopFileBrowser (const juce::File& fileOrFolder)
{
    if (! fileOrFolder.exists())
        return false;
    fileOrFolder.revealToUser();
    return true;
}
} // namespace tallowmere

#endif
