/*
 * Checks the editor on its own and through the native function table. The opening size comes from
 * the processor's saved width and height, and resizing writes it back. There is no web view before
 * the window is shown, and the browser allows navigation only within the plugin's own resource
 * root. The tests also cover host info without a web view, the exact registration order, exactly
 * one completion per call for hostile arguments, and resizeWindow's rounding, clamping and
 * refusals.
 */
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Each call builds a fresh processor, so one case's saved size cannot leak into the next; the size
// read is the one the constructor chose.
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
        // setSize alone stores the size on the processor's atomics; the editor is destroyed at the
        // brace before they are read.
        editor.setSize (1500, 900);
    }
    EXPECT_EQ (p.editorWidth.load(), 1500);
    EXPECT_EQ (p.editorHeight.load(), 900);
    // Reopening from the stored values gives 1500x900, which is within the limits and so
    // unchanged.
    EXPECT_EQ (openedSize (p.editorWidth, p.editorHeight), std::make_pair (1500, 900));
}

TEST (Editor, NoWebViewUntilTheWindowIsOnScreen)
{
    TallowmereProcessor p;
    TallowmereEditor editor (p);
    // Constructed but never shown, the editor has no browser yet.
    EXPECT_EQ (editor.getBrowser(), nullptr);
}

TEST (Editor, NavigationStaysOnThePluginsOwnPages)
{
    const juce::String root = juce::WebBrowserComponent::getResourceProviderRoot();
    // The root acts as a case-sensitive prefix that must start the URL, trailing character
    // included; only the exact about:blank is allowed besides it.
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
    // The answer is synchronous: the callback has run once by the time the call returns.
    editor.getHostInfo ({}, [&] (juce::var v) { ++calls; answer = v; });

    ASSERT_EQ (calls, 1);
    ASSERT_TRUE (answer.isObject());
    // No play head is set on this processor, so the answer reports invalid, stopped and 0 bpm.
    EXPECT_EQ (answer["valid"], juce::var (false));
    EXPECT_EQ (answer["playing"], juce::var (false));
    EXPECT_EQ ((double) answer["bpm"], 0.0);
    EXPECT_EQ (answer["standalone"], juce::var (false)); // not made by the standalone wrapper
    // Also pins the key order and that bpm is written as the double 0.0 rather than 0.
    EXPECT_EQ (juce::JSON::toString (answer, true), R"({"valid": false, "playing": false, "bpm": 0.0, "standalone": false})");
}

TEST (Editor, RegistersEveryNativeFunctionInThePagesOrder)
{
    // The order is compared exactly, so a new function must appear here at the same place it takes
    // in the table.
    const juce::StringArray expected { "getAccount", "setToken", "play", "seek", "stop", "getVolume", "setVolume",
                                       "download", "getDownloads", "startDrag", "reveal", "revealLibrary", "openUrl",
                                       "saveUserData", "setPlayOptions", "getHostInfo", "cancelDownloads",
                                       "getLibraryInfo", "chooseLibraryFolder", "resetLibraryFolder",
                                       "clearPreviewCache", "startDragMany", "renderSound", "dragFile", "revealFile",
                                       "setKeyboardSound", "setPad", "setSamplerMode", "getSamplerState", "playNote",
                                       "playMidi", "stopMidi", "getMidiState", "setUiState", "cachePut",
                                       "resizeWindow", "getFolders", "addFolder", "removeFolder", "rescanFolder",
                                       "setFoldersPaused", "queryFolderSounds", "setSoundCorrection" };
    juce::StringArray names;
    for (const auto& entry : tallowmere::nativeFunctionTable())
        names.add (entry.name);
    EXPECT_EQ (names, expected);
}

TEST (Editor, EveryNativeFunctionCompletesOnceWhateverItIsGiven)
{
    bridgetest::Bridge b;
    // The var created below takes the DynamicObject by reference count, so it is not deleted here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("soundBpm", std::numeric_limits<double>::quiet_NaN());
    // Null, an object with a NaN field, a mixed array, a 100000-digit string, huge and infinite
    // numbers, a traversal path, a bare prefix and a bool.
    const juce::var hostile[] = { juce::var(), juce::var (object), juce::var (juce::Array<juce::var> { 1, "2" }),
                                  juce::String::repeatedString ("9", 100000), -1e308, std::numeric_limits<double>::infinity(),
                                  "../../../etc/passwd", "m", true };

    // The dialog and the system's link handler are left out: they reach outside the test.
    const juce::StringArray external { "chooseLibraryFolder", "openUrl", "addFolder" };
    for (const auto& entry : tallowmere::nativeFunctionTable())
    {
        if (external.contains (entry.name))
            continue;

        // Each function is tried with no arguments, then with each hostile value repeated five
        // times, so every argument position it reads up to the fifth sees the value.
        std::vector<std::vector<juce::var>> argLists { {} };
        for (const auto& v : hostile)
            argLists.push_back ({ v, v, v, v, v });

        for (const auto& args : argLists)
        {
            // Some complete from a later message (the account waits for the secret service).
            const auto result = b.callDeferred (entry.name, args);
            storetest::pumpUntil ([&] { return result->completions > 0; }, 10000);
            // A missing completion and a second completion both fail here.
            EXPECT_EQ (result->completions, 1) << entry.name << " with " << args.size() << " arguments";
        }
    }
    // Stops any playback or MIDI preview the hostile calls may have started, before the bridge is
    // torn down.
    b.call ("stop");
    b.call ("stopMidi");
}

TEST (Editor, ResizeWindowSetsTheSizeWithinTheLimits)
{
    TallowmereProcessor p;
    TallowmereEditor editor (p);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Sizes are rounded (1000.6 to 1001, 700.4 to 700) and clamped to 860..7680 by 560..4320.
    // Strings, bools, NaN and missing values are refused with a null answer.
    const struct
    {
        juce::var width, height;
        int expectedW, expectedH; // 0: refused, the size stays
    } cases[] = {
        { 1500, 900, 1500, 900 },
        { 1000.6, 700.4, 1001, 700 },
        { 100, -5, 860, 560 },         // the minimum
        { 9000, 1e300, 7680, 4320 },   // the maximum
        { "1300", 800, 0, 0 },         // not numbers
        { 1300, true, 0, 0 },
        { nan, 800, 0, 0 },
        { juce::var(), juce::var(), 0, 0 },
    };
    for (const auto& c : cases)
    {
        // Each case starts from 1200x760, which is also the size a refused case must leave in
        // place.
        editor.setSize (1200, 760);
        int calls = 0;
        juce::var answer;
        editor.resizeWindow ({ c.width, c.height }, [&] (juce::var v) { ++calls; answer = v; });
        ASSERT_EQ (calls, 1);
        const auto refused = c.expectedW == 0;
        const auto label = c.width.toString() + " x " + c.height.toString();
        EXPECT_EQ (editor.getWidth(), refused ? 1200 : c.expectedW) << label;
        EXPECT_EQ (editor.getHeight(), refused ? 760 : c.expectedH) << label;
        // An accepted size is answered with the applied width and height, a refused one with null.
        EXPECT_EQ (juce::JSON::toString (answer, true),
                   refused ? "null" : juce::JSON::toString (tallowmere::makeObject ({ { "width", c.expectedW }, { "height", c.expectedH } }), true))
            << label;
    }
    // As with setSize, a resize through the native function is stored on the processor.
    editor.resizeWindow ({ 1400, 850 }, [] (juce::var) {});
    EXPECT_EQ (p.editorWidth.load(), 1400); // kept for the next opening
    EXPECT_EQ (p.editorHeight.load(), 850);
}
