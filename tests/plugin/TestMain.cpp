#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Processor and editor tests need JUCE's message manager, not a display.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
