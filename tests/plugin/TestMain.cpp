#include "store/CloudStore.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>

// Processor and editor tests need JUCE's message manager, not a display. Every
// processor brings the shared store, whose folders follow HOME: the whole run gets
// a throw-away home, and tests that look at files make one of their own.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // A write past RLIMIT_FSIZE must fail with EFBIG, not kill the test.
    std::signal (SIGXFSZ, SIG_IGN);

    auto home = juce::File::createTempFile ("plugin-tests-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DOCUMENTS_DIR");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        tallowmere::CloudStore::setStrictThreadChecks (true);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
