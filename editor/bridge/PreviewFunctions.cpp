#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"

void TallowmereEditor::getHostInfo (const juce::Array<juce::var>&, Completion completion)
{
    const auto info = processor.getHostInfo();
    const bool standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;

    completion (tallowmere::makeObject ({ { "valid", info.valid },
                                          { "playing", info.playing },
                                          { "bpm", info.bpm },
                                          { "standalone", standalone } }));
}
