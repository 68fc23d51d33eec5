// Our fix to JUCE's thread pool (scripts/juce-patches/thread-pool-idle-wait.patch).

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace
{
// Context switches of this process's thread called `name` (names are cut at 15 bytes).
long switchesOfThread (const std::string& name)
{
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim().toStdString() != name)
            continue;
        long total = 0;
        std::ifstream status (task.getFile().getChildFile ("status").getFullPathName().toStdString());
        for (std::string line; std::getline (status, line);)
            if (line.find ("ctxt_switches:") != std::string::npos)
                total += std::stol (line.substr (line.find (':') + 1));
        return total;
    }
    return -1;
}
} // namespace

TEST (ThreadPool, AnIdlePoolThreadSleepsUntilAJobComes)
{
    juce::ThreadPool pool (juce::ThreadPoolOptions {}.withThreadName ("idle-pool").withNumberOfThreads (1));
    std::atomic<int> ran { 0 };
    pool.addJob ([&] { ++ran; });
    while (ran == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // JUCE 8.0.6 wakes an idle pool thread every 500 ms: three times or more here.
    const auto before = switchesOfThread ("idle-pool");
    ASSERT_GE (before, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (1600));
    EXPECT_LE (switchesOfThread ("idle-pool") - before, 1);

    // A job added to the sleeping pool still runs at once.
    const auto added = std::chrono::steady_clock::now();
    std::atomic<bool> done { false };
    pool.addJob ([&] { done = true; });
    while (! done && std::chrono::steady_clock::now() - added < std::chrono::seconds (2))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (done);
    EXPECT_LT (std::chrono::steady_clock::now() - added, std::chrono::milliseconds (100));
}
