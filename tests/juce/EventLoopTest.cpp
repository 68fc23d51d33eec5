// Our fixes to JUCE's Linux event loop (scripts/juce-patches/linux-event-loop.patch).

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
struct Pipe
{
    int fds[2] {};
    Pipe() { EXPECT_EQ (::pipe (fds), 0); }
    ~Pipe() { ::close (fds[0]); ::close (fds[1]); }
    int readEnd() const { return fds[0]; }
    void makeReadable() const { EXPECT_EQ (::write (fds[1], "x", 1), 1); }
    void drain() const { char c; [[maybe_unused]] auto n = ::read (fds[0], &c, 1); }
};

// One dispatch round over two ready fds, where the first callback to run changes the
// second fd's registration. A host deleting its last plug-in instance does this to the
// plug-in's message queue; the old callback then uses freed memory.
enum class Change { unregister, replace };

struct Round
{
    int firstCalls = 0, staleCalls = 0, newCalls = 0;
};

Round runRound (Change change)
{
    Pipe a, b;
    // pfds are kept in fd order, so the lower fd's callback runs first in the round.
    const auto& first = a.readEnd() < b.readEnd() ? a : b;
    const auto& second = a.readEnd() < b.readEnd() ? b : a;
    const int secondFd = second.readEnd();

    Round round;
    juce::LinuxEventLoop::registerFdCallback (secondFd, [&] (int) { ++round.staleCalls; second.drain(); });
    juce::LinuxEventLoop::registerFdCallback (first.readEnd(), [&] (int)
    {
        ++round.firstCalls;
        first.drain();
        juce::LinuxEventLoop::unregisterFdCallback (secondFd);
        if (change == Change::replace)
            juce::LinuxEventLoop::registerFdCallback (secondFd, [&] (int) { ++round.newCalls; second.drain(); });
    });

    first.makeReadable();
    second.makeReadable();
    juce::detail::dispatchNextMessageOnSystemQueue (true);

    const auto afterFirstRound = round;
    // The replacement is still registered and its fd still readable: it runs next round.
    if (change == Change::replace)
        juce::detail::dispatchNextMessageOnSystemQueue (true);

    juce::LinuxEventLoop::unregisterFdCallback (first.readEnd());
    if (change == Change::replace)
        juce::LinuxEventLoop::unregisterFdCallback (secondFd);

    EXPECT_EQ (afterFirstRound.newCalls, 0) << "a callback registered during a round runs from the next";
    return round;
}
} // namespace

TEST (LinuxEventLoop, SkipsCallbacksThatAnEarlierCallbackOfTheRoundUnregisteredOrReplaced)
{
    for (auto change : { Change::unregister, Change::replace })
    {
        const auto round = runRound (change);
        SCOPED_TRACE (change == Change::unregister ? "unregistered" : "replaced");
        EXPECT_EQ (round.firstCalls, 1);
        EXPECT_EQ (round.staleCalls, 0);
        EXPECT_EQ (round.newCalls, change == Change::replace ? 1 : 0);
    }
}

TEST (LinuxEventLoop, ACallbackThatStaysRegisteredStillRuns)
{
    Pipe a, b;
    int calls = 0;
    for (const auto* p : { &a, &b })
        juce::LinuxEventLoop::registerFdCallback (p->readEnd(), [&calls, p] (int) { ++calls; p->drain(); });

    a.makeReadable();
    b.makeReadable();
    juce::detail::dispatchNextMessageOnSystemQueue (true);
    EXPECT_EQ (calls, 2);

    for (const auto* p : { &a, &b })
        juce::LinuxEventLoop::unregisterFdCallback (p->readEnd());
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
