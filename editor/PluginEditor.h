#pragma once

#include "editor/webui/WebUIResources.h"
#include "engine/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

/** The plug-in window: one web view that fills it and shows the embedded page. */
class TallowmereEditor : public juce::AudioProcessorEditor
{
public:
    explicit TallowmereEditor (TallowmereProcessor&);
    ~TallowmereEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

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

    // Native functions: each reads its arguments and completes exactly once.
    void getHostInfo (const juce::Array<juce::var>& args, Completion completion);

    /** The web view, once the window is on screen (null before). */
    Browser* getBrowser() const noexcept { return browser.get(); }
    tallowmere::WebUIResources& getWebResources() noexcept { return webResources; }

private:
    void createBrowserOnceOnScreen();
    void storeEditorSize();

    TallowmereProcessor& processor;
    tallowmere::WebUIResources webResources;
    bool windowConfigured = false;
    std::unique_ptr<Browser> browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TallowmereEditor)
};
