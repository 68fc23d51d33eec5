#pragma once

#include "editor/UserFolders.h"
#include "editor/webui/WebUIResources.h"
#include "engine/PluginProcessor.h"
#include "store/CloudStore.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

/** The plug-in window: one web view that fills it and shows the embedded page. It
    hears preview fetches and downloads from the store and pushes the preview
    state to the page 30 times a second when it changes. */
class TallowmereEditor : public juce::AudioProcessorEditor,
                         public tallowmere::CloudStore::Listener,
                         private juce::ChangeListener,
                         private juce::Timer
{
public:
    explicit TallowmereEditor (TallowmereProcessor&);
    /** An editor that serves another archive in place of the embedded page (the
        bytes must outlive the editor). */
    TallowmereEditor (TallowmereProcessor&, const void* archiveData, size_t archiveSize);
    ~TallowmereEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // Store callbacks (message thread).
    void previewReady (const juce::String& id, bool ok) override;
    void downloadChanged (const tallowmere::CloudStore::DownloadEvent& event) override;

    /** Sends "previewState" when its change key differs from the last one sent. */
    void timerCallback() override;

    juce::WebBrowserComponent::Options createBrowserOptions();

    /** The web view; only allowed to show pages served by our resource provider. */
    class Browser : public juce::WebBrowserComponent
    {
    public:
        Browser (const Options& options, juce::String root);
        bool pageAboutToLoad (const juce::String& url) override;

        /** The navigation rule: pages under `root` (compared exactly) and "about:blank". */
        static bool allowsNavigation (const juce::String& url, const juce::String& root);

    private:
        const juce::String rootUrl;
    };

    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    using Args = juce::Array<juce::var>;

    // Native functions: each reads its arguments and completes exactly once.
    // Account, downloads and library
    void getAccount (const Args&, Completion);
    void setToken (const Args&, Completion);
    void download (const Args&, Completion);
    void getDownloads (const Args&, Completion);
    void cancelDownloads (const Args&, Completion);
    void getLibraryInfo (const Args&, Completion);
    void chooseLibraryFolder (const Args&, Completion);
    void resetLibraryFolder (const Args&, Completion);
    void clearPreviewCache (const Args&, Completion);
    void saveUserData (const Args&, Completion);
    void setUiState (const Args&, Completion);
    void cachePut (const Args&, Completion);
    void openUrl (const Args&, Completion);
    // Preview playback
    void play (const Args&, Completion);
    void seek (const Args&, Completion);
    void stop (const Args&, Completion);
    void getVolume (const Args&, Completion);
    void setVolume (const Args&, Completion);
    void setPlayOptions (const Args&, Completion);
    void getHostInfo (const Args&, Completion);
    // Drag and reveal
    void startDrag (const Args&, Completion);
    void startDragMany (const Args&, Completion);
    void dragFile (const Args&, Completion);
    void reveal (const Args&, Completion);
    void revealFile (const Args&, Completion);
    void revealLibrary (const Args&, Completion);
    // Keys, pads and MIDI-file preview
    void setKeyboardSound (const Args&, Completion);
    void setPad (const Args&, Completion);
    void setSamplerMode (const Args&, Completion);
    void getSamplerState (const Args&, Completion);
    void playNote (const Args&, Completion);
    void playMidi (const Args&, Completion);
    void stopMidi (const Args&, Completion);
    void getMidiState (const Args&, Completion);
    // Offline render
    void renderSound (const Args&, Completion);
    // The window
    void resizeWindow (const Args&, Completion);
    // The producer's own sample folders
    void getFolders (const Args&, Completion);
    void addFolder (const Args&, Completion);
    void removeFolder (const Args&, Completion);
    void rescanFolder (const Args&, Completion);
    void setFoldersPaused (const Args&, Completion);
    void queryFolderSounds (const Args&, Completion);
    void setSoundCorrection (const Args&, Completion);

    /** Only existing files below the current or the default library folder, or
        inside one of the producer's listed sample folders. */
    bool isOurFile (const juce::File& file) const;
    /** The library info record of getLibraryInfo. */
    juce::var libraryInfo() const;

    /** Where backend events go: the web view, or a test's observer once one is set. */
    using EventSink = std::function<void (const juce::Identifier& name, const juce::var& payload)>;
    void setEventSinkForTests (EventSink sink) { eventSinkForTests = std::move (sink); }

    /** Starts the platform's file drag; a test may take its place to see the paths. */
    using DragStarter = std::function<bool (const juce::StringArray& paths)>;
    void setDragStarterForTests (DragStarter starter) { dragStarterForTests = std::move (starter); }

    /** Takes the folder chooser's place in addFolder; returns the chosen folder or none. */
    using FolderPicker = std::function<juce::File()>;
    void setFolderPickerForTests (FolderPicker picker) { folderPickerForTests = std::move (picker); }

    /** The web view, once the window is on screen (null before). */
    Browser* getBrowser() const noexcept { return browser.get(); }
    tallowmere::WebUIResources& getWebResources() noexcept { return webResources; }
    TallowmereProcessor& getProcessor() noexcept { return processor; }

private:
    struct PendingPreview
    {
        juce::String id;
        double startFraction = 0.0;
    };

    void initialise();
    void createBrowserOnceOnScreen();
    void storeEditorSize();
    void sendEvent (const juce::Identifier& name, const juce::var& payload);
    bool hasEventTarget() const noexcept { return browser != nullptr || eventSinkForTests != nullptr; }

    juce::String startPlayback (const juce::String& id, double startFraction, const juce::var& url);
    bool playFromCache (const juce::String& id, double startFraction);
    void stopPreviewPlayer();
    /** Completes with whether the platform drag of the files began. */
    void startFileDrag (const juce::StringArray& paths, Completion completion);
    void showInFileBrowser (const juce::File& fileOrFolder);
    /** The folders record of getFolders and the "foldersChanged" event. */
    juce::var foldersState();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    TallowmereProcessor& processor;
    tallowmere::WebUIResources webResources;
    std::optional<PendingPreview> pendingPreview;
    juce::String lastPreviewStateKey;
    bool windowConfigured = false;
    std::unique_ptr<juce::FileChooser> folderChooser;
    std::unique_ptr<Browser> browser;
    EventSink eventSinkForTests;
    DragStarter dragStarterForTests;
    FolderPicker folderPickerForTests;
    juce::SharedResourcePointer<tallowmere::UserFolders> userFolders; // opens nothing until the page asks

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TallowmereEditor)
};
