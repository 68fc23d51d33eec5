#pragma once

#include "store/CloudStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace storetest
{
/** A fresh HOME (and so app data and documents folders) for one test. */
class TempHome
{
public:
    TempHome();
    ~TempHome();

    juce::File home() const { return root; }
    juce::File appData() const { return tallowmere::getAppDataDirectory(); }

private:
    juce::File root;
    juce::String oldHome;
};

/** tests/store/loopback_server.py, started for the test and killed after it. */
class LoopbackServer
{
public:
    explicit LoopbackServer (const juce::File& fileRoot = {});
    ~LoopbackServer();

    juce::String url (const juce::String& path) const;
    int port() const { return portNumber; }

private:
    int pid = -1;
    int portNumber = 0;
};

/** tests/store/tls_server.py on the demo catalog's certificate (trusted by the
    system store once the set-up has run), reached by the media host's name. */
class TlsServer
{
public:
    static juce::File certificate() { return juce::File ("/etc/tallowmere/catalog-tls/cert.pem"); }
    static juce::File key() { return juce::File ("/etc/tallowmere/catalog-tls/key.pem"); }
    /** Whether this machine has the certificate the server needs. */
    static bool available();

    TlsServer();
    ~TlsServer();

    juce::String url (const juce::String& path) const;
    /** The connections the server has accepted. */
    int connections() const;

private:
    juce::TemporaryFile count;
    int pid = -1;
    int portNumber = 0;
};

/** A port on 127.0.0.1 whose connect is never answered: a listener whose queue is
    full and that never accepts, so further connection requests are dropped. */
class HangingPort
{
public:
    HangingPort();
    ~HangingPort();

    juce::String url (const juce::String& path) const;

private:
    int listener = -1;
    int portNumber = 0;
    std::vector<int> fillers;
};

/** Prints a measured figure and adds it to the test run's figures log, if any. */
void reportFigure (const juce::String& line);

/** Pumps the message loop until `done` holds or the time-out passes. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 15000);
void pumpFor (int ms);

struct Recorded
{
    tallowmere::CloudStore::DownloadEvent event;
    juce::uint32 atMs = 0;
};

/** Records every listener call in order. */
class Recorder : public tallowmere::CloudStore::Listener
{
public:
    void previewReady (const juce::String& id, bool ok) override { previews.push_back ({ id, ok }); }
    void downloadChanged (const tallowmere::CloudStore::DownloadEvent& e) override
    {
        downloads.push_back ({ e, juce::Time::getMillisecondCounter() });
    }

    std::vector<Recorded> eventsFor (const juce::String& id) const;
    bool finished (const juce::String& id) const;
    juce::String finalStatus (const juce::String& id) const;
    juce::String finalMessage (const juce::String& id) const;

    std::vector<std::pair<juce::String, bool>> previews;
    std::vector<Recorded> downloads;
};

/** A store with a recorder attached, torn down in the right order. */
struct StoreWithRecorder
{
    StoreWithRecorder() { store = std::make_unique<tallowmere::CloudStore>(); store->listeners.add (&recorder); }
    ~StoreWithRecorder() { if (store) store->listeners.remove (&recorder); }

    Recorder recorder;
    std::unique_ptr<tallowmere::CloudStore> store;
};

/** The part file a fetch into `target` is writing now, or File() when there is none. */
juce::File partFileOf (const juce::File& target);

/** The loopback server's body bytes for a length. */
juce::MemoryBlock patternBytes (size_t n);

/** Runs this test binary again with extra arguments (behind `wrapper`, a command that
    runs its arguments, when given); returns its pid. */
int spawnSelf (const juce::StringArray& args, const std::vector<std::pair<const char*, const char*>>& env = {},
               const juce::StringArray& wrapper = {});

/** Runs the named test of this binary once against a secret service in each state
    of tests/store/with_secret_service.sh ("none", "unanswered", "locked"), with the
    state in TALLOWMERE_TEST_SECRET_SERVICE; true when this is such a run (the
    caller then does the real checks), false after the runs (the caller returns). */
bool runAgainstEachSecretServiceState (const char* testName);
/** The same for the listed states only. */
bool runAgainstSecretServiceStates (const char* testName, std::initializer_list<const char*> states);
juce::String secretServiceState();
int waitExit (int pid);

/** Everything the action writes to the standard error stream (up to a pipe's
    buffer, plenty for the few lines the tests expect). */
juce::String stderrWhile (const std::function<void()>& action);
juce::String firstLineOfStderrWhile (const std::function<void()>& action);
} // namespace storetest
