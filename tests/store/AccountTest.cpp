#include "TestSupport.h"

#include "store/Credentials.h"
#include "store/MachineIdentity.h"
#include "store/StoreFiles.h"

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tallowmere;
using namespace storetest;

namespace
{
// True when no file below the folder contains the text.
bool noFileContains (const juce::File& folder, const juce::String& text)
{
    for (const auto& item : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (item.getFile().loadFileAsString().contains (text))
            return false;
    return true;
}

const juce::String sampleToken ("eyJhbGciOi.J9-payload_part.sig");

// The store reads the token off the message thread; these wait for its answers.
void waitForTokenRead (CloudStore& store)
{
    ASSERT_TRUE (pumpUntil ([&] { return store.tokenRead; }, CloudStore::tokenReadTimeoutMs + 2000));
}

bool setTokenAndWait (CloudStore& store, const juce::String& token)
{
    std::optional<bool> remembered;
    store.setToken (token, [&] (bool r) { remembered = r; });
    EXPECT_TRUE (pumpUntil ([&] { return remembered.has_value(); }));
    return remembered.value_or (false);
}
} // namespace

// These run against the gnome-keyring-daemon that tests/store/with_keyring.sh starts.
class Account : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (credentials::saveToken ({})); }
    void TearDown() override { credentials::saveToken ({}); }
    TempHome home;
};

TEST_F (Account, TokenGoesToTheSecretServiceOnly)
{
    {
        CloudStore store;
        waitForTokenRead (store);
        EXPECT_TRUE (store.token.isEmpty());
        EXPECT_TRUE (store.signInRemembered);
        EXPECT_TRUE (setTokenAndWait (store, sampleToken));
    }
    EXPECT_EQ (credentials::loadToken().value_or (""), sampleToken.toStdString());
    EXPECT_TRUE (noFileContains (home.home(), sampleToken));

    const auto account = home.appData().getChildFile ("account.json");
    const auto before = account.loadFileAsString();
    {
        CloudStore store;
        waitForTokenRead (store);
        EXPECT_EQ (store.token, sampleToken);
        EXPECT_TRUE (setTokenAndWait (store, {})); // sign out
    }
    EXPECT_FALSE (credentials::loadToken().has_value());
    EXPECT_EQ (account.loadFileAsString(), before); // signing out does not write account.json
}

TEST_F (Account, ASignInBeforeTheReadAnswersWins)
{
    ASSERT_TRUE (credentials::saveToken ("stored-earlier"));
    CloudStore store;
    EXPECT_TRUE (setTokenAndWait (store, sampleToken));
    waitForTokenRead (store);
    EXPECT_EQ (store.token, sampleToken);
}

TEST_F (Account, TokenFromAnOlderAccountFileMovesIntoTheSecretService)
{
    const auto account = home.appData().getChildFile ("account.json");
    ASSERT_TRUE (storefiles::writeAtomically (account, "{\"version\":1,\"deviceId\":\"0123456789abcdef\",\"token\":\"" + sampleToken + "\"}"));

    CloudStore store;
    waitForTokenRead (store);
    EXPECT_EQ (store.token, sampleToken);
    ASSERT_TRUE (pumpUntil ([&] { return ! storefiles::readJsonFile (account).hasProperty ("token"); }));
    EXPECT_EQ (credentials::loadToken().value_or (""), sampleToken.toStdString());
    EXPECT_EQ (store.installId, "0123456789abcdef");
}

TEST_F (Account, TokensBreakingTheRuleAreDropped)
{
    for (const juce::String& bad : { juce::String::repeatedString ("a", 257), juce::String ("a b"), juce::String ("a+b"), juce::String ("a/b") })
    {
        EXPECT_FALSE (CloudStore::isValidToken (bad)) << bad;

        ASSERT_TRUE (credentials::saveToken (bad.toStdString()));
        CloudStore store;
        waitForTokenRead (store);
        EXPECT_TRUE (store.token.isEmpty()) << bad;
    }
    EXPECT_TRUE (CloudStore::isValidToken (juce::String::repeatedString ("a", 256)));
    EXPECT_TRUE (CloudStore::isValidToken ({}));
}

TEST (DeviceIdentity, StableHardwareIdOrInstallFallback)
{
    TempHome home;
    juce::String first;
    {
        CloudStore store;
        first = store.getDeviceId();
    }
    CloudStore again;
    EXPECT_EQ (again.getDeviceId(), first);
    EXPECT_TRUE (noFileContains (home.home(), first.substring (3)));

    const auto hw = CloudStore::deriveDeviceId ({ "machine-a", "disk-b" }, "ignored");
    EXPECT_EQ (hw.length(), 35);
    EXPECT_TRUE (hw.startsWith ("hw-"));
    EXPECT_TRUE (hw.substring (3).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (hw, CloudStore::deriveDeviceId ({ " machine-a", "disk-b  " }, "other")); // trimmed after joining
    EXPECT_NE (hw, CloudStore::deriveDeviceId ({ "machine-a" }, "ignored"));

    const juce::String install ("01234567-89ab-4cde-8f01-23456789abcd");
    EXPECT_EQ (CloudStore::deriveDeviceId ({}, install), "in-" + install);
    EXPECT_EQ (CloudStore::deriveDeviceId ({ "  " }, install).length(), 39);
}

// With no bus, a secret service that never answers or a locked keyring whose prompt
// nobody answers, the store is made at once, its read gives up within its bound,
// and a sign-in lasts the session without being written anywhere.
TEST (SecretServiceStates, StoreNeverWaitsAndSignInLastsTheSession)
{
    if (! runAgainstEachSecretServiceState ("SecretServiceStates.StoreNeverWaitsAndSignInLastsTheSession"))
        return;

    TempHome home;
    auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto store = std::make_unique<CloudStore>();
    const auto constructionMs = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_LT (constructionMs, 500.0);

    waitForTokenRead (*store);
    const auto readMs = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_LT (readMs, CloudStore::tokenReadTimeoutMs + 1000.0);
    EXPECT_TRUE (store->token.isEmpty());
    // Only a refusal (no bus) counts against remembering; a service that is slow to
    // answer may still keep the next sign-in.
    EXPECT_EQ (store->signInRemembered, secretServiceState() != "none");

    std::optional<bool> remembered;
    const auto logged = stderrWhile ([&] { store->setToken (sampleToken, [&] (bool r) { remembered = r; }); });
    EXPECT_EQ (store->token, sampleToken); // in effect at once, whatever the service does
    pumpFor (200);

    t0 = juce::Time::getMillisecondCounterHiRes();
    store.reset(); // with the write possibly still waiting for the service
    const auto destroyMs = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_LT (destroyMs, 1000.0);
    EXPECT_FALSE (remembered.value_or (false));
    EXPECT_FALSE (logged.contains (sampleToken));
    EXPECT_TRUE (noFileContains (home.home(), sampleToken));
    reportFigure ("store, secret service " + secretServiceState() + ": construction " + juce::String (constructionMs, 1)
                  + " ms, token read gave up after " + juce::String (readMs, 0) + " ms, destruction "
                  + juce::String (destroyMs, 1) + " ms");
}

// An account file of an earlier version kept the token in clear text. Without a
// secret service it is used for the session but leaves the file, and signing out
// leaves no trace of it on disk.
TEST (SecretServiceStates, ATokenCarriedOverInTheAccountFileLeavesTheDisk)
{
    if (! runAgainstSecretServiceStates ("SecretServiceStates.ATokenCarriedOverInTheAccountFileLeavesTheDisk", { "none" }))
        return;

    for (const bool signOutFirst : { false, true })
    {
        TempHome home;
        const auto account = home.appData().getChildFile ("account.json");
        ASSERT_TRUE (storefiles::writeAtomically (account, "{\"version\":1,\"deviceId\":\"0123456789abcdef\",\"token\":\"" + sampleToken + "\"}"));

        CloudStore store;
        if (signOutFirst)
            EXPECT_FALSE (setTokenAndWait (store, {})); // before the read answers
        waitForTokenRead (store);
        EXPECT_EQ (store.token, signOutFirst ? juce::String() : sampleToken) << signOutFirst;
        EXPECT_FALSE (store.signInRemembered);
        if (! signOutFirst)
            EXPECT_FALSE (setTokenAndWait (store, {}));

        EXPECT_TRUE (store.token.isEmpty());
        EXPECT_TRUE (noFileContains (home.home(), sampleToken)) << signOutFirst;
        EXPECT_EQ (storefiles::readJsonFile (account).getProperty ("deviceId", {}).toString(), "0123456789abcdef");
    }
}

TEST (DeviceIdentity, SameMachineIdentifiersAsJuceWithoutChildProcesses)
{
    // JUCE's own answer starts `cat` and `lscpu`; only this test asks it, to hold the
    // in-process reading to the identifier every earlier version reported.
    EXPECT_EQ (machineidentity::machineIdentifiers(),
               juce::SystemStats::getMachineIdentifiers (juce::SystemStats::MachineIdFlags::uniqueId));
}

TEST (DeviceIdentity, LinuxSourceTextsAsCatAndLscpuGiveThem)
{
    TempHome home;
    const auto dmi = home.home().getChildFile ("dmi");
    dmi.createDirectory();
    const auto cpuinfo = home.home().getChildFile ("cpuinfo");
    // Byte for byte: replaceWithText would write CRLF line ends by default.
    const auto write = [] (const juce::File& f, const char* text) { return f.replaceWithText (text, false, false, nullptr); };
    ASSERT_TRUE (write (cpuinfo, "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
                                          "model name\t: Intel(R) Xeon(R)  Gold \nflags\t\t: fpu\n\n"
                                          "processor\t: 1\nvendor_id\t: Other\ncpu family\t: 7\nmodel\t\t: 1\nmodel name\t: Other\n"));
    const juce::String cpu = "685Intel(R) Xeon(R)  GoldGenuineIntel";

    struct Case { std::vector<std::pair<const char*, const char*>> files; juce::String expected; };
    const Case cases[] = {
        { {}, cpu },
        { { { "bios_date", "01/02/2023\n" }, { "bios_vendor", "ACME\n" }, { "bios_version", "1.0\n" } },
          "01/02/2023\nACME\n1.0\n" + cpu }, // a missing bios_release adds nothing
        { { { "board_serial", "SN-42\n" }, { "bios_date", "01/02/2023\n" } }, "SN-42\n" + cpu }, // the serial alone
    };
    for (const auto& c : cases)
    {
        dmi.deleteRecursively();
        dmi.createDirectory();
        for (const auto& [name, text] : c.files)
            ASSERT_TRUE (write (dmi.getChildFile (name), text));
        EXPECT_EQ (machineidentity::linuxUniqueIdSource (dmi, cpuinfo), c.expected);
    }
    EXPECT_EQ (machineidentity::linuxUniqueIdSource (dmi.getChildFile ("absent"), cpuinfo.getSiblingFile ("absent")), "");
    EXPECT_EQ (machineidentity::linuxUniqueId (""), "0");
}

// Without a bus to find, GLib would start dbus-launch inside the host: the calls must
// not reach it then.
TEST (SecretServiceStates, ASessionBusIsLookedForWithoutStartingOne)
{
    TempHome home;
    const auto withSocket = home.home().getChildFile ("run-socket"), withFile = home.home().getChildFile ("run-file");
    withSocket.createDirectory();
    withFile.createDirectory();
    ASSERT_TRUE (withFile.getChildFile ("bus").replaceWithText ("not a socket"));
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = withSocket.getChildFile ("bus").getFullPathName();
    std::strncpy (address.sun_path, path.toRawUTF8(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (fd, (sockaddr*) &address, sizeof (address)), 0);

    struct Case { const char* bus; juce::String runtime; bool findable; };
    const Case cases[] = {
        { "unix:path=/run/user/1000/bus", {}, true },
        { nullptr, withSocket.getFullPathName(), true },
        { "", withSocket.getFullPathName(), true },
        { nullptr, withFile.getFullPathName(), false },
        { nullptr, home.home().getFullPathName(), false },
        { nullptr, {}, false },
        { "", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (credentials::sessionBusFindable (c.bus, c.runtime.isEmpty() ? nullptr : c.runtime.toRawUTF8()), c.findable)
            << (c.bus != nullptr ? c.bus : "(unset)") << " " << c.runtime;
    ::close (fd);
}
