/*
 * Holds the process-wide sample folder index and builds it lazily: get() creates it under
 * startLock on first call, wiring its change callback to this broadcaster and the static analyse
 * in as the scanner's analysis step. fileOf and contains both go through get(), so either one
 * starts the index, while isStarted only looks. fileOf maps a "u<digits>" id to a file through
 * soundIdOf and a one-row query.
 */
#include "editor/UserFolders.h"

#include "analysis/SoundAnalysis.h"

#include <cmath>
#include <filesystem>

namespace tallowmere
{
UserFolders::UserFolders() = default;

// The lock is taken so that destruction cannot interleave with a get() or isStarted() on another
// thread.
UserFolders::~UserFolders()
{
    // Closing the folders stops the scan and drops any analysis in flight.
    std::lock_guard g (startLock);
    folders.reset();
}

folders::SampleFolders& UserFolders::get()
{
    std::lock_guard g (startLock);
    if (folders == nullptr)
    {
        folders::SampleFolders::Options options;
        // Each index change becomes a broadcast to this object's change listeners.
        options.onChange = [this] { sendChangeMessage(); };
        folders = std::make_unique<folders::SampleFolders> (folders::SampleFolders::defaultDataFolder(), &UserFolders::analyse, std::move (options));
    }
    return *folders;
}

bool UserFolders::isStarted() const
{
    std::lock_guard g (startLock);
    return folders != nullptr;
}

juce::int64 UserFolders::soundIdOf (const juce::String& id)
{
    if (! id.startsWithChar ('u'))
        return 0;
    const auto digits = id.substring (1);
    // Accepts only "u" followed by 1 to 15 digits with no leading zero, so each rowid has one
    // spelling and fits in int64: "u42" gives 42, while "u042", "u" and "u4x" give 0.
    if (digits.isEmpty() || digits.length() > 15 || ! digits.containsOnly ("0123456789") || digits.startsWithChar ('0'))
        return 0;
    return digits.getLargeIntValue();
}

juce::File UserFolders::fileOf (const juce::String& id)
{
    const auto rowid = soundIdOf (id);
    if (rowid == 0)
        return {};

    folders::SoundQuery q;
    q.soundId = rowid;
    q.limit = 1;
    auto& folders = get();
    const auto page = folders.query (q);
    if (page.rows.empty() || ! juce::File::isAbsolutePath (page.rows.front().path))
        return {};

    // A removed folder's rows may stay a moment until the scanner drops them.
    const auto listed = folders.progress().folders;
    const auto folderId = page.rows.front().folderId;
    if (std::none_of (listed.begin(), listed.end(), [folderId] (const folders::FolderStatus& f) { return f.id == folderId; }))
        return {};

    const juce::File file (page.rows.front().path);
    return file.existsAsFile() ? file : juce::File();
}

bool UserFolders::contains (const juce::File& resolvedFile)
{
    for (const auto& folder : get().progress().folders)
    {
        std::error_code error;
        const auto root = std::filesystem::weakly_canonical (folder.path.toStdString(), error);
        // A folder whose path cannot be canonicalised is skipped; the caller resolves the file, so
        // both sides are compared in the same form.
        if (! error && resolvedFile.isAChildOf (juce::File (juce::String (root.string()))))
            return true;
    }
    return false;
}

folders::AnalysisResult UserFolders::analyse (const juce::File& file, const std::function<bool()>& shouldStop)
{
    const auto found = analyseSound (file, {}, shouldStop);
    folders::AnalysisResult result;
    if (! found.ok())
    {
        result.error = found.error;
        return result;
    }

    result.kind = found.isLoop ? folders::SoundKind::loop : folders::SoundKind::oneShot;
    result.tempo = found.bpm;
    result.key = found.key.has_value() ? juce::String (found.key->name()) : juce::String();
    result.loudnessLufs = found.loudnessLufs;

    result.peaks.setSize (found.peaks.size());
    auto* bytes = static_cast<juce::uint8*> (result.peaks.getData());
    for (size_t i = 0; i < found.peaks.size(); ++i)
    {
        // Each point keeps the larger absolute value of its pair, scaled to a byte: (-0.5, 0.3)
        // gives 0.5 × 255 = 127.5, rounded to 128; (1.2, 0) gives 306, clamped to 255; NaN gives
        // 0.
        const auto level = std::max (std::abs (found.peaks[i].first), std::abs (found.peaks[i].second));
        bytes[i] = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (std::isfinite (level) ? level * 255.0f : 0.0f));
    }
    return result;
}
} // namespace tallowmere
