// Keys, pads and MIDI-file preview: not written yet; every call is refused.
#include "editor/PluginEditor.h"

void TallowmereEditor::setKeyboardSound (const Args&, Completion c) { c ("error"); }
void TallowmereEditor::setPad (const Args&, Completion c) { c ("error"); }
void TallowmereEditor::setSamplerMode (const Args&, Completion c) { c (false); }
void TallowmereEditor::getSamplerState (const Args&, Completion c) { c (juce::var()); }
void TallowmereEditor::playNote (const Args&, Completion c) { c (false); }
void TallowmereEditor::playMidi (const Args&, Completion c) { c (false); }
void TallowmereEditor::stopMidi (const Args&, Completion c) { c (true); }
void TallowmereEditor::getMidiState (const Args&, Completion c) { c (juce::var()); }
