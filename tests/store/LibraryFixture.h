#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace storetest
{
/** A library of downloaded sounds laid out the way the store lays out downloads:
    <library>/<pack>/<catalog folders>/<file>, numbered "(2)" alternatives where two
    sounds share a name, MIDI files under "m" ids, some names beyond ASCII. The same
    count and seed always give the same library. */
struct DownloadedLibrary
{
    juce::File libraryFolder;
    /** (sample id, file), in the download list's order (by id, byte-wise). */
    std::vector<std::pair<juce::String, juce::File>> entries;
};

DownloadedLibrary makeDownloadedLibrary (int count, const juce::File& libraryFolder, juce::int64 seed = 1);

/** The download list of `library` as the store writes it (version 1, "files"). */
juce::String downloadListText (const DownloadedLibrary& library);

/** Writes the list to `listFile` (downloads.json in the app data folder) and, with
    `createFiles`, an empty file for every entry so the store finds them on disk. */
bool writeDownloadedLibrary (const DownloadedLibrary& library, const juce::File& listFile, bool createFiles);
} // namespace storetest
