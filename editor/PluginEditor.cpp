#include "editor/PluginEditor.h"

#include "editor/bridge/NativeFunctions.h"
#include "editor/webui/ResourceProvider.h"
#include "store/Diagnostics.h"

namespace
{
constexpr int minWidth = 860, minHeight = 560, maxWidth = 7680, maxHeight = 4320;
constexpr int defaultWidth = 1200, defaultHeight = 760;
} // namespace

TallowmereEditor::TallowmereEditor (TallowmereProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    initialise();
}

TallowmereEditor::TallowmereEditor (TallowmereProcessor& p, const void* archiveData, size_t archiveSize)
    : juce::AudioProcessorEditor (p), processor (p), webResources (archiveData, archiveSize)
{
    initialise();
}

void TallowmereEditor::initialise()
{
    // Read the saved size first: setting the limits already resizes the editor,
    // and resized() would overwrite the saved size with the minimum.
    const auto width = processor.editorWidth.load(), height = processor.editorHeight.load();

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);

    if (width < 1 || height < 1)
        setSize (defaultWidth, defaultHeight);
    else
        setSize (juce::jlimit (minWidth, maxWidth, width), juce::jlimit (minHeight, maxHeight, height));

    storeEditorSize();
    processor.getCloudStore().listeners.add (this);
    userFolders->addChangeListener (this);
    startTimerHz (30);
}

TallowmereEditor::~TallowmereEditor()
{
    stopTimer();
    processor.getCloudStore().listeners.remove (this);
    userFolders->removeChangeListener (this);
    browser.reset();
    folderChooser.reset();
}

juce::WebBrowserComponent::Options TallowmereEditor::createBrowserOptions()
{
    const auto dataFolder = tallowmere::getAppDataDirectory().getChildFile ("WebView2");
    tallowmere::createFolderOrLog (dataFolder); // the web view is made regardless

    auto options = juce::WebBrowserComponent::Options {}
                       .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                       .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2 {}
                                                    .withUserDataFolder (dataFolder)
                                                    .withStatusBarDisabled()
                                                    .withBuiltInErrorPageDisabled())
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([this] (const juce::String& path)
                                              { return tallowmere::serveResource (path, webResources, processor); });

    return tallowmere::registerNativeFunctions (std::move (options), *this);
}

// The web view is made once the window has a native peer: WebKit needs a display,
// and hosts (and the LV2 manifest tool at build time) may construct an editor
// without ever showing it.
void TallowmereEditor::createBrowserOnceOnScreen()
{
    if (browser != nullptr || getPeer() == nullptr)
        return;

    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    browser = std::make_unique<Browser> (createBrowserOptions(), root);
    addAndMakeVisible (*browser);
    browser->setBounds (getLocalBounds());
    browser->goToURL (root);
}

void TallowmereEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121417));
}

void TallowmereEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    storeEditorSize();
}

void TallowmereEditor::storeEditorSize()
{
    const auto width = getWidth(), height = getHeight();
    if (width >= 1 && width <= 8192 && height >= 1 && height <= 8192)
    {
        processor.editorWidth.exchange (width);
        processor.editorHeight.exchange (height);
    }
}

void TallowmereEditor::parentHierarchyChanged()
{
    createBrowserOnceOnScreen();

    if (windowConfigured || processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;

    auto* window = findParentComponentOfClass<juce::DocumentWindow>();
    if (window == nullptr)
        return;

    windowConfigured = true;

    // The standalone wrapper adds the editor while it is still building its window;
    // changing the window's resizing then would shrink it (and the editor) to the
    // minimum size, so adjust it once the wrapper has finished.
    juce::MessageManager::callAsync ([safeWindow = juce::Component::SafePointer<juce::DocumentWindow> (window)]
    {
        if (safeWindow == nullptr)
            return;

        safeWindow->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, true);
        safeWindow->setResizable (true, false);
    });
}

TallowmereEditor::Browser::Browser (const Options& options, juce::String root)
    : juce::WebBrowserComponent (options), rootUrl (std::move (root))
{
}

bool TallowmereEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    return allowsNavigation (url, rootUrl);
}

bool TallowmereEditor::Browser::allowsNavigation (const juce::String& url, const juce::String& root)
{
    return url.startsWith (root) || url == "about:blank";
}

//==============================================================================
void TallowmereEditor::sendEvent (const juce::Identifier& name, const juce::var& payload)
{
    if (eventSinkForTests != nullptr)
        eventSinkForTests (name, payload);
    else if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (name, payload);
}

void TallowmereEditor::timerCallback()
{
    if (! hasEventTarget())
        return;

    const auto status = processor.getPreviewPlayer().getStatus();
    auto id = processor.getCurrentPreviewId();
    bool playing = status.playing, loading = false;
    double position = status.positionSeconds, length = status.lengthSeconds, bpm = status.bpm;

    // A request waiting for its fetch wins over whatever the player still holds.
    if (pendingPreview.has_value())
    {
        id = pendingPreview->id;
        loading = true;
        playing = false;
        position = length = bpm = 0.0;
    }

    // The page follows a preview at 30 Hz while one plays or loads; once the idle state
    // is sent the timer stops, and the functions that start something call this again.
    if (playing || loading)
    {
        if (! isTimerRunning())
            startTimerHz (30);
    }
    else
    {
        stopTimer();
    }

    const auto key = id + "|" + (playing ? "1" : "0") + (loading ? "L" : "") + "|"
                   + juce::String (juce::roundToInt (position * 100.0)) + "|" + juce::String (juce::roundToInt (bpm * 10.0));
    if (key == lastPreviewStateKey)
        return;

    lastPreviewStateKey = key;
    sendEvent ("previewState", tallowmere::makeObject ({ { "id", id },
                                                         { "playing", playing },
                                                         { "loading", loading },
                                                         { "position", position },
                                                         { "length", length },
                                                         { "bpm", bpm } }));
}
