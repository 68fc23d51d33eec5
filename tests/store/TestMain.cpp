#include "store/CloudStore.h"

#include <gtest/gtest.h>

#include <csignal>

int storeChildMain (int argc, char** argv); // in PersistenceTest.cpp
int listChildMain (int argc, char** argv);  // in DownloadListTest.cpp

int main (int argc, char** argv)
{
    // A write past RLIMIT_FSIZE must fail with EFBIG, not kill the test.
    std::signal (SIGXFSZ, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juce;
    tallowmere::CloudStore::setStrictThreadChecks (true);

    if (argc >= 2 && (juce::String (argv[1]) == "--store-child" || juce::String (argv[1]) == "--identity-child"))
        return storeChildMain (argc, argv);
    if (argc >= 2 && juce::String (argv[1]) == "--list-child")
        return listChildMain (argc, argv);

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
