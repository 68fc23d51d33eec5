#pragma once
// The producer's own sample folders as the plug-in uses them: one per process,
// shared by every window (like the cloud store), with the sound analysis plugged
// into the scanner. Made cheaply: nothing is read, opened or scanned until the
// page first asks for the folders.
#include "folders/SampleFolders.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace tallowmere
{
class UserFolders : public juce::ChangeBroadcaster
{
public:
    UserFolders();
    ~UserFolders() override;

    /** The folders, started on first use (message thread): opens the index and
        scans on the scanner's own thread. */
    folders::SampleFolders& get();
    bool isStarted() const;

    /** The rowid of a user sound id "u<digits>", or 0 when it is not one. */
    static juce::int64 soundIdOf (const juce::String& id);
    static bool isUserSoundId (const juce::String& id) { return soundIdOf (id) != 0; }

    /** The indexed file of a user sound id, if it is listed and on disk; else none. */
    juce::File fileOf (const juce::String& id);

    /** True when `resolvedFile` (links already resolved) lies inside a listed folder. */
    bool contains (const juce::File& resolvedFile);

    /** The sound analysis in the scanner's terms; the peaks are one byte (0..255)
        of absolute level per point, as the catalog's waveforms are. */
    static folders::AnalysisResult analyse (const juce::File& file, const std::function<bool()>& shouldStop);

private:
    mutable std::mutex startLock;
    std::unique_ptr<folders::SampleFolders> folders;

    JUCE_DECLARE_NON_COPYABLE (UserFolders)
};
} // namespace tallowmere
