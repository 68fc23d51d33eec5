/*
 * Tests the editor bridge's account, link and document functions by calling them by name through a
 * Bridge fixture, then checking the results, the store, the keyring, the files written and
 * standard error. Each test builds its own Bridge. The tests cover several rules: the sign-in
 * token stays out of files, saved state and error output. Only listed kinds of link reach the
 * opener, and they arrive unchanged. Saves check their input and keep the previous file when
 * writing fails. Some tests change process-wide settings (the file size limit, the SIGCHLD
 * handler, PATH) and put them back before their assertions.
 */
#include "BridgeTestSupport.h"

#include "editor/bridge/NativeFunctions.h"
#include "store/Credentials.h"

#include <tallowmere/BuildSettings.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

using bridgetest::Bridge;

namespace
{
// Searches every file below folder, recursively, for text in its raw bytes; a file that cannot be
// read counts as not containing it.
bool anyFileBelowContains (const juce::File& folder, const juce::String& text)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        if (entry.getFile().loadFileAsData (bytes) && bytes.toString().contains (text))
            return true;
    }
    return false;
}
} // namespace

TEST (AccountFunctions, AccountRecordHasItsKeysInOrder)
{
    Bridge b;
    const auto account = b.call ("getAccount");
    const auto& props = account.getDynamicObject()->getProperties();
    // Exactly six properties in exactly this order; an extra key or a reordering fails.
    ASSERT_EQ (props.size(), 6);
    const char* keys[] = { "deviceId", "deviceName", "token", "appVersion", "os", "canRememberSignIn" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);

    EXPECT_EQ (account["deviceId"].toString(), b.store().getDeviceId());
    EXPECT_TRUE (account["deviceId"].toString().startsWith ("hw-") || account["deviceId"].toString().startsWith ("in-"));
    EXPECT_LE (account["deviceName"].toString().length(), 80);
    EXPECT_FALSE (account["deviceName"].toString().endsWithIgnoreCase (".local"));
    EXPECT_EQ (account["appVersion"].toString(), tallowmere::buildSettings::appVersion);
    EXPECT_LE (account["os"].toString().length(), 60);
    EXPECT_TRUE ((bool) account["canRememberSignIn"]); // the test keyring keeps it
}

// Opening the plug-in never waits for the secret service (no bus, one that never
// answers, a locked keyring whose prompt nobody answers): the account answers once
// the read gave up, and a sign-in then lasts the session.
TEST (OpeningThePlugin, NeverWaitsForTheSecretService)
{
    // The rest of the body runs only when this helper returns true; secretServiceState() then
    // names the state it is running against.
    if (! storetest::runAgainstEachSecretServiceState ("OpeningThePlugin.NeverWaitsForTheSecretService"))
        return;

    // Only the Bridge's construction is timed, and it must stay under 1000 ms in every secret
    // service state.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto b = std::make_unique<Bridge>();
    const auto openMs = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_LT (openMs, 1000.0);
    storetest::reportFigure ("opening the plug-in (processor, prepareToPlay, first editor), secret service "
                             + storetest::secretServiceState() + ": " + juce::String (openMs, 1) + " ms");

    // callDeferred gives a record whose completions and value fill in while the loop is pumped.
    // The wait allows the token read timeout plus 2000 ms, so the account must answer once the
    // read gives up, with an empty token.
    const auto account = b->callDeferred ("getAccount");
    ASSERT_TRUE (storetest::pumpUntil ([&] { return account->completions == 1; }, tallowmere::CloudStore::tokenReadTimeoutMs + 2000));
    EXPECT_EQ (account->value["token"].toString(), "");
    // Only a refusal (no bus here) says a sign-in cannot be kept; a slow service may still keep it.
    EXPECT_EQ ((bool) account->value["canRememberSignIn"], storetest::secretServiceState() != "none");

    // After the read gave up, a new token still takes effect in memory: getAccount returns it, and
    // no file under the test home holds it.
    const juce::String token ("session-only.token_1");
    const auto setAt = juce::Time::getMillisecondCounterHiRes();
    const auto set = b->callDeferred ("setToken", { token });
    ASSERT_TRUE (storetest::pumpUntil ([&] { return set->completions == 1; }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - setAt, 2500.0); // a slow service does not hold the sign-in up
    EXPECT_TRUE ((bool) set->value);
    EXPECT_EQ (b->call ("getAccount")["token"].toString(), token);
    EXPECT_FALSE (anyFileBelowContains (b->home.home(), token));
}

TEST (AccountFunctions, TokenIsCheckedStoredInTheKeyringAndClearedBySigningOut)
{
    Bridge b;
    // 4 + 6 × 20 = 124 characters of letters, digits, '-', '_' and '.'. The refused values are 257
    // characters long, contain a space, are a number, or are void.
    const auto token = "tok_" + juce::String::repeatedString ("Ab9-_.", 20);
    const struct
    {
        juce::var value;
        bool accepted;
    } refused[] = {
        { juce::String::repeatedString ("a", 257), false }, { "has space", false }, { 42, false }, { juce::var(), false },
    };
    for (const auto& r : refused)
        EXPECT_FALSE ((bool) b.call ("setToken", { r.value })) << r.value.toString();

    // In effect at once; the keyring keeps it a moment later.
    ASSERT_TRUE ((bool) b.call ("setToken", { token }));
    EXPECT_EQ (b.store().token, token);
    EXPECT_EQ (b.call ("getAccount")["token"].toString(), token);
    // The keyring write may lag behind the call, so loadToken is polled until it returns the
    // token.
    EXPECT_TRUE (storetest::pumpUntil ([&] { return tallowmere::credentials::loadToken().value_or ("") == token.toStdString(); }));

    // An empty token signs out: the call is accepted, the store clears at once and the keyring
    // entry goes away soon after.
    EXPECT_TRUE ((bool) b.call ("setToken", { "" }));
    EXPECT_EQ (b.store().token, "");
    EXPECT_TRUE (storetest::pumpUntil ([&] { return ! tallowmere::credentials::loadToken().has_value(); }));
}

TEST (AccountFunctions, TokenNeverReachesFilesStateOrStandardError)
{
    Bridge b;
    const juce::String token = "secret-token-7f3a9c.QW";
    // Captures standard error while the token is set and many paths that save or report run, so
    // any of them printing the token would show up here.
    const auto errors = storetest::stderrWhile ([&]
    {
        ASSERT_TRUE ((bool) b.call ("setToken", { token }));
        b.call ("getAccount");
        b.call ("saveUserData", { R"({"likes":[]})" });
        b.call ("setUiState", { R"({"view":"packs"})" });
        b.call ("download", { "5", "https://media.objects.tallowmere.test/5.wav", "Pack", "five.wav" });
        b.call ("revealLibrary");
        b.store().saveAccount();
        b.store().saveDownloads();
    });

    juce::MemoryBlock state;
    b.processor.getStateInformation (state);
    EXPECT_FALSE (state.toString().contains (token));
    EXPECT_FALSE (errors.contains (token));
    EXPECT_FALSE (anyFileBelowContains (tallowmere::getAppDataDirectory(), token));
    // The account file exists, so the save did happen and the token was left out of it, not merely
    // never written.
    EXPECT_TRUE (tallowmere::getAppDataDirectory().getChildFile ("account.json").existsAsFile());
    b.call ("setToken", { "" });
}

TEST (AccountFunctions, OnlyListedKindsOfLinkMayBeOpened)
{
    using tallowmere::isOpenableUrl;
    namespace settings = tallowmere::buildSettings;
    const struct
    {
        juce::String url;
        bool allowed;
    } cases[] = {
        { "mailto:help@tallowmere.test", false },
        { "mailto:a@b.test?attach=/home/me/.ssh/id_rsa", false },
        { "MAILTO:a@b.test?attachment=~/.gnupg", false },
        { "magnet:?xt=urn:btih:abc", false },
        { "https://tallowmere.test/help", true },
        { "http://tallowmere.test/", true },
        { "https://tallowmere.test", true },
        { juce::String (settings::messengerPrefix1) + "123", true },
        { juce::String (settings::messengerPrefix2) + "text=hi", true },
        { juce::String (settings::webmailPrefix) + "&to=a", true },
        { "https://localhost/", false },
        { "http://user@evil.test/", false },
        { "ftp://files.test/x", false },
        { "https://user@evil.test/", false },
        { "https://", false },
        { "https:///path.x", false },
        { "https://a.test/has space", false },
        { "https://a.test/\"quote", false },
        { "https://a.test/<script>", false },
        { "https://a.test/\\back", false },
        { "https://a.test/\nline", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "magnet:?dn=x", false },
        { "https://a.test/" + juce::String::repeatedString ("a", 4096), false },
    };
    // The accepted links are http or https with a host, plus the three configured prefixes.
    // Refused ones include other schemes, localhost, a user part, an empty host, spaces, quotes,
    // angle brackets, backslashes, newlines and overlong links. Messages show only the first 80
    // characters.
    for (const auto& c : cases)
        EXPECT_EQ (isOpenableUrl (c.url), c.allowed) << c.url.substring (0, 80);

    // Refused links never reach the system; non-strings are refused outright.
    Bridge b;
    // Neither a number nor a missing argument gets as far as the opener.
    EXPECT_FALSE ((bool) b.call ("openUrl", { "magnet:?xt=urn:btih:abc" }));
    EXPECT_FALSE ((bool) b.call ("openUrl", { 5 }));
    EXPECT_FALSE ((bool) b.call ("openUrl"));
}

TEST (AccountFunctions, LinksReachTheOpenerByteForByteAndRunNothing)
{
    namespace settings = tallowmere::buildSettings;
    Bridge b;
    const auto marker = b.home.home().getChildFile ("marker");
    // The shell's ${IFS} stands in for a space, so the link holds no literal space and passes the
    // checks, yet a shell expanding it would run touch on marker.
    const auto touch = "touch${IFS}" + marker.getFullPathName();
    // Each passes the link checks; a shell would run the command in it, and a URL
    // object would re-encode the query.
    const juce::StringArray links {
        "https://docs.example.com/$(" + touch + ")",
        "https://docs.example.com/`" + touch + "`",
        "https://docs.example.com/a;" + touch + "&b=$HOME|x",
        "http://docs.example.com/?q=it's&r=$(" + touch + ")",
        juce::String (settings::messengerPrefix1) + "123?text=$(" + touch + ")",
        juce::String (settings::webmailPrefix) + "&to=a@b.test&su='$(" + touch + ")'",
    };
    for (const auto& link : links)
        EXPECT_TRUE ((bool) b.call ("openUrl", { link })) << link;

    const auto opened = b.opener.waitForCalls ((size_t) links.size());
    ASSERT_EQ (opened.size(), (size_t) links.size());
    // Each opener runs detached, so they may record in any order.
    juce::StringArray received, sent (links);
    // A call that got anything other than one argument is shown with its count and its joined
    // arguments, so a split link shows up as a mismatch.
    for (const auto& arguments : opened)
        received.add (arguments.size() == 1 ? arguments[0] : "(" + juce::String (arguments.size()) + " arguments) " + arguments.joinIntoString ("|"));
    // Both lists are sorted before they are compared; if they are equal, every link arrived byte
    // for byte, and the missing marker shows that nothing was run.
    received.sort (false);
    sent.sort (false);
    EXPECT_EQ (received.joinIntoString ("\n").toStdString(), sent.joinIntoString ("\n").toStdString());
    EXPECT_FALSE (marker.exists());
}

TEST (DocumentFunctions, UserDataMustBeJsonObjectTextAndIsKeptExactly)
{
    Bridge b;
    // The text is stored exactly as given, spacing included.
    const auto file = tallowmere::getAppDataDirectory().getChildFile ("userdata.json");
    const juce::String kept = "{ \"likes\" : [1, 2] }";
    ASSERT_TRUE ((bool) b.call ("saveUserData", { kept }));
    EXPECT_EQ (file.loadFileAsString(), kept);

    // JSON null, a number, a cut-off object, a JSON string, a non-string and void are each
    // refused, and the file keeps the earlier document after each one.
    for (const juce::var& bad : { juce::var ("null"), juce::var ("5"), juce::var ("{\"a\":"), juce::var ("\"text\""),
                                  juce::var (7), juce::var() })
    {
        EXPECT_FALSE ((bool) b.call ("saveUserData", { bad })) << bad.toString();
        EXPECT_EQ (file.loadFileAsString(), kept);
    }

    // "[]" is also accepted; the last accepted save wins.
    EXPECT_TRUE ((bool) b.call ("saveUserData", { "[]" }));
    EXPECT_TRUE ((bool) b.call ("saveUserData", { "{}" }));
    EXPECT_EQ (file.loadFileAsString(), "{}");
}

TEST (DocumentFunctions, FullDiskFailsAndKeepsThePreviousDocument)
{
    Bridge b;
    const auto folder = tallowmere::getAppDataDirectory();
    const auto file = folder.getChildFile ("userdata.json");
    ASSERT_TRUE ((bool) b.call ("saveUserData", { "{\"v\":1}" }));

    // Files may not grow past 4 bytes: the new document cannot be written.
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = 4;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tight), 0);
    juce::var result;
    const auto errors = storetest::stderrWhile ([&] { result = b.call ("saveUserData", { "{\"v\":2}" }); });
    // The limit is put back before any assertion runs, so a failing check cannot leave the process
    // unable to write files.
    setrlimit (RLIMIT_FSIZE, &old);

    EXPECT_FALSE ((bool) result);
    EXPECT_EQ (errors, "Tallowmere: failed to save " + file.getFullPathName() + "\n");
    EXPECT_EQ (file.loadFileAsString(), "{\"v\":1}");
    // Only one file matching userdata* remains, so the failed save left no temporary file behind.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "userdata*").size(), 1) << "temporary file left behind";
}

TEST (DocumentFunctions, ViewStateAndCacheEntriesAreCheckedAndReadBack)
{
    Bridge b;
    EXPECT_FALSE ((bool) b.call ("setUiState", { 5 }));
    // 1048577 characters is one more than 1048576, so it is refused.
    EXPECT_FALSE ((bool) b.call ("setUiState", { juce::String::repeatedString ("x", 1048577) }));
    EXPECT_TRUE ((bool) b.call ("setUiState", { "{\"tab\":2}" }));
    EXPECT_EQ (b.processor.getUiState(), "{\"tab\":2}");

    // Keys may use lowercase letters, digits, '-', '_' and ':', from 1 to 64 characters, and an
    // uppercase letter is refused. The value must be a string, though it may be empty, and both
    // arguments are required.
    const struct
    {
        std::vector<juce::var> args;
        bool accepted;
    } cases[] = {
        { { "pack:12", "[1]" }, true },
        { { "a-z_0:9", "" }, true },
        { { "Pack:12", "[1]" }, false },
        { { juce::String::repeatedString ("a", 65), "[1]" }, false },
        { { juce::String::repeatedString ("a", 64), "[1]" }, true },
        { { "", "[1]" }, false },
        { { "pack:12", 5 }, false },
        { { "pack:12" }, false },
        { { 12, "[1]" }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ ((bool) b.call ("cachePut", c.args), c.accepted) << c.args[0].toString();
    // The refused call with a number as its value did not overwrite the "[1]" stored earlier.
    EXPECT_EQ (b.processor.getUiCache ("pack:12"), "[1]");
}

// A host may set SIGCHLD to be ignored, so its children are reaped by the system and
// never waited for: a link that opened still reports success there.
TEST (AccountFunctions, OpeningALinkReportsSuccessWhenTheHostIgnoresChildren)
{
    Bridge b;
    // Each call runs with SIGCHLD first ignored and then at its default, and the previous handler
    // is put back right after.
    for (const auto handler : { SIG_IGN, SIG_DFL })
    {
        const auto old = std::signal (SIGCHLD, handler);
        const auto opened = (bool) b.call ("openUrl", { "https://docs.example.com/help" });
        std::signal (SIGCHLD, old);
        EXPECT_TRUE (opened) << (handler == SIG_IGN ? "ignored" : "default");
    }
    // One opener call is recorded for each handler.
    EXPECT_EQ (b.opener.waitForCalls (2).size(), 2u);

    // An opener that cannot be started (not a program at all) is a failure in both.
    const auto folder = b.home.home().getChildFile ("broken-opener");
    ASSERT_TRUE (folder.createDirectory());
    // A five-byte file marked executable that is not a runnable program, so the opener cannot
    // start.
    folder.getChildFile ("xdg-open").replaceWithData ("\x7f" "ELF?", 5);
    folder.getChildFile ("xdg-open").setExecutePermission (true);
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // PATH holds only this folder, so xdg-open resolves to the broken file; the old PATH is put
    // back after both calls.
    setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    for (const auto handler : { SIG_IGN, SIG_DFL })
    {
        const auto old = std::signal (SIGCHLD, handler);
        EXPECT_FALSE ((bool) b.call ("openUrl", { "https://docs.example.com/help" })) << (handler == SIG_IGN ? "ignored" : "default");
        std::signal (SIGCHLD, old);
    }
    setenv ("PATH", path.toRawUTF8(), 1);
}
