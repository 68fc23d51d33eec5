// What the LV2 position probe's processor saw from its play head in its last block.
// Shared by the probe plug-in and the test that hosts it; plain data only.
#pragma once

#include <cstdint>

struct ProbeBlock
{
    int blocks = 0; // blocks processed so far
    bool hasPosition = false;
    bool hasBpm = false, hasPpq = false, hasBarStart = false, hasBarCount = false;
    bool hasTimeInSamples = false, hasTimeSignature = false;
    bool isPlaying = false;
    double bpm = 0.0, ppq = 0.0, barStart = 0.0, timeInSeconds = 0.0;
    int64_t barCount = 0, timeInSamples = 0;
    int numerator = 0, denominator = 0;
};

// Exported by the probe plug-in: the record of its last processed block.
extern "C" const ProbeBlock* tallowmere_probe_last_block();
