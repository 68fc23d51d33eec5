/*
 * Builds a reproducible fake download library for the store tests and writes it out in the store's
 * own list format. makeDownloadedLibrary draws pack names, catalog folders, sound kinds and ids
 * from one seeded juce::Random, and returns entries sorted by id. downloadListText turns such a
 * library into the multi-line JSON text of a download list. writeDownloadedLibrary writes that
 * text to the list file and can also create an empty file for each entry, so a library must be
 * generated before either of the other two is called.
 */
#include "LibraryFixture.h"

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace storetest
{
namespace
{
// Some words are beyond ASCII ("Café", "Süd", "Tokyo 東京"), so the pack folders and file names test
// UTF-8 paths; pick reads every entry with fromUTF8.
const char* const packWords[] = { "Dusty", "Keys", "Neon", "Tape", "Midnight", "Garage", "Lo-Fi", "Brass", "Analog",
                                  "Soul", "Trap", "House", "Vinyl", "Dub", "Chord", "Velvet", "Granular", "Café",
                                  "Nordic", "Süd", "Tokyo 東京", "Orbit", "Rust", "Cinema" };
const char* const kinds[] = { "Kick", "Snare", "Hat", "Clap", "Perc", "Bass", "Keys", "Pad", "Lead", "Vox", "FX", "Fill",
                              "Top Loop", "Chord Stab", "Riser" };
const char* const folders[] = { "Drums", "Drums/One Shots", "Drums/Loops", "Bass", "Melodic/Loops", "Melodic/One Shots",
                                "FX", "Vocals/Phrases", "MIDI", "Stems/Full Mix" };
const char* const keys[] = { "Am", "C", "F#m", "Eb", "Gm", "D", "Bbm", "E" };

// n must be the length of list; each call site passes std::size of the array, so nextInt (n) stays
// in range.
juce::String pick (juce::Random& r, const char* const* list, int n) { return juce::String::fromUTF8 (list[r.nextInt (n)]); }

juce::String escaped (const juce::String& s)
{
    // Backslashes are doubled first and quotes escaped second; the other order would double the
    // backslash just added before each quote, turning a"b into a\\"b instead of a\"b.
    return s.replace ("\\", "\\\\").replace ("\"", "\\\"");
}
} // namespace

DownloadedLibrary makeDownloadedLibrary (int count, const juce::File& libraryFolder, juce::int64 seed)
{
    // Every draw below comes from this one generator in a fixed order, so the same count and seed
    // give the same library.
    juce::Random r (seed);
    DownloadedLibrary library { libraryFolder, {} };
    std::set<juce::String> usedIds;
    std::set<juce::String> usedPaths;

    // Packs of 20 to 200 sounds, as a catalog's packs are.
    const int packCount = std::max (1, count / 80);
    // For example, 1000 sounds give 1000 / 80 = 12 packs; fewer than 160 sounds give one or two
    // packs, and the max keeps at least one so packs[...] below is never empty.
    juce::StringArray packs;
    for (int p = 0; p < packCount; ++p)
        packs.add (pick (r, packWords, (int) std::size (packWords)) + " " + pick (r, packWords, (int) std::size (packWords))
                   + " Vol " + juce::String (1 + r.nextInt (9)));

    while ((int) library.entries.size() < count)
    {
        // About one sound in ten is MIDI: it gets an "m" id, the "MIDI" folder and a ".mid"
        // extension.
        const bool midi = r.nextInt (10) == 0;
        juce::String id;
        do
            id = (midi ? "m" : "") + juce::String ((juce::int64) (1 + (juce::uint64) r.nextInt64() % 99999999ull));
        while (! usedIds.insert (id).second);

        const auto pack = packs[r.nextInt (packs.size())];
        const auto folder = midi ? juce::String ("MIDI") : pick (r, folders, (int) std::size (folders));
        const auto kind = pick (r, kinds, (int) std::size (kinds));
        // The prefix is the pack's first word cut to four upper-case letters: pack "Midnight Keys
        // Vol 3" with kind "Kick" gives "MIDN_Kick", then maybe "_120_Am", then "_07.wav".
        auto name = pack.upToFirstOccurrenceOf (" ", false, false).substring (0, 4).toUpperCase() + "_" + kind;
        if (r.nextBool())
            name << "_" << juce::String (70 + r.nextInt (110)) << "_" << pick (r, keys, (int) std::size (keys));
        // The take number runs from 01 to 40, padded to two digits; about one in four audio files
        // is ".flac", the rest ".wav".
        name << "_" << juce::String (1 + r.nextInt (40)).paddedLeft ('0', 2) << (midi ? ".mid" : (r.nextInt (4) == 0 ? ".flac" : ".wav"));

        // usedPaths holds full path names, so one name in two packs or folders is no clash; a
        // clash turns "MIDN_Kick_07.wav" into "MIDN_Kick_07(2).wav", then "(3)" and so on.
        auto file = libraryFolder.getChildFile (pack).getChildFile (folder).getChildFile (name);
        // Two sounds with one name: the later one gets the store's numbered alternative.
        for (int n = 2; ! usedPaths.insert (file.getFullPathName()).second; ++n)
            file = libraryFolder.getChildFile (pack).getChildFile (folder).getChildFile (
                name.upToLastOccurrenceOf (".", false, false) + "(" + juce::String (n) + ")" + name.fromLastOccurrenceOf (".", true, false));

        library.entries.emplace_back (id, file);
    }

    // Entries are sorted by id with String::compare, not kept in draw order, so "m..." ids come
    // after the purely numeric ones.
    std::sort (library.entries.begin(), library.entries.end(), [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });
    return library;
}

juce::String downloadListText (const DownloadedLibrary& library)
{
    // The layout of juce::JSON::toString (multi-line) that the store writes.
    juce::MemoryOutputStream out;
    // CRLF line ends and two-space indents match the multi-line output the list is compared
    // against.
    out << "{\r\n  \"version\": 1,\r\n  \"files\": {\r\n";
    for (size_t i = 0; i < library.entries.size(); ++i)
        out << "    \"" << escaped (library.entries[i].first) << "\": \"" << escaped (library.entries[i].second.getFullPathName())
            << (i + 1 < library.entries.size() ? "\",\r\n" : "\"\r\n");
    out << "  }\r\n}";
    return out.toString();
}

bool writeDownloadedLibrary (const DownloadedLibrary& library, const juce::File& listFile, bool createFiles)
{
    // Nothing is created on disk unless both the parent folder and the list file are written.
    if (! listFile.getParentDirectory().createDirectory().wasOk() || ! listFile.replaceWithText (downloadListText (library)))
        return false;

    if (createFiles)
    {
        juce::File lastFolder;
        for (const auto& [id, file] : library.entries)
        {
            // lastFolder only saves repeated createDirectory calls for runs of entries in one
            // folder; entries sorted by id change folder often, and each change creates the new
            // one.
            if (file.getParentDirectory() != lastFolder)
            {
                lastFolder = file.getParentDirectory();
                lastFolder.createDirectory();
            }
            // O_CREAT without O_TRUNC makes an empty file or leaves an existing one as it is; the
            // first open that fails returns false, leaving the files made so far in place.
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            ::close (fd);
        }
    }
    return true;
}
} // namespace storetest
