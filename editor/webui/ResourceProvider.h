#pragma once

#include "editor/webui/ArchivePath.h"
#include "editor/webui/WebUIResources.h"

#include <juce_gui_extra/juce_gui_extra.h>

class TallowmereProcessor;

namespace tallowmere
{
/** Answers a request of the web view for a path of its own origin: the page's
    files from the archive, and under "__tw/" what the native side keeps for the
    page. Unsafe or unknown paths and empty stored values get no resource, which
    the page sees as a 404. */
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path, WebUIResources& files,
                                                                  const TallowmereProcessor& processor);

/** The page's own files only: the archive entry a path names, if it is safe. */
std::optional<juce::WebBrowserComponent::Resource> serveArchiveFile (const juce::String& path, WebUIResources& files);
} // namespace tallowmere
