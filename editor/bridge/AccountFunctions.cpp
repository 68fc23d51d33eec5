// The account record, the sign-in token and links opened outside the window.
#include "editor/DesktopOpener.h"
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

#include <tallowmere/BuildSettings.h>

#include <memory>
#include <utility>

using namespace tallowmere;

namespace
{
constexpr int maxUrlLength = 4096, maxClipboardLength = 2000, setTokenReplyMs = 1500;

/** The computer's name without the ".local" that some networks append. */
juce::String deviceName()
{
    auto name = juce::SystemStats::getComputerName();
    const auto suffix = name.lastIndexOfIgnoreCase (".local");
    if (suffix >= 0 && suffix == name.length() - 6)
        name = name.substring (0, suffix);
    return name.substring (0, 80);
}

/** An "http://" or "https://" link whose host has a dot and no user part. */
bool isPlainWebLink (const juce::String& url)
{
    const auto scheme = url.startsWith ("https://") ? 8 : url.startsWith ("http://") ? 7 : 0;
    if (scheme == 0)
        return false;

    const auto host = url.substring (scheme).upToFirstOccurrenceOf ("/", false, false);
    return host.isNotEmpty() && ! host.containsChar ('@') && host.containsChar ('.');
}
} // namespace

namespace tallowmere
{
bool isOpenableUrl (const juce::String& url)
{
    if (url.length() > maxUrlLength || url.containsAnyOf ("\r\n\t\\\" <>"))
        return false;

    // Catalog data decides these links: only web pages and the configured messenger
    // and web-mail prefixes. A mailto: link can ask the mail program to attach local
    // files, and a magnet link starts a torrent client; neither is opened.
    return url.startsWith (buildSettings::messengerPrefix1)
        || url.startsWith (buildSettings::messengerPrefix2)
        || url.startsWith (buildSettings::webmailPrefix)
        || isPlainWebLink (url);
}
} // namespace tallowmere

// Answers once the store's first read of the secret service did (a bounded wait),
// so the page keeps its start state instead of showing a signed-out window.
void TallowmereEditor::getAccount (const Args&, Completion completion)
{
    processor.getCloudStore().whenTokenRead ([safeThis = juce::Component::SafePointer<TallowmereEditor> (this),
                                              completion = std::move (completion)]
    {
        if (safeThis == nullptr)
            return;

        const auto& store = safeThis->processor.getCloudStore();
        completion (makeObject ({ { "deviceId", store.getDeviceId() },
                                  { "deviceName", deviceName() },
                                  { "token", store.token },
                                  { "appVersion", buildSettings::appVersion },
                                  { "os", juce::SystemStats::getOperatingSystemName().substring (0, 60) },
                                  { "canRememberSignIn", store.signInRemembered } }));
    });
}

// A valid token takes effect for this session at once, even when the secret service
// cannot keep it. The reply waits for the service's answer, so that the account
// record's "canRememberSignIn" read next tells of a refusal, but never longer than
// setTokenReplyMs: a slow service (an unlock prompt) does not hold the sign-in up.
void TallowmereEditor::setToken (const Args& args, Completion completion)
{
    const auto token = argAt (args, 0);
    if (! token.isString() || ! CloudStore::isValidToken (token.toString()))
        return completion (false);

    auto pending = std::make_shared<Completion> (std::move (completion));
    const auto reply = [safeThis = juce::Component::SafePointer<TallowmereEditor> (this), pending]
    {
        if (safeThis == nullptr || *pending == nullptr)
            return;
        const auto once = std::exchange (*pending, nullptr);
        once (true);
    };

    processor.getCloudStore().setToken (token.toString(), [reply] (bool) { reply(); });
    juce::Timer::callAfterDelay (setTokenReplyMs, reply);
}

void TallowmereEditor::openUrl (const Args& args, Completion completion)
{
    const auto url = argAt (args, 0);
    if (! url.isString() || ! isOpenableUrl (url.toString()))
        return completion (false);

    if (const auto text = argAt (args, 1); text.isString() && text.toString().isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text.toString().substring (0, maxClipboardLength));

    // Handed over byte for byte: a URL object would re-encode the query.
    completion (openWithDesktop (url.toString()));
}
