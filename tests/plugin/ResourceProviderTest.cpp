/*
 * Tests how the web page's requests turn into served bytes. archivePathFor maps a request path to
 * an archive entry name or an empty string. serveArchiveFile looks that name up in WebUIResources
 * and adds a type from mimeTypeFor. serveResource also answers "/__tw/" routes from the
 * processor's state and the app data folder. Archives built in memory with known entries check the
 * matching rules, while the default WebUIResources checks the embedded page.
 */
#include "editor/webui/MimeTypes.h"
#include "editor/webui/ResourceProvider.h"
#include "engine/PluginProcessor.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tallowmere;

namespace
{
// A small archive made in the test, so the rules are checked against known entries.
juce::MemoryBlock makeZip (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 9, name, juce::Time());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

std::string text (const std::optional<juce::WebBrowserComponent::Resource>& r)
{
    return r ? std::string (reinterpret_cast<const char*> (r->data.data()), r->data.size()) : "<none>";
}
} // namespace

TEST (ResourceProvider, ServesArchiveEntriesByExactName)
{
    // The "__tw" entry shows that serveArchiveFile alone treats that name as an ordinary entry.
    const auto zip = makeZip ({ { "index.html", "<html>page</html>" },
                                { "assets/x.JS", "code" },
                                { "assets/app.css", "css" },
                                { "__tw", "not a route" } });
    WebUIResources files (zip.getData(), zip.getSize());

    const struct
    {
        const char* path;
        std::string body;
        const char* mime;
    } cases[] = {
        { "/", "<html>page</html>", "text/html" },
        { "", "<html>page</html>", "text/html" },
        { "/index.html?t=5#top", "<html>page</html>", "text/html" },
        { "//index.html", "<html>page</html>", "text/html" },
        { "/assets/x.JS", "code", "text/javascript" },
        { "/assets/app.css", "css", "text/css" },
        { "/assets/%61pp.css", "css", "text/css" },
        { "/__tw", "not a route", "application/octet-stream" },
        { "/Index.html", "<none>", "" },
        { "/assets/x.js", "<none>", "" },
        { "/assets/", "<none>", "" },
        { "/assets/../index.html", "<none>", "" },
        { "/assets/%2e%2e/index.html", "<none>", "" },
        { "/assets/%2E%2E/index.html", "<none>", "" },
        { "/a%5Cb", "<none>", "" },
        { "/c%3Ad", "<none>", "" },
    };

    // Query and fragment are dropped, and extra leading slashes collapse to one. Empty or "/"
    // means index.html, and percent escapes are decoded ("%61" gives "a"). Entry names match
    // case-sensitively, while the type by extension ignores case. A trailing slash, "..", a
    // backslash or a colon, whether literal or escaped, gives no resource.
    for (const auto& c : cases)
    {
        const auto r = serveArchiveFile (c.path, files);
        EXPECT_EQ (text (r), c.body) << c.path;
        if (r)
        {
            EXPECT_EQ (r->mimeType, c.mime) << c.path;
        }
    }
}

TEST (ResourceProvider, RefusesTraversalInEveryEncoding)
{
    for (const auto* path : { "/..", "/../etc/passwd", "/%2e%2e%2fetc/passwd", "/..%5c..%5cwindows", "/C:/x",
                              "/%252e%252e/index.html", "/assets/%00/index.html" })
    {
        // Only checks that the mapped name holds no "..", backslash or colon, whatever else it
        // becomes.
        const auto name = archivePathFor (path);
        EXPECT_FALSE (name.contains ("..") || name.containsAnyOf ("\\:")) << path << " -> " << name;
    }
    // 50000 "a/" segments make a path over 100000 characters, which is refused rather than looked
    // up.
    const auto veryLong = "/" + juce::String::repeatedString ("a/", 50000) + "index.html";
    const auto zip = makeZip ({ { "index.html", "x" } });
    WebUIResources files (zip.getData(), zip.getSize());
    EXPECT_FALSE (serveArchiveFile (veryLong, files).has_value());
}

TEST (ResourceProvider, EscapesThatDecodeToMalformedUtf8AreRefused)
{
    // A juce::String made of such bytes overruns its buffer later (found by fuzzing).
    for (const auto* path : { "/%E0%E0%E0", "/a%C3", "/%ED%A0%80", "/%C0%AE%C0%AE/index.html", "/%F8%88%80%80%80" })
        EXPECT_EQ (archivePathFor (path), juce::String()) << path;
    EXPECT_EQ (archivePathFor ("/%C3%A9t%C3%A9.txt"), juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9.txt"));
    // Literal leading slashes collapse, but a slash produced by decoding at the start makes the
    // name absolute and it is refused.
    EXPECT_EQ (archivePathFor ("/%2Findex.html"), juce::String()); // no absolute names
}

TEST (ResourceProvider, EmbeddedArchiveHoldsTheBuiltPage)
{
    WebUIResources files;
    // More than one entry, so the embedded archive holds more than just index.html.
    ASSERT_GT (files.getNumEntries(), 1);

    const auto index = serveArchiveFile ("/", files);
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html");
    const auto page = juce::String (text (index));
    EXPECT_TRUE (page.contains ("<div id=\"app\">"));

    // Every script the page names is in the archive, under assets/.
    auto rest = page;
    int scripts = 0;
    // Each pass moves past the next src="./ and reads up to the closing quote, then serves that
    // name with a leading slash.
    while (rest.contains ("src=\"./assets/"))
    {
        rest = rest.fromFirstOccurrenceOf ("src=\"./", false, false);
        const auto name = rest.upToFirstOccurrenceOf ("\"", false, false);
        const auto script = serveArchiveFile ("/" + name, files);
        ASSERT_TRUE (script.has_value()) << name;
        EXPECT_EQ (script->mimeType, "text/javascript");
        ++scripts;
    }
    EXPECT_GE (scripts, 1);
}

TEST (MimeTypes, ByExtensionIgnoringCase)
{
    const std::pair<const char*, const char*> cases[] = {
        { "index.html", "text/html" }, { "a.HTM", "text/html" },       { "x.mjs", "text/javascript" },
        { "s.css", "text/css" },       { "d.json", "application/json" }, { "m.js.map", "application/json" },
        { "i.svg", "image/svg+xml" },  { "p.PNG", "image/png" },        { "j.jpeg", "image/jpeg" },
        { "w.webp", "image/webp" },    { "f.ico", "image/vnd.microsoft.icon" }, { "f.woff2", "font/woff2" },
        { "f.ttf", "font/ttf" },       { "m.wasm", "application/wasm" }, { "r.txt", "text/plain" },
        { "assets/readme", "application/octet-stream" }, { "x.exe", "application/octet-stream" },
    };
    // The type comes from the last extension, ignoring case ("m.js.map" gives JSON). No extension
    // or an unknown one gives application/octet-stream.
    for (const auto& [path, mime] : cases)
        EXPECT_EQ (mimeTypeFor (path), mime) << path;
}

TEST (ResourceProvider, LocalStoreRoutesAnswerWhatTheNativeSideKeeps)
{
    storetest::TempHome home;
    TallowmereProcessor processor;
    processor.setUiState (R"({"view":"packs"})");
    processor.putUiCache ("pack:12", "[12]");
    const auto userData = getAppDataDirectory().getChildFile ("userdata.json");
    ASSERT_TRUE (userData.getParentDirectory().createDirectory());
    // The user data file is written in the app data directory, which is where the user-data route
    // reads it.
    ASSERT_TRUE (userData.replaceWithText (R"({"likes":[]})"));

    const auto zip = makeZip ({ { "index.html", "x" } });
    WebUIResources files (zip.getData(), zip.getSize());

    const struct
    {
        juce::String path;
        std::string body;
    } cases[] = {
        { "/__tw/ui-state", R"({"view":"packs"})" },
        { "//__tw/ui-state", R"({"view":"packs"})" },
        { "/__tw/ui-state?t=1", R"({"view":"packs"})" },
        { "/__tw/user-data?t=123", R"({"likes":[]})" },
        { "/__tw/cache/pack%3A12", "[12]" },
        { "/__tw/cache/pack:12", "[12]" },
        { "/__tw/cache/Pack%3A12", "<none>" },
        { "/__tw/cache/pack:13", "<none>" },
        { "/__tw/cache/", "<none>" },
        { "/__tw/cache/" + juce::String::repeatedString ("a", 65), "<none>" },
        { "/__tw/cache/%2e%2e%2fuser-data", "<none>" },
        { "/__tw/UI-STATE", "<none>" },
        { "/__tw/other", "<none>" },
        { "/__tw/", "<none>" },
    };

    // Route names match case-sensitively and every hit is typed as JSON. The cache key is
    // percent-decoded ("%3A" gives ":") and matched case-sensitively. An empty key, a 65-character
    // key or an escaped traversal answers nothing.
    for (const auto& c : cases)
    {
        const auto r = serveResource (c.path, files, processor);
        EXPECT_EQ (text (r), c.body) << c.path;
        if (r)
        {
            EXPECT_EQ (r->mimeType, "application/json") << c.path;
        }
    }

    // Nothing stored, or more than the page may be handed, reads as not found.
    ASSERT_TRUE (userData.replaceWithText (""));
    EXPECT_FALSE (serveResource ("/__tw/user-data", files, processor).has_value());
    {
        juce::FileOutputStream out (userData);
        // Moving the write position to 70 MiB before writing one byte makes a file far too large
        // to hand to the page.
        ASSERT_TRUE (out.openedOk() && out.setPosition (70 * 1024 * 1024));
        out.writeByte ('}');
    }
    EXPECT_FALSE (serveResource ("/__tw/user-data", files, processor).has_value());
    // An empty UI state also reads as not found.
    processor.setUiState ({});
    EXPECT_FALSE (serveResource ("/__tw/ui-state", files, processor).has_value());
}
