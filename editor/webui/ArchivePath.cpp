#include "editor/webui/ArchivePath.h"

#include "engine/Utf8.h"

namespace tallowmere
{
namespace
{
/** The path with its %XX escapes decoded, or nothing when the bytes they give are not
    well-formed UTF-8 (a string made of those would break JUCE's string handling). */
std::optional<juce::String> decodedPath (const juce::String& path)
{
    const auto* raw = path.toRawUTF8();
    const size_t n = path.getNumBytesAsUTF8();
    std::string bytes;
    bytes.reserve (n);
    for (size_t i = 0; i < n; ++i)
    {
        const int hi = i + 2 < n ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) raw[i + 1]) : -1;
        const int lo = i + 2 < n ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) raw[i + 2]) : -1;
        if (raw[i] == '%' && hi >= 0 && lo >= 0)
        {
            bytes.push_back ((char) ((hi << 4) + lo));
            i += 2;
        }
        else
            bytes.push_back (raw[i] == '+' ? ' ' : raw[i]);
    }
    if (! isWellFormedUtf8 (bytes.data(), bytes.size()))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}
} // namespace

juce::String archivePathFor (const juce::String& requestPath)
{
    const auto file = decodedPath (requestPath.upToFirstOccurrenceOf ("?", false, false)
                                       .upToFirstOccurrenceOf ("#", false, false)
                                       .trimCharactersAtStart ("/"));
    if (! file)
        return {};
    if (file->isEmpty())
        return "index.html";

    // Checked after decoding, so encoded forms of these are refused too.
    if (file->contains ("..") || file->containsAnyOf ("\\:") || file->startsWithChar ('/'))
        return {};

    return *file;
}
} // namespace tallowmere
