#pragma once

#include <juce_core/juce_core.h>

namespace tallowmere::machineidentity
{
/** The machine's identifiers as JUCE's `SystemStats::getMachineIdentifiers` gives them
    (its unique id, else its file-system id), read inside this process. JUCE's Linux
    version starts `cat` five times and `lscpu` once, which a plug-in must never do in
    its host's process; the same texts are read here from the files those programs read.
    Computed once per process, on first use; safe from any thread. */
const juce::StringArray& machineIdentifiers();

/** What JUCE's Linux unique id hashes: the board serial, or else the BIOS date, release,
    vendor and version as `cat` prints them from `dmiFolder`, then the CPU family, model,
    model name and vendor that `lscpu` prints from `cpuinfo`. */
juce::String linuxUniqueIdSource (const juce::File& dmiFolder, const juce::File& cpuinfo);

/** JUCE's Linux unique id for those texts: the decimal 64-bit hash. */
juce::String linuxUniqueId (const juce::String& source);
} // namespace tallowmere::machineidentity
