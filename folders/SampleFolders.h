#pragma once
// The producer's own sample folders, listed beside the catalog: the folder list,
// a scanner on a thread of its own that keeps the sound index up to date (a full
// pass when a folder is added or comes back, then inotify for changes while it
// runs), and the page's queries. Nothing inside the folders is ever written.
#include "folders/Analysis.h"
#include "folders/SoundIndex.h"

#include <memory>

namespace tallowmere::folders
{
enum class FolderState
{
    waiting,   // a scan is queued
    scanning,
    ready,     // scanned and watched for changes
    missing,   // not there (an unplugged drive): its sounds are kept, and it comes back
    cancelled  // the last scan was cancelled before it finished
};

struct FolderStatus
{
    juce::int64 id = 0;
    juce::String path;
    FolderState state = FolderState::waiting;
    int sounds = 0;
    int problems = 0; // files (or folders) listed with an error
};

/** A copy of where the scanner is, safe to take from any thread. */
struct ScanProgress
{
    bool indexReady = false;
    bool busy = false;   // scanning or applying changes
    bool paused = false;
    juce::String currentFolder;
    int filesSeen = 0;      // audio files found by this run so far
    int filesToAnalyse = 0; // of those, new or changed
    int filesAnalysed = 0;
    std::vector<FolderStatus> folders;
    juce::String note; // e.g. the index was rebuilt, or the watch limit was reached
    juce::uint64 indexChanges = 0; // grows whenever the index changed: the page may ask again
};

class SampleFolders
{
public:
    struct Options
    {
        int settleMs = 200;         // quiet time after a change before the file is looked at
        int missingCheckMs = 1000;  // how often a missing folder is looked for
        bool watchChanges = true;   // inotify
        /** Called on the message thread (when one exists) after the progress changed;
            a burst of changes gives one call. */
        std::function<void()> onChange;
    };

    /** `dataFolder` holds the folder list and the index. The index is opened and
        checked on the scanner's thread, then every folder is scanned. */
    SampleFolders (juce::File dataFolder, Analyser analyser, Options options);
    SampleFolders (juce::File dataFolder, Analyser analyser);
    ~SampleFolders();

    /** The app's data folder for this (as the store keeps its own files). */
    static juce::File defaultDataFolder();

    /** Returns the new folder's id, or 0 with `error` set. */
    juce::int64 addFolder (const juce::File& folder, juce::String& error);
    bool removeFolder (juce::int64 id);
    void rescan (juce::int64 folderId = 0); // 0: every folder

    void pause();
    void resume();
    /** Stops the scan in progress and those queued; what was indexed stays. */
    void cancel();

    ScanProgress progress() const;
    SoundPage query (const SoundQuery& q) const;
    bool setCorrection (juce::int64 soundId, std::optional<double> tempo, std::optional<juce::String> key);

    struct Worker;

private:
    std::unique_ptr<Worker> worker;
};
} // namespace tallowmere::folders
