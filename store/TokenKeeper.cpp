/*
 * Runs secret-service requests on one worker thread in the order they were queued. add appends a
 * request and resets idle. run pulls each request through takeNext, passes stopCurrent to the
 * credentials call as its cancel flag, and posts the answer to the message thread. takeNext
 * signals idle whenever it finds nothing to do, and the destructor waits on that.
 */
#include "store/TokenKeeper.h"

#include <algorithm>

namespace tallowmere
{
TokenKeeper::TokenKeeper()
    : juce::Thread ("Tallowmere credentials")
{
    // idle starts signalled, so a keeper destroyed with nothing queued does not wait out
    // writeGraceMs.
    idle.signal();
    startThread();
}

TokenKeeper::~TokenKeeper()
{
    {
        const std::scoped_lock hold (lock);

        // Nobody waits for a read any more; writes may still be worth finishing.
        queue.erase (std::remove_if (queue.begin(), queue.end(), [] (const Request& r) { return r.isRead; }), queue.end());

        if (busy && currentIsRead)
            stopCurrent = true;
    }

    idle.wait (writeGraceMs);

    {
        const std::scoped_lock hold (lock);
        queue.clear();
        stopCurrent = true;
    }

    signalThreadShouldExit();
    wake.signal();
    stopThread (5000); // a call ends within a few hundred ms of stopCurrent
}

void TokenKeeper::read (int timeoutMs, ReadDone done)
{
    add ({ true, {}, timeoutMs, std::move (done), {} });
}

void TokenKeeper::write (std::string token, int timeoutMs, WriteDone done)
{
    add ({ false, std::move (token), timeoutMs, {}, std::move (done) });
}

void TokenKeeper::add (Request request)
{
    {
        const std::scoped_lock hold (lock);
        queue.push_back (std::move (request));
        idle.reset();
    }
    wake.signal();
}

bool TokenKeeper::takeNext (Request& into)
{
    const std::scoped_lock hold (lock);

    // Once exit has been asked for, queued requests are dropped without their callbacks.
    if (queue.empty() || threadShouldExit())
    {
        busy = false;
        idle.signal();
        return false;
    }

    into = std::move (queue.front());
    queue.pop_front();
    busy = true;
    currentIsRead = into.isRead;
    // Cleared for each request so a stop aimed at the previous call cannot cancel this one.
    stopCurrent = false;
    return true;
}

void TokenKeeper::run()
{
    while (! threadShouldExit())
    {
        Request request;

        if (! takeNext (request))
        {
            // wake is auto-reset and stays signalled, so an add that lands between takeNext and
            // this wait is not missed.
            wake.wait (-1);
            continue;
        }

        if (request.isRead)
        {
            auto result = credentials::readToken (request.timeoutMs, stopCurrent);
            juce::MessageManager::callAsync ([done = std::move (request.readDone), result = std::move (result)] { done (result); });
        }
        else
        {
            const auto answer = credentials::writeToken (request.token, request.timeoutMs, stopCurrent);
            juce::MessageManager::callAsync ([done = std::move (request.writeDone), answer] { done (answer); });
        }
    }

    const std::scoped_lock hold (lock);
    busy = false;
    idle.signal();
}
} // namespace tallowmere
