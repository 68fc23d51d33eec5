#include "editor/webui/ResourceProvider.h"

#include "editor/webui/MimeTypes.h"

namespace tallowmere
{
namespace
{
juce::String withoutLeadingSlashes (const juce::String& text)
{
    return text.trimCharactersAtStart ("/");
}
} // namespace

juce::String archivePathFor (const juce::String& requestPath)
{
    auto file = requestPath.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    file = juce::URL::removeEscapeChars (withoutLeadingSlashes (file));

    if (file.isEmpty())
        file = "index.html";

    // Checked after decoding, so encoded forms of these are refused too.
    if (file.contains ("..") || file.containsAnyOf ("\\:"))
        return {};

    return file;
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path, WebUIResources& files)
{
    if (withoutLeadingSlashes (path).startsWith ("__tw/"))
        return std::nullopt; // local-store routes are answered once the store exists

    const auto name = archivePathFor (path);
    if (name.isEmpty())
        return std::nullopt;

    auto bytes = files.read (name);
    if (! bytes)
        return std::nullopt;

    return juce::WebBrowserComponent::Resource { std::move (*bytes), mimeTypeFor (name) };
}
} // namespace tallowmere
