/*
 * Gives a served file's MIME type by looking up its lower-cased extension in one fixed table,
 * falling back to a generic binary type.
 */
#include "editor/webui/MimeTypes.h"

#include <map>

namespace tallowmere
{
namespace
{
const std::map<juce::String, juce::String>& mimeTable()
{
    // Built on first use; function-local statics are initialised thread-safely.
    static const std::map<juce::String, juce::String> table {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "webp", "image/webp" },
        { "ico", "image/vnd.microsoft.icon" },
        { "woff", "font/woff" },
        { "woff2", "font/woff2" },
        { "ttf", "font/ttf" },
        { "wasm", "application/wasm" },
        { "txt", "text/plain" },
    };
    return table;
}
} // namespace

juce::String mimeTypeFor (const juce::String& path)
{
    // With no dot in the path, fromLastOccurrenceOf returns the whole path, so "LICENSE" looks up
    // "license" and falls back; "app.min.JS" looks up "js" and gets "text/javascript".
    const auto extension = path.fromLastOccurrenceOf (".", false, false).toLowerCase();
    const auto& table = mimeTable();
    const auto found = table.find (extension);
    // A new String is built for the fallback each time, while found entries come from the shared
    // table.
    return found != table.end() ? found->second : juce::String ("application/octet-stream");
}
} // namespace tallowmere
