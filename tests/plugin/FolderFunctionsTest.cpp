// The producer's own sample folders through the native functions: a real folder in
// a temporary home, real files, the real scanner and the real sound analysis.
#include "tests/support/DrumHit.h"
#include "BridgeTestSupport.h"

#include "editor/bridge/NativeFunctions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>

using bridgetest::Bridge;

namespace
{
constexpr double rate = 44100.0;

// Writes a 24-bit WAV at the fixed rate and creates the parent folder first, so a path such as
// "Drums/Kick.wav" works. Once the writer is created it takes ownership of the stream, so the
// unique_ptr lets go of the stream only after that. If creation fails, the stream is still freed.
// An ASSERT here returns only from this function, not from the test.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    ASSERT_NE (out, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    out.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Supplies the fixed rate, so callers give only the position, the gain and the noise generator.
void addHit (juce::AudioBuffer<float>& b, int at, float gain, std::mt19937& noise)
{
    testsupport::addDrumHit (b, rate, at, gain, noise);
}

/** Two bars at 124 BPM: a loop. */
void writeGroove (const juce::File& file)
{
    // One beat is 60/124 ≈ 0.4839 s. Eight beats (two bars of four) come to about 3.871 s, or 170
    // 710 samples at 44.1 kHz.
    const double beat = 60.0 / 124.0;
    // A fixed seed makes the noise, and so what the analysis finds, the same on every run.
    std::mt19937 noise (2);
    juce::AudioBuffer<float> groove (2, (int) std::lround (8 * beat * rate));
    groove.clear();
    // Sixteen hits half a beat apart fill the two bars: loud 0.8 hits on the beats and soft 0.25
    // hits between them.
    for (int i = 0; i < 16; ++i)
        addHit (groove, (int) std::lround (i * beat / 2 * rate), i % 2 == 0 ? 0.8f : 0.25f, noise);
    writeWav (file, groove);
}

/** One hit: a one-shot. */
void writeKick (const juce::File& file)
{
    std::mt19937 noise (1);
    // A mono buffer 1.5 s long with one hit at sample 0. The fixed seed makes it repeat exactly.
    juce::AudioBuffer<float> hit (1, (int) (1.5 * rate));
    hit.clear();
    addHit (hit, 0, 0.9f, noise);
    writeWav (file, hit);
}

/** A folder of sounds: a loop, a one-shot in a subfolder, a file that does not
    decode and a text file that is no sound at all. */
juce::File makeSampleFolder (const juce::File& home)
{
    // The tests count two sounds from this folder and one problem (broken.wav); notes.txt counts
    // as neither.
    const auto folder = home.getChildFile ("My Samples");
    writeGroove (folder.getChildFile ("groove_124bpm.wav"));
    writeKick (folder.getChildFile ("Drums/Kick.wav"));
    folder.getChildFile ("broken.wav").replaceWithText ("RIFF but not really a wave file at all");
    folder.getChildFile ("notes.txt").replaceWithText ("not a sound");
    return folder;
}

juce::var folderState (Bridge& b) { return b.call ("getFolders"); }

/** Waits until every listed folder is scanned and holds `sounds` sounds in all. */
bool waitUntilScanned (Bridge& b, int sounds)
{
    // Sums the sounds over all listed folders. Any folder not yet "ready" keeps the wait going,
    // and the scan must also be idle with exactly the expected total. With no folders listed the
    // total is 0, so only a count of 0 can match. The 60000 passed to pumpUntil bounds the wait.
    return storetest::pumpUntil ([&]
    {
        const auto state = folderState (b);
        int total = 0;
        for (const auto& f : *state["folders"].getArray())
        {
            if (f["state"].toString() != "ready")
                return false;
            total += (int) f["sounds"];
        }
        return ! (bool) state["busy"] && total == sounds;
    }, 60000);
}

using Props = std::vector<std::pair<const char*, juce::var>>;

juce::var objectOf (const Props& props)
{
    // The var takes the reference-counted object. A name given twice keeps its last value, because
    // setProperty overwrites.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : props)
        object->setProperty (name, value);
    return juce::var (object);
}

juce::var query (Bridge& b, const Props& filters)
{
    // The filters go as a single object argument. Empty Props sends an empty object, which the
    // cases below treat as no filter at all.
    return b.call ("queryFolderSounds", { objectOf (filters) });
}

juce::StringArray namesOf (const juce::var& page)
{
    juce::StringArray names;
    for (const auto& s : *page["sounds"].getArray())
        names.add (s["name"].toString());
    return names;
}

juce::var soundNamed (Bridge& b, const juce::String& name)
{
    // Searches only the page that an unfiltered query returns. A name not found there gives a void
    // var, so callers check isObject.
    const auto page = query (b, {});
    for (const auto& s : *page["sounds"].getArray())
        if (s["name"].toString() == name)
            return s;
    return {};
}

juce::var addThroughPicker (Bridge& b, const juce::File& folder)
{
    // The picker returns the given folder instead of opening a dialog. An empty File acts as a
    // cancelled chooser, as the first test shows.
    b.editor->setFolderPickerForTests ([folder] { return folder; });
    return b.call ("addFolder");
}
} // namespace

TEST (FolderFunctions, AFolderAddedThroughTheChooserIsScannedAnalysedAndQueried)
{
    Bridge b;
    const auto folder = makeSampleFolder (b.home.home());

    // Cancelling the chooser adds nothing.
    const auto cancelled = addThroughPicker (b, juce::File());
    EXPECT_EQ (cancelled["cancelled"], juce::var (true));
    EXPECT_EQ (folderState (b)["folders"].size(), 0);

    const auto added = addThroughPicker (b, folder);
    ASSERT_EQ (added["ok"], juce::var (true)) << added["error"].toString();
    // The new folder's id is a positive number. Later, folderId + 1 serves as an id that no listed
    // folder has.
    const auto folderId = (juce::int64) added["id"];
    EXPECT_GT (folderId, 0);

    // The same folder, or one inside it, is refused with a reason.
    for (const auto& again : { folder, folder.getChildFile ("Drums") })
    {
        const auto refused = addThroughPicker (b, again);
        EXPECT_EQ (refused["ok"], juce::var (false)) << again.getFullPathName();
        EXPECT_TRUE (refused["error"].toString().isNotEmpty());
    }

    // Two sounds are expected, the groove and the kick; broken.wav counts as a problem instead,
    // and notes.txt as neither.
    ASSERT_TRUE (waitUntilScanned (b, 2)) << juce::JSON::toString (folderState (b));
    const auto state = folderState (b);
    ASSERT_EQ (state["folders"].size(), 1);
    EXPECT_EQ (state["folders"][0]["path"].toString(), folder.getFullPathName());
    EXPECT_EQ (state["folders"][0]["name"].toString(), "My Samples");
    EXPECT_EQ ((int) state["folders"][0]["problems"], 1); // broken.wav
    // The event can come after the scan has finished, so events are pumped for a while before the
    // check.
    storetest::pumpUntil ([&] { return ! b.eventsNamed ("foldersChanged").empty(); }, 5000);
    EXPECT_FALSE (b.eventsNamed ("foldersChanged").empty());

    // The records, with what the analysis found.
    const auto groove = soundNamed (b, "groove_124bpm");
    ASSERT_TRUE (groove.isObject()) << juce::JSON::toString (query (b, {}));
    // Sound ids carry a "u" prefix; the second test shows that "u", "u01" and unknown ids do not
    // play.
    EXPECT_TRUE (groove["id"].toString().startsWith ("u"));
    EXPECT_EQ (groove["type"].toString(), "loop");
    EXPECT_EQ (groove["loop"], juce::var (true));
    // A 1 % tolerance, that is 124 ± 1.24 BPM.
    EXPECT_NEAR ((double) groove["bpm"], 124.0, 1.24);
    // Eight beats at 124 BPM is about 3.871 s, the length that writeGroove wrote.
    EXPECT_NEAR ((double) groove["duration"], 8 * 60.0 / 124.0, 0.01);
    EXPECT_EQ (groove["path"].toString(), folder.getChildFile ("groove_124bpm.wav").getFullPathName());
    EXPECT_EQ (groove["format"].toString(), "wav");
    EXPECT_EQ (groove["packName"].toString(), "My Samples");
    juce::MemoryOutputStream peaks;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (peaks, groove["peaks"].toString()));
    // The decoded peak summary is exactly 512 bytes.
    ASSERT_EQ (peaks.getDataSize(), 512u);
    const auto* bytes = static_cast<const juce::uint8*> (peaks.getData());
    EXPECT_GT (*std::max_element (bytes, bytes + 512), 100); // hits at 0.8 reach well up
    const auto kick = soundNamed (b, "Kick");
    ASSERT_TRUE (kick.isObject());
    EXPECT_EQ (kick["type"].toString(), "oneshot");
    EXPECT_TRUE (kick["bpm"].isVoid());
    // The folder field holds the subfolder inside the listed folder, not the listed folder's own
    // name.
    EXPECT_EQ (kick["folder"].toString(), "Drums");

    // Filters, sort and paging.
    const struct
    {
        // Each case pairs filters with the names expected, in order, and the total number of
        // matches.
        Props filters;
        juce::StringArray names;
        int total;
    } cases[] = {
        { {}, { "groove_124bpm", "Kick" }, 2 },
        { { { "folder", folderId } }, { "groove_124bpm", "Kick" }, 2 },
        { { { "folder", folderId + 1 } }, {}, 0 },
        { { { "type", "loop" } }, { "groove_124bpm" }, 1 },
        { { { "type", "oneshot" } }, { "Kick" }, 1 },
        { { { "text", "drums kick" } }, { "Kick" }, 1 }, // every word, in the name or the path
        { { { "text", "nothing" } }, {}, 0 },
        { { { "minBpm", 120 }, { "maxBpm", 130 } }, { "groove_124bpm" }, 1 },
        { { { "minBpm", 130 } }, {}, 0 },
        { { { "sort", "duration" }, { "descending", true } }, { "groove_124bpm", "Kick" }, 2 },
        { { { "sort", "duration" } }, { "Kick", "groove_124bpm" }, 2 },
        { { { "limit", 1 }, { "offset", 1 } }, { "Kick" }, 2 },
        { { { "problems", true } }, { "broken" }, 1 },
    };
    // The paging case shows that total counts every match, not just the page: limit 1 with offset
    // 1 skips the groove, returns the kick and still reports 2. Only the groove has a tempo, so a
    // BPM range never includes the kick, and minBpm 130 leaves nothing, since the groove is at
    // 124. With problems set, the query lists the file that did not decode, named without its
    // extension.
    for (const auto& c : cases)
    {
        const auto page = query (b, c.filters);
        EXPECT_EQ (namesOf (page), c.names) << juce::JSON::toString (objectOf (c.filters), true);
        EXPECT_EQ ((int) page["total"], c.total) << juce::JSON::toString (objectOf (c.filters), true);
    }
    // A bare string in place of a filter object gives no matches.
    EXPECT_EQ ((int) b.call ("queryFolderSounds", { "text" })["total"], 0);

    // A correction of tempo and key is what the list shows, filters and sorts by.
    const auto kickId = kick["id"].toString();
    // A correction takes the sound id and an object; here it sets bpm 90 and key F#m.
    ASSERT_TRUE ((bool) b.call ("setSoundCorrection", { kickId, objectOf (Props { { "bpm", 90 }, { "key", "F#m" } }) }));
    const auto corrected = soundNamed (b, "Kick");
    EXPECT_EQ ((double) corrected["bpm"], 90.0);
    EXPECT_EQ (corrected["key"].toString(), "F#m");
    EXPECT_EQ (corrected["bpmCorrected"], juce::var (true));
    EXPECT_EQ (namesOf (query (b, { { "key", "F#m" } })), juce::StringArray ("Kick"));
    // Sorting by bpm now puts the kick, at 90, before the groove at about 124.
    EXPECT_EQ (namesOf (query (b, { { "sort", "bpm" } })), juce::StringArray ("Kick", "groove_124bpm"));
    // Every entry here is refused: "u0" and "7" as ids, "u999999" because it names no sound, 1000
    // as a tempo, "90" because it is a string, H#m and the empty string as keys, and a plain
    // string in place of the correction object.
    const std::vector<std::vector<juce::var>> badCorrections {
        { "u0", objectOf (Props { { "bpm", 90 } }) },
        { "7", objectOf (Props { { "bpm", 90 } }) },
        { "u999999", objectOf (Props { { "bpm", 90 } }) },
        { kickId, objectOf (Props { { "bpm", 1000 } }) },
        { kickId, objectOf (Props { { "bpm", "90" } }) },
        { kickId, objectOf (Props { { "key", "H#m" } }) },
        { kickId, objectOf (Props { { "key", "" } }) },
        { kickId, "90" },
    };
    for (const auto& args : badCorrections)
        EXPECT_FALSE ((bool) b.call ("setSoundCorrection", args)) << args[0].toString() << " " << juce::JSON::toString (args[1], true);
    // The refused corrections left the earlier key in place.
    EXPECT_EQ (soundNamed (b, "Kick")["key"].toString(), "F#m");
    // Null clears it: the analysis shows again.
    ASSERT_TRUE ((bool) b.call ("setSoundCorrection", { kickId, objectOf (Props { { "bpm", juce::var() }, { "key", juce::var() } }) }));
    // With the correction cleared, the kick is a one-shot with no tempo again.
    EXPECT_TRUE (soundNamed (b, "Kick")["bpm"].isVoid());
    EXPECT_EQ (soundNamed (b, "Kick")["bpmCorrected"], juce::var (false));

    // Pause, rescan and removal take only listed folders and proper values.
    EXPECT_FALSE ((bool) b.call ("setFoldersPaused", { "yes" }));
    EXPECT_TRUE ((bool) b.call ("setFoldersPaused", { true }));
    EXPECT_EQ (folderState (b)["paused"], juce::var (true));
    EXPECT_TRUE ((bool) b.call ("setFoldersPaused", { false }));
    EXPECT_EQ (folderState (b)["paused"], juce::var (false));
    // An unknown id, a negative id, a fractional id and a string id are all refused by both calls.
    for (const auto& bad : { juce::var (folderId + 1), juce::var (-1), juce::var (1.5), juce::var ("1") })
    {
        EXPECT_FALSE ((bool) b.call ("rescanFolder", { bad })) << bad.toString();
        EXPECT_FALSE ((bool) b.call ("removeFolder", { bad })) << bad.toString();
    }

    // A file added to the folder appears after a rescan.
    writeKick (folder.getChildFile ("Drums/Snare.wav"));
    EXPECT_TRUE ((bool) b.call ("rescanFolder", { folderId }));
    EXPECT_TRUE (waitUntilScanned (b, 3));

    EXPECT_TRUE ((bool) b.call ("removeFolder", { folderId }));
    EXPECT_EQ (folderState (b)["folders"].size(), 0);
    // The sounds leave the index after the call returns, so the query is pumped until it comes
    // back empty.
    EXPECT_TRUE (storetest::pumpUntil ([&] { return (int) query (b, {})["total"] == 0; }, 10000)); // dropped from the index
    EXPECT_TRUE (folder.getChildFile ("broken.wav").existsAsFile()); // nothing inside is touched
}

TEST (FolderFunctions, TheirSoundsPlayFromTheIndexedFileAndDragFromTheFolder)
{
    Bridge b;
    const auto folder = makeSampleFolder (b.home.home());
    // A real sound outside every listed folder, used for the drag refusal.
    const auto outside = b.home.home().getChildFile ("Elsewhere/other.wav");
    writeKick (outside);

    ASSERT_EQ (addThroughPicker (b, folder)["ok"], juce::var (true));
    ASSERT_TRUE (waitUntilScanned (b, 2));
    const auto groove = soundNamed (b, "groove_124bpm");
    const auto id = groove["id"].toString();
    const auto path = groove["path"].toString();

    // A folder sound plays by its "u" id, and the processor records that id as its current
    // preview.
    EXPECT_EQ (b.call ("play", { id }).toString(), "playing");
    EXPECT_EQ (b.processor.getCurrentPreviewId(), id);
    EXPECT_EQ (b.call ("seek", { id, 0.5 }).toString(), "playing");
    // A well-formed id that is unknown gives "missing"; a leading zero or no digits at all gives
    // "error".
    EXPECT_EQ (b.call ("play", { "u999999" }).toString(), "missing");
    EXPECT_EQ (b.call ("play", { "u01" }).toString(), "error");
    EXPECT_EQ (b.call ("play", { "u" }).toString(), "error");

    // The file itself is dragged and shown; files outside the folders are not.
    EXPECT_TRUE ((bool) b.call ("dragFile", { path }));
    ASSERT_EQ (b.drags.size(), 1u);
    EXPECT_EQ (b.drags[0], juce::StringArray (path));
    EXPECT_TRUE ((bool) b.call ("revealFile", { path }));
    EXPECT_FALSE ((bool) b.call ("dragFile", { outside.getFullPathName() }));
    // A path using ".." that leads outside the folder is refused, just like the plain outside
    // path.
    EXPECT_FALSE ((bool) b.call ("dragFile", { folder.getFullPathName() + "/../Elsewhere/other.wav" }));

    // A file deleted from the folder no longer plays; a removed folder's files
    // neither play nor drag.
    EXPECT_TRUE (folder.getChildFile ("groove_124bpm.wav").moveFileTo (b.home.home().getChildFile ("kept.wav")));
    EXPECT_EQ (b.call ("play", { id }).toString(), "missing");
    const auto kick = soundNamed (b, "Kick");
    ASSERT_TRUE ((bool) b.call ("removeFolder", { folderState (b)["folders"][0]["id"] }));
    // After the folder is removed, the kick neither plays nor drags, even though its file is still
    // on disk.
    EXPECT_EQ (b.call ("play", { kick["id"] }).toString(), "missing");
    EXPECT_FALSE ((bool) b.call ("dragFile", { kick["path"] }));
    // The refused drags added nothing to the list.
    EXPECT_EQ (b.drags.size(), 1u);
}
