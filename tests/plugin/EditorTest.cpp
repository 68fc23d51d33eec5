#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

#include <gtest/gtest.h>

namespace
{
std::pair<int, int> openedSize (int savedWidth, int savedHeight)
{
    TallowmereProcessor p;
    p.editorWidth = savedWidth;
    p.editorHeight = savedHeight;
    TallowmereEditor editor (p);
    return { editor.getWidth(), editor.getHeight() };
}
} // namespace

TEST (Editor, OpensAtTheSavedSizeWithinLimits)
{
    const struct
    {
        int w, h, expectedW, expectedH;
    } cases[] = {
        { 0, 0, 1200, 760 },       // never saved
        { 1000, 0, 1200, 760 },    // half saved counts as never saved
        { 500, 9000, 860, 4320 },  // clamped to the resize limits
        { 1500, 900, 1500, 900 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (openedSize (c.w, c.h), std::make_pair (c.expectedW, c.expectedH)) << c.w << "x" << c.h;
}

TEST (Editor, ResizingIsRememberedByTheProcessor)
{
    TallowmereProcessor p;
    {
        TallowmereEditor editor (p);
        editor.setSize (1500, 900);
    }
    EXPECT_EQ (p.editorWidth.load(), 1500);
    EXPECT_EQ (p.editorHeight.load(), 900);
    EXPECT_EQ (openedSize (p.editorWidth, p.editorHeight), std::make_pair (1500, 900));
}

TEST (Editor, NoWebViewUntilTheWindowIsOnScreen)
{
    TallowmereProcessor p;
    TallowmereEditor editor (p);
    EXPECT_EQ (editor.getBrowser(), nullptr);
}

TEST (Editor, NavigationStaysOnThePluginsOwnPages)
{
    const juce::String root = juce::WebBrowserComponent::getResourceProviderRoot();
    const struct
    {
        juce::String url;
        bool allowed;
    } cases[] = {
        { root, true },
        { root + "assets/index.js", true },
        { "about:blank", true },
        { "about:blank#x", false },
        { "https://example.com/", false },
        { "https://example.com/" + root, false },
        { root.toUpperCase(), false },
        { root.dropLastCharacters (1), false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TallowmereEditor::Browser::allowsNavigation (c.url, root), c.allowed) << c.url;
}

TEST (Editor, GetHostInfoAnswersWithoutAWebView)
{
    TallowmereProcessor p;
    TallowmereEditor editor (p);

    int calls = 0;
    juce::var answer;
    editor.getHostInfo ({}, [&] (juce::var v) { ++calls; answer = v; });

    ASSERT_EQ (calls, 1);
    ASSERT_TRUE (answer.isObject());
    EXPECT_EQ (answer["valid"], juce::var (false));
    EXPECT_EQ (answer["playing"], juce::var (false));
    EXPECT_EQ ((double) answer["bpm"], 0.0);
    EXPECT_EQ (answer["standalone"], juce::var (false)); // not made by the standalone wrapper
    EXPECT_EQ (juce::JSON::toString (answer, true), R"({"valid": false, "playing": false, "bpm": 0.0, "standalone": false})");
}

TEST (Editor, NativeFunctionTableNamesAreUnique)
{
    std::set<std::string> names;
    for (const auto& entry : tallowmere::nativeFunctionTable())
        EXPECT_TRUE (names.insert (entry.name).second) << entry.name;
    EXPECT_TRUE (names.count ("getHostInfo"));
}
