// A small plug-in host for tests that need the real web view: one processor whose
// audio callback runs in real time on a thread of its own, and its editor in a
// window on screen, serving a test page instead of the embedded front-end.
//
//   tallowmere_bridge_host PAGE_FOLDER checks
//       runs the page's bridge checks and exits non-zero if any fails;
//   tallowmere_bridge_host PAGE_FOLDER drag IDS_FILE SECONDS
//       keeps the window open for SECONDS with downloads 5, 6 and 8 (8 in a
//       folder whose name has a space and a "%"), prints where it is and every
//       drag the page starts, with the milliseconds from the pointer passing
//       5 px to the call's completion. The page drags the ids that IDS_FILE
//       lists (comma-separated; read again whenever it changes). A press on the
//       grip strip below the editor asks the page to start the drag while the
//       host's own window holds the pressed button;
//   tallowmere_bridge_host PAGE_FOLDER|- embed SECONDS
//       embeds the editor (serving the front-end itself for "-") as a child window
//       in a plain X window of the host's own, as hosts do, which has the
//       keyboard focus at first; keeps it open for SECONDS and prints the keys
//       the host window and the page receive, where the X focus is, and the
//       sizes of the editor and the host window whenever they change. Like a
//       host, it follows the editor's size (JUCE's plug-in wrappers ask their
//       host to resize when the editor's size changes) and a press on its own
//       strip below the editor takes the keyboard back.
#include "HostXWindow.h"
#include "PointerProbe.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "support/SineWav.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double soundSeconds = 6.0;

const double processStarted = juce::Time::getMillisecondCounterHiRes();

/** One line of the host's report, with the seconds since the host started. */
void say (const juce::String& line)
{
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - processStarted) / 1000.0;
    std::cout << "[" << juce::String (seconds, 2).paddedLeft (' ', 6) << " s] " << line << std::endl;
}

/** The host's audio callback: one block every 512 frames of wall-clock time. */
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread (TallowmereProcessor& p) : juce::Thread ("bridge host audio"), processor (p) {}
    ~AudioThread() override { stopThread (2000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();

        while (! threadShouldExit())
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

private:
    TallowmereProcessor& processor;
};

/** The page's files and JUCE's page-side bridge module, zipped the way the
    front-end's archive is: paths relative to the page's root. */
juce::MemoryBlock buildArchive (const juce::File& pageFolder)
{
    juce::ZipFile::Builder builder;
    for (const auto& entry : juce::RangedDirectoryIterator (pageFolder, true, "*", juce::File::findFiles))
        builder.addFile (entry.getFile(), 9, entry.getFile().getRelativePathFrom (pageFolder).replaceCharacter ('\\', '/'));

    const juce::File bridgeScripts (TALLOWMERE_JUCE_BRIDGE_DIR);
    for (const auto* name : { "index.js", "check_native_interop.js" })
        builder.addFile (bridgeScripts.getChildFile (name), 9, juce::String ("juce/") + name);

    juce::MemoryBlock archive;
    juce::MemoryOutputStream out (archive, false);
    builder.writeToStream (out, nullptr);
    out.flush();
    return archive;
}

/** A plain JUCE strip under the editor: a press here belongs to the host's own
    window, and dragging 5 px asks the page to start its drag. */
class Grip : public juce::Component
{
public:
    std::function<void()> onDragStarted;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
    void mouseDown (const juce::MouseEvent&) override { started = false; }
    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! started && e.getDistanceFromDragStart() >= 5)
        {
            started = true;
            if (onDragStarted)
                onDragStarted();
        }
    }

private:
    bool started = false;
};

constexpr int gripHeight = 80;

class HostContent : public juce::Component
{
public:
    HostContent (TallowmereProcessor& processor, const juce::MemoryBlock& archive)
        : editor (processor, archive.getData(), archive.getSize())
    {
        addAndMakeVisible (editor);
        addAndMakeVisible (grip);
        setSize (editor.getWidth(), editor.getHeight() + gripHeight);
    }

    void resized() override
    {
        editor.setBounds (0, 0, getWidth(), getHeight() - gripHeight);
        grip.setBounds (0, getHeight() - gripHeight, getWidth(), gripHeight);
    }

    TallowmereEditor editor;
    Grip grip;
};

constexpr int hostStripHeight = 60;

/** The editor as a plug-in wrapper holds it, on the desktop as a child of the
    host's X window; when the editor changes its size, the host window follows. */
class EmbeddedContent : public juce::Component
{
public:
    EmbeddedContent (std::unique_ptr<TallowmereEditor> ed, HostXWindow& window)
        : editor (std::move (ed)), hostWindow (window)
    {
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        setOpaque (true);
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child != editor.get())
            return;
        hostWindow.resize (editor->getWidth(), editor->getHeight() + hostStripHeight);
        setSize (editor->getWidth(), editor->getHeight());
    }

    void resized() override { editor->setTopLeftPosition (0, 0); }

    std::unique_ptr<TallowmereEditor> editor;
    HostXWindow& hostWindow;
};

class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow() : juce::DocumentWindow ("Tallowmere bridge host", juce::Colours::black, 0) {}
    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

//==============================================================================
class BridgeHostApp : public juce::JUCEApplication,
                      private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Tallowmere bridge host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        const bool checks = args.size() == 2 && args[1] == "checks";
        const bool drag = args.size() == 4 && args[1] == "drag";
        const bool embed = args.size() == 3 && args[1] == "embed";
        if (! checks && ! drag && ! embed)
            return fail ("usage: tallowmere_bridge_host PAGE_FOLDER checks | drag IDS_FILE SECONDS | embed SECONDS");

        mode = args[1];
        if (args[0] != "-")
            archive = buildArchive (juce::File (args[0]));
        started = juce::Time::getMillisecondCounterHiRes();

        processor = std::make_unique<TallowmereProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);
        audioThread = std::make_unique<AudioThread> (*processor);
        audioThread->startThread (juce::Thread::Priority::highest);

        // Downloaded sounds, recorded in the store as a finished download leaves them.
        auto& store = processor->getCloudStore();
        const auto downloaded = drag ? juce::StringArray ("5", "6", "8") : juce::StringArray ("5");
        idsFile = drag ? juce::File (args[2]) : juce::File();
        deadlineMs = drag ? args[3].getDoubleValue() * 1000.0 : 120000.0;
        for (int i = 0; i < downloaded.size(); ++i)
        {
            // One pack name with a space and a "%" in it, as catalog names may have.
            const auto pack = downloaded[i] == "8" ? "100% Pack Two" : "Pack";
            const auto file = store.getLibraryFolder().getChildFile (pack).getChildFile ("sound-" + downloaded[i] + ".wav");
            store.downloads[downloaded[i]] = testsupport::writeSineWav (file, soundSeconds, 220.0 * (i + 1));
            say ("file " + downloaded[i] + " " + file.getFullPathName());
        }

        if (embed)
            return openEmbedded (args[2].getDoubleValue() * 1000.0);

        window = std::make_unique<HostWindow>();
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        // Added once the window is on screen: the editor makes its web view when it
        // gets a native peer.
        content = new HostContent (*processor, archive);
        window->setContentOwned (content, true);
        content->grip.onDragStarted = [this] { evaluate ("window.dragFromHost(); 1", nullptr); };

        startTimer (100);
    }

    void shutdown() override
    {
        stopTimer();
        if (embedded != nullptr)
            embedded->removeFromDesktop();
        embedded.reset();
        hostXWindow.reset();
        window.reset();
        audioThread.reset();
        processor.reset();
        say ("host closed");
    }

    void systemRequestedQuit() override { quit(); }

private:
    void openEmbedded (double seconds)
    {
        deadlineMs = seconds;
        auto editor = archive.isEmpty() ? std::make_unique<TallowmereEditor> (*processor)
                                        : std::make_unique<TallowmereEditor> (*processor, archive.getData(), archive.getSize());
        hostXWindow = std::make_unique<HostXWindow> (editor->getWidth(), editor->getHeight() + hostStripHeight,
                                                     "Tallowmere embedding host");
        hostXWindow->takeFocus();
        embedded = std::make_unique<EmbeddedContent> (std::move (editor), *hostXWindow);
        // In the order of JUCE's VST3 wrapper: on the desktop first, then shown.
        embedded->addToDesktop (0, (void*) (juce::pointer_sized_uint) hostXWindow->getHandle());
        embedded->setVisible (true);
        stage = "load";
        startTimer (20);
    }

    TallowmereEditor* currentEditor() const
    {
        if (embedded != nullptr)
            return embedded->editor.get();
        return content != nullptr ? &content->editor : nullptr;
    }

    /** The embedding host's report: its own events, the page's keys, the X focus
        and the sizes, each printed when it changes. */
    void followEmbedded()
    {
        hostXWindow->dispatch ([] (const std::string& line) { say ("host " + juce::String (line)); });

        if (const auto focus = juce::String (hostXWindow->focusOwner()); focus != lastFocus)
            say ("x focus " + (lastFocus = focus));

        int hostWidth = 0, hostHeight = 0;
        hostXWindow->getSize (hostWidth, hostHeight);
        const auto& editor = *embedded->editor;
        const auto sizes = "editor " + juce::String (editor.getWidth()) + "x" + juce::String (editor.getHeight())
                         + " host " + juce::String (hostWidth) + "x" + juce::String (hostHeight);
        if (sizes != lastSizes)
            say ("size " + (lastSizes = sizes));

        if (waiting)
            return;
        waiting = true;
        // Every key the page sees, before the page's own handlers (the listener
        // is added again should the page load anew).
        evaluate ("(() => { if (! window.__hostTestKeys) { window.__hostTestKeys = [];"
                  " window.addEventListener('keydown', (e) => window.__hostTestKeys.push(e.key), true); }"
                  " return JSON.stringify(window.__hostTestKeys.splice(0)); })()",
                  [] (const juce::var& text)
        {
            const auto keys = juce::JSON::parse (text.toString());
            if (keys.isArray())
                for (const auto& key : *keys.getArray())
                    say ("page key " + juce::JSON::toString (key, true));
        });
        // A second call, so that the flag clears after the first has answered.
        evaluate ("1", [this] (const juce::var&) { waiting = false; });
    }

    void fail (const juce::String& why)
    {
        say ("FAIL: " + why);
        setApplicationReturnValue (1);
        quit();
    }

    void evaluate (const juce::String& script, std::function<void (const juce::var&)> then)
    {
        auto* editor = currentEditor();
        auto* browser = editor != nullptr ? editor->getBrowser() : nullptr;
        if (browser == nullptr)
        {
            // No web view yet: answer nothing, so the next tick asks again.
            if (then != nullptr)
                then (juce::var());
            return;
        }

        browser->evaluateJavascript (script, [then = std::move (then)] (juce::WebBrowserComponent::EvaluationResult r)
        {
            if (then != nullptr)
                then (r.getResult() != nullptr ? *r.getResult() : juce::var());
        });
    }

    double elapsedMs() const { return juce::Time::getMillisecondCounterHiRes() - started; }

    void timerCallback() override
    {
        if (elapsedMs() > deadlineMs)
        {
            if (mode == "drag")
            {
                say ("drag host: time is up");
                stopTimer();
                quit();
                return;
            }
            if (mode == "embed")
            {
                say ("embedding host: time is up");
                stopTimer();
                quit();
                return;
            }
            return fail ("the page did not finish its checks within " + juce::String (deadlineMs / 1000.0) + " s (stage " + stage + ")");
        }

        if (stage == "embedded")
            return followEmbedded();

        // The hidden-view stage runs on its own delayed calls.
        if (waiting || stage == "hidden")
            return;
        waiting = true;

        if (stage == "load")
        {
            // The front-end itself does not set the test page's flag.
            const auto readyCheck = mode == "embed" ? "document.readyState === 'complete'" : "window.__pageReady === true";
            evaluate (readyCheck, [this] (const juce::var& ready)
            {
                waiting = false;
                if (! (bool) ready)
                    return;

                say ("page ready after " + juce::String (juce::roundToInt (elapsedMs())) + " ms");
                if (mode == "embed")
                {
                    auto& editor = *embedded->editor;
                    const auto* limits = editor.getConstrainer();
                    say ("editor " + editor.getScreenBounds().toString());
                    say ("limits " + juce::String (limits->getMinimumWidth()) + "x" + juce::String (limits->getMinimumHeight())
                         + " to " + juce::String (limits->getMaximumWidth()) + "x" + juce::String (limits->getMaximumHeight()));
                    stage = "embedded";
                }
                else if (mode == "checks")
                {
                    stage = "checks";
                    checksStarted = elapsedMs();
                    evaluate ("window.__soundSeconds = " + juce::String (soundSeconds) + "; window.runBridgeChecks(); 1", nullptr);
                }
                else
                {
                    stage = "drag";
                    const auto editorArea = content->editor.getScreenBounds();
                    const auto gripArea = content->grip.getScreenBounds();
                    say ("editor " + editorArea.toString());
                    say ("grip " + gripArea.toString());
                    say ("pointer grab for the plug-in window with no button held: "
                         + juce::String (probePointerGrab ((unsigned long) (juce::pointer_sized_uint) content->getPeer()->getNativeHandle())));
                }
            });
        }
        else if (stage == "checks")
        {
            evaluate ("JSON.stringify(window.__bridgeResults || null)", [this] (const juce::var& text)
            {
                waiting = false;
                const auto results = juce::JSON::parse (text.toString());
                if (! results.isObject())
                    return fail ("the page is gone: " + text.toString());
                if ((bool) results["done"])
                    report (results);
            });
        }
        else if (stage == "blank")
        {
            evaluate ("location.href", [this] (const juce::var& href)
            {
                waiting = false;
                if (href.toString() != "about:blank")
                    return;
                result (true, "navigation to about:blank is allowed");
                stage = "back";
                evaluate ("location.href = '" + juce::WebBrowserComponent::getResourceProviderRoot() + "'; 1", nullptr);
            });
        }
        else if (stage == "back")
        {
            evaluate ("window.__pageReady === true && document.title", [this] (const juce::var& title)
            {
                waiting = false;
                if (title.toString() != "Bridge checks")
                    return;
                result (true, "navigation back to the page's root is allowed");
                finish();
            });
        }
        else if (stage == "drag")
        {
            if (const auto ids = idsFile.loadFileAsString().trim(); ids != dragIds)
            {
                dragIds = ids;
                const auto list = juce::JSON::toString (juce::var (juce::StringArray::fromTokens (ids, ",", {})), true);
                evaluate ("window.__dragIds = " + list + "; 1", [list] (const juce::var&) { say ("drag ids " + list); });
            }

            evaluate ("JSON.stringify(window.__dragLog)", [this] (const juce::var& text)
            {
                waiting = false;
                const auto log = juce::JSON::parse (text.toString());
                if (! log.isArray())
                    return;
                // Entries are printed once their result is known.
                for (int i = dragLinesPrinted; i < log.size(); ++i)
                {
                    const auto& entry = log[i];
                    if (entry["result"].toString() == "pending")
                        break;
                    say ("drag " + entry["source"].toString() + " " + entry["fn"].toString() + " "
                         + juce::JSON::toString (entry["ids"], true) + " -> " + juce::JSON::toString (entry["result"], true)
                         + (entry.hasProperty ("ms") ? " after " + entry["ms"].toString() + " ms" : juce::String()));
                    dragLinesPrinted = i + 1;

                    // While the button is held over the page: can anyone but the
                    // holder of the press take the pointer, as a drag source must?
                    if (entry["fn"].toString() == "pointerdown")
                        if (auto* peer = content->editor.getPeer())
                            say ("pointer grab for the plug-in window while the page holds the press: "
                                 + juce::String (probePointerGrab ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle())));
                }
            });
        }
    }

    void report (const juce::var& results)
    {
        say ("checks took " + juce::String (juce::roundToInt (elapsedMs() - checksStarted)) + " ms");
        for (const auto& c : *results["checks"].getArray())
            say ((c["ok"] ? "PASS: " : "FAIL: ") + c["name"].toString()
                 + (c["ok"] ? juce::String() : "  " + c["detail"].toString()));
        failures = 0;
        for (const auto& c : *results["checks"].getArray())
            failures += c["ok"] ? 0 : 1;
        checksRun = results["checks"].size();

        const auto& figures = results["figures"];
        say ("previewState events in one second of playback: " + figures["previewStatePerSecond"].toString());
        const auto ms = [&figures] (const char* name) { return juce::String ((double) figures[name], 3) + " ms"; };
        say ("getVolume round trip over 1000 calls (page clock in whole ms): mean " + ms ("roundTripMeanMs") + ", median "
             + ms ("roundTripMedianMs") + ", p99 " + ms ("roundTripP99Ms") + ", max " + ms ("roundTripMaxMs"));
        say ("download error event after " + figures["downloadErrorAfterMs"].toString() + " ms, done event after "
             + figures["downloadDoneAfterMs"].toString() + " ms");

        hideWebView();
    }

    // The page stays loaded while the web view is hidden; events sent meanwhile
    // are dropped. A preview is started from the native side (a page call could
    // not complete: see below), runs hidden for a while, then the view is shown.
    void hideWebView()
    {
        stage = "hidden";
        auto* browser = content->editor.getBrowser();
        browser->setVisible (false);
        evaluate ("window.markHidden()", nullptr);
        content->editor.play (juce::Array<juce::var> { "5" }, [] (const juce::var& result)
                              { say ("play(\"5\") from the native side while hidden: " + result.toString()); });

        juce::Timer::callAfterDelay (1200, [this]
        {
            content->editor.getBrowser()->setVisible (true);
            evaluate ("window.markShown()", nullptr);
            juce::Timer::callAfterDelay (700, [this]
            {
                evaluate ("window.hiddenReport()", [this] (const juce::var& text)
                {
                    const auto r = juce::JSON::parse (text.toString());
                    const auto whileHidden = (int) r["whileHidden"], afterShow = (int) r["afterShow"];
                    result (whileHidden == 0, "no previewState reaches the page while the web view is hidden (got "
                                                  + juce::String (whileHidden) + " while playing)");
                    result (afterShow >= 10, "previewState reaches the page again once it is shown (got "
                                                 + juce::String (afterShow) + " in 0.7 s)");
                    // Observed, not judged: JUCE sends a call's completion as an
                    // event too, through the same visibility check.
                    say ("note: a page call made while the web view was hidden "
                         + juce::String ((bool) r["callDone"] ? "completed" : "has not completed (its completion was dropped)"));
                    content->editor.stop ({}, [] (const juce::var&) {});
                    stage = "blank";
                    evaluate ("location.href = 'about:blank'; 1", nullptr);
                });
            });
        });
    }

    void result (bool ok, const juce::String& what)
    {
        say ((ok ? "PASS: " : "FAIL: ") + what);
        ++checksRun;
        failures += ok ? 0 : 1;
    }

    void finish()
    {
        say (juce::String (checksRun - failures) + " passed, " + juce::String (failures) + " failed");
        setApplicationReturnValue (failures == 0 ? 0 : 1);
        stopTimer();
        quit();
    }

    juce::String mode, stage { "load" };
    juce::MemoryBlock archive;
    juce::File idsFile;
    juce::String dragIds;
    std::unique_ptr<TallowmereProcessor> processor;
    std::unique_ptr<AudioThread> audioThread;
    std::unique_ptr<HostWindow> window;
    HostContent* content = nullptr;
    std::unique_ptr<HostXWindow> hostXWindow;
    std::unique_ptr<EmbeddedContent> embedded;
    juce::String lastFocus, lastSizes;
    double started = 0.0, checksStarted = 0.0, deadlineMs = 0.0;
    bool waiting = false;
    int dragLinesPrinted = 0, failures = 0, checksRun = 0;
};
} // namespace

START_JUCE_APPLICATION (BridgeHostApp)
