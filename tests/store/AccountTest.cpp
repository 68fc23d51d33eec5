#include "TestSupport.h"

#include "store/Credentials.h"
#include "store/StoreFiles.h"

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
        EXPECT_TRUE (store.token.isEmpty());
        store.token = sampleToken;
        EXPECT_TRUE (store.saveToken());
    }
    EXPECT_EQ (credentials::loadToken().value_or (""), sampleToken.toStdString());
    EXPECT_TRUE (noFileContains (home.home(), sampleToken));

    const auto account = home.appData().getChildFile ("account.json");
    const auto before = account.loadFileAsString();
    {
        CloudStore store;
        EXPECT_EQ (store.token, sampleToken);

        store.token = {}; // sign out
        EXPECT_TRUE (store.saveToken());
    }
    EXPECT_FALSE (credentials::loadToken().has_value());
    EXPECT_EQ (account.loadFileAsString(), before); // signing out does not write account.json
}

TEST_F (Account, TokenFromAnOlderAccountFileMovesIntoTheSecretService)
{
    const auto account = home.appData().getChildFile ("account.json");
    ASSERT_TRUE (storefiles::writeAtomically (account, "{\"version\":1,\"deviceId\":\"0123456789abcdef\",\"token\":\"" + sampleToken + "\"}"));

    CloudStore store;
    EXPECT_EQ (store.token, sampleToken);
    EXPECT_EQ (credentials::loadToken().value_or (""), sampleToken.toStdString());
    EXPECT_FALSE (storefiles::readJsonFile (account).hasProperty ("token"));
    EXPECT_EQ (store.installId, "0123456789abcdef");
}

TEST_F (Account, TokensBreakingTheRuleAreDropped)
{
    for (const juce::String& bad : { juce::String::repeatedString ("a", 257), juce::String ("a b"), juce::String ("a+b"), juce::String ("a/b") })
    {
        EXPECT_FALSE (CloudStore::isValidToken (bad)) << bad;

        ASSERT_TRUE (credentials::saveToken (bad.toStdString()));
        CloudStore store;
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
        first = store.deviceId;
    }
    CloudStore again;
    EXPECT_EQ (again.deviceId, first);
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

// Re-runs itself without a reachable secret service, where the real check happens.
TEST (NoSecretService, TokenLivesInMemoryOnly)
{
    if (juce::SystemStats::getEnvironmentVariable ("TALLOWMERE_TEST_NO_SECRET_SERVICE", {}) != "1")
    {
        const auto pid = spawnSelf ({ "--gtest_filter=NoSecretService.TokenLivesInMemoryOnly" },
                                    { { "TALLOWMERE_TEST_NO_SECRET_SERVICE", "1" },
                                      { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallowmere-bus" },
                                      { "DISPLAY", "" } });
        ASSERT_GT (pid, 0);
        EXPECT_EQ (waitExit (pid), 0);
        return;
    }

    TempHome home;
    CloudStore store;
    store.token = sampleToken;
    bool saved = true;
    const auto logged = firstLineOfStderrWhile ([&] { saved = store.saveToken(); });
    EXPECT_FALSE (saved);
    EXPECT_EQ (store.token, sampleToken);
    EXPECT_FALSE (logged.contains (sampleToken));
    EXPECT_TRUE (noFileContains (home.home(), sampleToken));
}
