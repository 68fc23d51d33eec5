/*
 * Routes the web view's requests for its own origin. Paths under "__tw/" go to the local-store
 * routes and come back as JSON text. Any other path is decoded and checked as an archive entry
 * name, then read from the archive with a MIME type taken from its extension. Either branch
 * answers nothing when the path is refused or no data is found.
 */
#include "editor/webui/ResourceProvider.h"

#include "editor/webui/LocalStoreRoutes.h"
#include "editor/webui/MimeTypes.h"

#include <cstring>

namespace tallowmere
{
namespace
{
juce::String withoutLeadingSlashes (const juce::String& text)
{
    return text.trimCharactersAtStart ("/");
}

std::optional<juce::WebBrowserComponent::Resource> serveRoute (const juce::String& path, const TallowmereProcessor& processor)
{
    // The page adds "?t=" and a time stamp to defeat caching.
    const auto route = withoutLeadingSlashes (path.upToFirstOccurrenceOf ("?", false, false))
                           .fromFirstOccurrenceOf ("__tw/", false, false);
    const auto text = readLocalStoreRoute (route, processor);
    // An empty stored value counts as missing, so the page gets a 404 rather than an empty body.
    if (text.isEmpty())
        return std::nullopt;

    const auto* utf8 = text.toRawUTF8();
    const auto* bytes = reinterpret_cast<const std::byte*> (utf8);
    // The length comes from strlen on the UTF-8 form, so the terminating null is not part of the
    // body.
    return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + std::strlen (utf8)),
                                                 "application/json" };
}
} // namespace

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path, WebUIResources& files,
                                                                  const TallowmereProcessor& processor)
{
    // Leading slashes are dropped only for this test, so both "/__tw/x" and "__tw/x" reach the
    // route branch.
    if (withoutLeadingSlashes (path).startsWith ("__tw/"))
        return serveRoute (path, processor);

    return serveArchiveFile (path, files);
}

std::optional<juce::WebBrowserComponent::Resource> serveArchiveFile (const juce::String& path, WebUIResources& files)
{

    // The name has its query and fragment cut and its escapes decoded; an empty result means the
    // path was refused.
    const auto name = archivePathFor (path);
    if (name.isEmpty())
        return std::nullopt;

    auto bytes = files.read (name);
    if (! bytes)
        return std::nullopt;

    return juce::WebBrowserComponent::Resource { std::move (*bytes), mimeTypeFor (name) };
}
} // namespace tallowmere
