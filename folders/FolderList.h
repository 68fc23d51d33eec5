#pragma once
// The producer's own sample folders: a small list kept in a JSON file in the app's
// data folder, rewritten atomically (a temporary file, flushed, then renamed).
#include <juce_core/juce_core.h>

#include <vector>

namespace tallowmere::folders
{
struct FolderEntry
{
    juce::int64 id = 0;
    juce::String path; // absolute, no trailing slash
};

class FolderList
{
public:
    /** Reads the list from `file` if it exists; a missing or unreadable file gives an
        empty list (the unreadable one is left in place for inspection). */
    explicit FolderList (juce::File file);

    const std::vector<FolderEntry>& entries() const { return folders; }
    const FolderEntry* find (juce::int64 id) const;

    /** Adds a folder. Returns its id, or 0 with `error` set when the path is not an
        existing folder, is already in the list, or lies inside or around one. */
    juce::int64 add (const juce::File& folder, juce::String& error);
    bool remove (juce::int64 id);

private:
    bool save();

    juce::File file;
    std::vector<FolderEntry> folders;
    juce::int64 nextId = 1;
};

/** Writes `bytes` to `target` through a temporary file in the same folder, flushed
    to disk before it replaces the target. */
bool writeFileAtomically (const juce::File& target, const void* bytes, size_t size);
} // namespace tallowmere::folders
