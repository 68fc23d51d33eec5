#pragma once

#include "store/Credentials.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>

namespace tallowmere
{
/** Talks to the secret service on a thread of its own, one request at a time, so
    neither construction nor the message thread ever waits for it. Answers reach the
    message thread through callAsync; their callbacks must guard against their
    targets being gone. Destruction is bounded (see the destructor). */
class TokenKeeper : private juce::Thread
{
public:
    using ReadDone = std::function<void (const credentials::ReadResult&)>;
    using WriteDone = std::function<void (credentials::Answer)>;

    TokenKeeper();

    /** Gives a write still on its way (a sign-in just before closing) up to
        writeGraceMs to be remembered, cancels what is left and joins the thread. */
    ~TokenKeeper() override;

    void read (int timeoutMs, ReadDone done);
    void write (std::string token, int timeoutMs, WriteDone done);

    static constexpr int writeGraceMs = 300;

private:
    struct Request
    {
        bool isRead = true;
        std::string token;
        int timeoutMs = 0;
        ReadDone readDone;
        WriteDone writeDone;
    };

    void run() override;
    void add (Request request);
    bool takeNext (Request& into);

    std::mutex lock;
    std::deque<Request> queue;
    bool busy = false;
    bool currentIsRead = false;
    std::atomic<bool> stopCurrent { false };
    juce::WaitableEvent wake, idle { true };

    JUCE_DECLARE_NON_COPYABLE (TokenKeeper)
};
} // namespace tallowmere
