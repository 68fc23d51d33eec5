// The producer's own sample folders: the list with each folder's scan state, adding
// one through the system's folder chooser, removing and rescanning, pausing the
// scan, the folders' sounds for the page's list and the user's tempo and key
// corrections. Folders come only from the chooser and files only from the index:
// no path the page sends is ever opened.
#include "editor/PluginEditor.h"
#include "editor/UserFolders.h"
#include "editor/bridge/NativeFunctions.h"

#include <cmath>

using namespace tallowmere;
using namespace tallowmere::folders;

namespace
{
// Page caps for queryFolderSounds: at most 200 rows per page, and offsets up to ten million rows.
constexpr int maxPageSize = 200;
constexpr int maxOffset = 10000000;
constexpr int maxTextLength = 200;
// The longest accepted key text, used for both the key filter and a key correction.
constexpr int maxKeyLength = 8;

const char* stateName (FolderState state)
{
    switch (state)
    {
        case FolderState::waiting: return "waiting";
        case FolderState::scanning: return "scanning";
        case FolderState::ready: return "ready";
        case FolderState::missing: return "missing";
        case FolderState::cancelled: return "cancelled";
    }
    // Reached only for a value outside the listed enumerators, which is then reported as waiting.
    return "waiting";
}

/** A folder id argument: a whole positive number, else 0. */
juce::int64 idArg (const juce::Array<juce::var>& args, int index)
{
    const auto value = argAt (args, index);
    if (! isNumber (value))
        return 0;
    const auto number = static_cast<double> (value);
    const bool whole = std::isfinite (number) && std::abs (number - std::round (number)) < 1.0e-9;
    // 9.0e15 stays under 2^53, where doubles still hold every whole number exactly: 3.0 gives 3,
    // while 2.5, 0 and -1 give 0, so 0 always means no valid id.
    return whole && number >= 1 && number <= 9.0e15 ? (juce::int64) std::llround (number) : 0;
}

/** A string property, or "" when missing, not a string or longer than `maxLength`. */
juce::String stringProp (const juce::var& object, const char* name, int maxLength)
{
    const auto value = object.getProperty (name, {});
    // A value that is too long yields "" rather than a shortened string, so it reads the same as
    // an absent one.
    return value.isString() && value.toString().length() <= maxLength ? value.toString() : juce::String();
}

std::optional<double> optionalNumberProp (const juce::var& object, const char* name, double low, double high)
{
    const auto value = object.getProperty (name, {});
    if (! isNumber (value))
        return std::nullopt;
    const auto number = static_cast<double> (value);
    // Clamped rather than refused: with bounds 0..1000, a minBpm of 1500 becomes 1000; infinities
    // and NaN give no bound at all.
    return std::isfinite (number) ? std::optional<double> (juce::jlimit (low, high, number)) : std::nullopt;
}

SortBy sortOf (const juce::String& name)
{
    if (name == "bpm") return SortBy::tempo;
    if (name == "key") return SortBy::key;
    if (name == "duration") return SortBy::length;
    if (name == "modified") return SortBy::modified;
    if (name == "path") return SortBy::path;
    if (name == "loudness") return SortBy::loudness;
    // Empty or unknown sort names, and "name" itself, all sort by name.
    return SortBy::name;
}

juce::var soundRecord (const SoundRow& row, const juce::String& folderName)
{
    const juce::File file (row.path);
    // JUCE returns the whole string when there is no "/", so "a.wav" gives "a.wav" here and is
    // blanked below, "Drums/a.wav" gives "Drums", and "Drums/Kicks/a.wav" gives "Drums/Kicks".
    const auto folder = row.relativePath.upToLastOccurrenceOf ("/", false, false);
    // These stay void when the row has no value, so the page receives null instead of 0 or an
    // empty string.
    juce::var tempo, key, loudness;
    if (row.tempo.has_value())
        tempo = *row.tempo;
    if (row.key.isNotEmpty())
        key = row.key;
    if (row.loudnessLufs.has_value())
        loudness = *row.loudnessLufs;

    // The id uses the "u<rowid>" form that UserFolders::soundIdOf reads back; the name drops only
    // the last extension, so "kick.01.wav" shows as "kick.01".
    return makeObject ({ { "id", "u" + juce::String (row.id) },
                         { "folderId", row.folderId },
                         { "packName", folderName },
                         { "name", row.name.containsChar ('.') ? row.name.upToLastOccurrenceOf (".", false, false) : row.name },
                         { "fileName", file.getFileName() },
                         { "format", file.getFileExtension().trimCharactersAtStart (".").toLowerCase() },
                         { "path", row.path },
                         { "folder", folder.contains ("/") || row.relativePath.contains ("/") ? folder : juce::String() },
                         { "peaks", juce::Base64::toBase64 (row.peaks.getData(), row.peaks.getSize()) },
                         { "loop", row.kind == SoundKind::loop },
                         { "type", row.kind == SoundKind::loop ? "loop" : row.kind == SoundKind::oneShot ? "oneshot" : "" },
                         { "bpm", tempo },
                         { "key", key },
                         { "bpmCorrected", row.tempoCorrected },
                         { "keyCorrected", row.keyCorrected },
                         { "duration", row.lengthSeconds },
                         { "sampleRate", row.sampleRate },
                         { "channels", row.channels },
                         { "size", row.size },
                         { "modified", row.modifiedMs },
                         { "loudness", loudness },
                         { "error", row.error } });
}
} // namespace

// This goes through get(), so the first call opens the index and starts the scan.
juce::var TallowmereEditor::foldersState()
{
    const auto progress = userFolders->get().progress();
    juce::Array<juce::var> list;
    for (const auto& folder : progress.folders)
        list.add (makeObject ({ { "id", folder.id },
                                { "path", folder.path },
                                { "name", juce::File (folder.path).getFileName() },
                                { "state", stateName (folder.state) },
                                { "sounds", folder.sounds },
                                { "problems", folder.problems } }));

    return makeObject ({ { "ready", progress.indexReady },
                         { "busy", progress.busy },
                         { "paused", progress.paused },
                         { "currentFolder", progress.currentFolder },
                         { "filesSeen", progress.filesSeen },
                         { "filesToAnalyse", progress.filesToAnalyse },
                         { "filesAnalysed", progress.filesAnalysed },
                         { "note", progress.note },
                         { "changes", (juce::int64) progress.indexChanges },
                         { "folders", list } });
}

void TallowmereEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // foldersState would start the index through get(); this check keeps a change message from
    // doing so before the page has asked for the folders.
    if (userFolders->isStarted())
        sendEvent ("foldersChanged", foldersState());
}

void TallowmereEditor::getFolders (const Args&, Completion completion)
{
    completion (foldersState());
}

// The chooser is held in folderChooser so that it lives while its dialog is open; the completion
// runs in finish, either once the user picks or cancels, or at once when a test picker is set.
void TallowmereEditor::addFolder (const Args&, Completion completion)
{
    const auto finish = [safeThis = juce::Component::SafePointer<TallowmereEditor> (this),
                         completion = std::move (completion)] (const juce::File& chosen)
    {
        // The window may have closed while the dialog was open.
        if (safeThis == nullptr)
            return;
        // An empty result means the dialog was cancelled, which is answered separately from a
        // failed add.
        if (chosen == juce::File())
            return completion (makeObject ({ { "ok", false }, { "cancelled", true } }));

        juce::String error;
        // An id of 0 marks a failed add, and the error text explains it; the reply carries the
        // fresh folders state either way.
        const auto id = safeThis->userFolders->get().addFolder (chosen, error);
        completion (makeObject ({ { "ok", id != 0 }, { "id", id }, { "error", error }, { "state", safeThis->foldersState() } }));
    };

    if (folderPickerForTests != nullptr)
        return finish (folderPickerForTests());

    folderChooser = std::make_unique<juce::FileChooser> ("Add a folder of your own sounds",
                                                         juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                         juce::String(), true);
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    folderChooser->launchAsync (chooserFlags, [finish] (const juce::FileChooser& chooser) { finish (chooser.getResult()); });
}

void TallowmereEditor::removeFolder (const Args& args, Completion completion)
{
    const auto id = idArg (args, 0);
    // An invalid id answers false without calling get(), so it never starts the index.
    completion (id != 0 && userFolders->get().removeFolder (id));
}

void TallowmereEditor::rescanFolder (const Args& args, Completion completion)
{
    // No argument (or 0) rescans every folder.
    const auto value = argAt (args, 0);
    const auto id = idArg (args, 0);
    // Example: no argument gives every and id 0, so rescan (0) runs; [7] answers false when folder
    // 7 is not listed; ["x"] answers false.
    const bool every = value.isVoid() || value.isUndefined() || (value.isInt() && (int) value == 0);
    if (! every && id == 0)
        return completion (false);

    auto& folders = userFolders->get();
    if (id != 0)
    {
        const auto listed = folders.progress().folders;
        if (std::none_of (listed.begin(), listed.end(), [id] (const FolderStatus& f) { return f.id == id; }))
            return completion (false);
    }
    folders.rescan (id);
    completion (true);
}

void TallowmereEditor::setFoldersPaused (const Args& args, Completion completion)
{
    const auto value = argAt (args, 0);
    // Only a real boolean is accepted: 1 or "true" answers false and leaves the scan as it is.
    if (! value.isBool())
        return completion (false);

    auto& folders = userFolders->get();
    if ((bool) value)
        folders.pause();
    else
        folders.resume();
    completion (true);
}

void TallowmereEditor::queryFolderSounds (const Args& args, Completion completion)
{
    const auto object = argAt (args, 0);
    // A malformed request gets an empty page rather than false, so the page's list code always
    // receives total and sounds.
    if (! object.isObject() || object.isArray())
        return completion (makeObject ({ { "total", 0 }, { "sounds", juce::Array<juce::var>() } }));

    SoundQuery q;
    q.folderId = (juce::int64) numberProp (object, "folder", 0.0, 9.0e15);
    const auto type = stringProp (object, "type", 16);
    // Any other type, or none at all, leaves the kind unknown.
    q.kind = type == "loop" ? SoundKind::loop : type == "oneshot" ? SoundKind::oneShot : SoundKind::unknown;
    q.key = stringProp (object, "key", maxKeyLength);
    q.minTempo = optionalNumberProp (object, "minBpm", 0.0, 1000.0);
    q.maxTempo = optionalNumberProp (object, "maxBpm", 0.0, 1000.0);
    q.text = stringProp (object, "text", maxTextLength);
    q.sort = sortOf (stringProp (object, "sort", 16));
    q.descending = boolProp (object, "descending");
    q.offset = (int) numberProp (object, "offset", 0.0, maxOffset);
    // A numeric limit is read by numberProp with bounds 1 and maxPageSize; an absent or
    // non-numeric one means 50.
    q.limit = isNumber (object.getProperty ("limit", {})) ? (int) numberProp (object, "limit", 1.0, maxPageSize) : 50;
    q.problems = boolProp (object, "problems");
    // Peaks are always requested, because soundRecord encodes them into every record.
    q.withPeaks = true;

    auto& folders = userFolders->get();
    std::map<juce::int64, juce::String> names;
    for (const auto& folder : folders.progress().folders)
        names[folder.id] = juce::File (folder.path).getFileName();

    const auto page = folders.query (q);
    juce::Array<juce::var> sounds;
    // operator[] on a row whose folder has left the list inserts an empty name, so that row's
    // packName is "".
    for (const auto& row : page.rows)
        sounds.add (soundRecord (row, names[row.folderId]));

    completion (makeObject ({ { "total", page.total }, { "sounds", sounds } }));
}

void TallowmereEditor::setSoundCorrection (const Args& args, Completion completion)
{
    // A non-string first argument becomes "", which soundIdOf turns into 0, so the call answers
    // false.
    const auto id = UserFolders::soundIdOf (argAt (args, 0).isString() ? argAt (args, 0).toString() : juce::String());
    const auto object = argAt (args, 1);
    if (id == 0 || ! object.isObject() || object.isArray())
        return completion (false);

    // Both are set at once: a value is the correction, null (or absent) clears it.
    std::optional<double> tempo;
    std::optional<juce::String> key;
    // Example: {"bpm": 120} sets the tempo to 120 and, with key absent, clears the key; {"bpm":
    // "120"} or {"bpm": 10} answers false.
    const auto bpm = object.getProperty ("bpm", juce::var::undefined());
    if (isNumber (bpm))
    {
        const auto value = (double) bpm;
        if (! std::isfinite (value) || value < 20.0 || value > 400.0)
            return completion (false);
        tempo = value;
    }
    else if (! bpm.isVoid() && ! bpm.isUndefined())
        return completion (false);

    const auto keyValue = object.getProperty ("key", juce::var::undefined());
    if (keyValue.isString())
    {
        const auto text = keyValue.toString();
        // Empty text is refused, so clearing takes null or an absent key; "F#m" and "Bb" pass,
        // while "Hm" and "c" do not.
        if (text.isEmpty() || text.length() > maxKeyLength || ! text.containsOnly ("ABCDEFG#bm"))
            return completion (false);
        key = text;
    }
    else if (! keyValue.isVoid() && ! keyValue.isUndefined())
        return completion (false);

    // Both values are handed over in one call, with the cleared ones as empty optionals.
    completion (userFolders->get().setCorrection (id, tempo, key));
}
