/*
 * Tests the sound index: opening it on an SQLite file, writing sound records, and reading them
 * back through filtered, sorted and paged queries. Each test opens an index in a temporary folder
 * with SoundIndex::open, which reports what it had to do in its note string. Records come from the
 * local sound helper and go in through write; query results are compared by name order and by
 * total. Other tests check that a user's tempo and key correction outlives a fresh analysis, that
 * a damaged file is moved aside and replaced with a working index, that moves and removals match
 * whole folders only, and the UTF-8 check behind display paths.
 */
#include "FolderTestSupport.h"

#include <sqlite3.h>

using namespace tallowmere::folders;
using namespace tallowmere::folders::test;

namespace
{
// Builds a stereo 44100 Hz record under "/samples/<folder>/" with a fixed stamp. The name is the
// text after the last slash, so "Drums/Kick Deep.wav" gives "Kick Deep.wav"; with no slash, rfind
// gives npos, npos + 1 wraps to 0, and the name is the whole string.
SoundRecord sound (juce::int64 folder, const std::string& rel, SoundKind kind, std::optional<double> tempo, juce::String key,
                   double length = 1.0)
{
    SoundRecord r;
    r.folderId = folder;
    r.path = "/samples/" + std::to_string (folder) + "/" + rel;
    r.relativePath = rel;
    r.name = rel.substr (rel.rfind ('/') + 1);
    r.stamp = { 100, 5 };
    r.lengthSeconds = length;
    r.channels = 2;
    r.sampleRate = 44100;
    r.analysis.kind = kind;
    r.analysis.tempo = tempo;
    r.analysis.key = key;
    return r;
}

// Keeps the rows in the order the query returned them, so a case checks the sort as well as the
// membership.
std::vector<juce::String> names (const SoundPage& p)
{
    std::vector<juce::String> n;
    for (const auto& r : p.rows)
        n.push_back (r.name);
    return n;
}

/** Fills a valid index with `rows` rows, then closes it. */
void fillIndex (const juce::File& file, int rows)
{
    juce::String note;
    // The index lives only in this function, so the file is closed again by the time the caller
    // starts damaging it.
    auto index = SoundIndex::open (file, note);
    ASSERT_NE (index, nullptr);
    std::vector<SoundRecord> records;
    // All rows are one-shots in folder 1; 2000 of them push the file well past the first few
    // pages.
    for (int i = 0; i < rows; ++i)
        records.push_back (sound (1, "Kick " + std::to_string (i) + ".wav", SoundKind::oneShot, {}, {}));
    index->write (records);
}
} // namespace

TEST (SoundIndex, AnswersFiltersSortsAndPages)
{
    TempDir t;
    juce::String note;
    auto index = SoundIndex::open (t / "index.sqlite", note);
    ASSERT_NE (index, nullptr) << note;
    EXPECT_TRUE (note.isEmpty());
    // Six sounds in folder 1 and one in folder 2; the distinct lengths give the length sort a
    // fixed order (0.4 before 0.5).
    index->write ({
        sound (1, "Drums/Kick Deep.wav", SoundKind::oneShot, {}, {}, 0.5),
        sound (1, "Drums/kick_hard.wav", SoundKind::oneShot, {}, {}, 0.4),
        sound (1, "Loops/Funk 90.wav", SoundKind::loop, 90.0, "Am", 8.0),
        sound (1, "Loops/House 124.wav", SoundKind::loop, 124.0, "F#m", 4.0),
        sound (1, "Loops/Techno 130.wav", SoundKind::loop, 130.0, "Am", 3.7),
        sound (1, "Loops/100% Vinyl.wav", SoundKind::loop, {}, {}, 2.0),
        sound (2, "Other/Kick Far.wav", SoundKind::oneShot, {}, {}),
    });
    // A record whose analysis failed, written separately; the cases expect it outside every normal
    // query and visible only when problems is set.
    auto failed = sound (1, "Broken/kick.wav", SoundKind::unknown, {}, {});
    failed.analysis.error = "damaged";
    index->write ({ failed });

    // total is the count of every match before offset and limit, as "shortest two" shows: two
    // rows, total 6.
    struct Case
    {
        const char* what;
        SoundQuery q;
        std::vector<juce::String> expected;
        int total;
    };
    // Every case starts from folder 1; setting folderId to 0 searches all folders.
    auto q = [] { SoundQuery s; s.folderId = 1; return s; };
    // The cases pin the query rules: tempo bounds are inclusive, every word of the text must
    // appear in the name or path in any case, "%" and "_" match literally, and sounds with no
    // tempo sort last whichever way. With offset 4 and limit 4 only the fifth and sixth of six
    // rows come back.
    std::vector<Case> cases;
    // The default order is by name ignoring case, so "Kick Deep" comes before "kick_hard"; the
    // total is 6 because the failed sound is left out.
    cases.push_back ({ "all sounds by name, errors apart", q(),
                       { "100% Vinyl.wav", "Funk 90.wav", "House 124.wav", "Kick Deep.wav", "kick_hard.wav", "Techno 130.wav" }, 6 });
    { auto s = q(); s.kind = SoundKind::loop; s.key = "Am"; cases.push_back ({ "loops in Am", s, { "Funk 90.wav", "Techno 130.wav" }, 2 }); }
    { auto s = q(); s.minTempo = 100; s.maxTempo = 125; cases.push_back ({ "tempo range, inclusive", s, { "House 124.wav" }, 1 }); }
    { auto s = q(); s.minTempo = 124; cases.push_back ({ "tempo from", s, { "House 124.wav", "Techno 130.wav" }, 2 }); }
    { auto s = q(); s.text = "kick"; cases.push_back ({ "text, any case", s, { "Kick Deep.wav", "kick_hard.wav" }, 2 }); }
    { auto s = q(); s.text = "loops 1"; cases.push_back ({ "every word, in name or path", s, { "100% Vinyl.wav", "House 124.wav", "Techno 130.wav" }, 3 }); }
    { auto s = q(); s.text = "0%"; cases.push_back ({ "LIKE's wildcards are plain text", s, { "100% Vinyl.wav" }, 1 }); }
    { auto s = q(); s.text = "k_h"; cases.push_back ({ "underscore too", s, { "kick_hard.wav" }, 1 }); }
    { auto s = q(); s.sort = SortBy::tempo; s.kind = SoundKind::loop; cases.push_back ({ "by tempo, none last", s, { "Funk 90.wav", "House 124.wav", "Techno 130.wav", "100% Vinyl.wav" }, 4 }); }
    { auto s = q(); s.sort = SortBy::tempo; s.descending = true; s.kind = SoundKind::loop; cases.push_back ({ "by tempo down, none still last", s, { "Techno 130.wav", "House 124.wav", "Funk 90.wav", "100% Vinyl.wav" }, 4 }); }
    { auto s = q(); s.sort = SortBy::length; s.limit = 2; cases.push_back ({ "shortest two", s, { "kick_hard.wav", "Kick Deep.wav" }, 6 }); }
    { auto s = q(); s.offset = 4; s.limit = 4; cases.push_back ({ "the last page", s, { "kick_hard.wav", "Techno 130.wav" }, 6 }); }
    { auto s = q(); s.folderId = 0; s.text = "kick"; cases.push_back ({ "every folder", s, { "Kick Deep.wav", "Kick Far.wav", "kick_hard.wav" }, 3 }); }
    { auto s = q(); s.problems = true; cases.push_back ({ "the problems", s, { "kick.wav" }, 1 }); }

    // All cases run against the same index; the what text labels each failure.
    for (const auto& c : cases)
    {
        const auto page = index->query (c.q);
        EXPECT_EQ (names (page), c.expected) << c.what;
        EXPECT_EQ (page.total, c.total) << c.what;
    }
}

TEST (SoundIndex, ACorrectionFiltersAndSortsAsTheSoundsOwnAndOutlivesANewAnalysis)
{
    TempDir t;
    juce::String note;
    auto index = SoundIndex::open (t / "index.sqlite", note);
    ASSERT_NE (index, nullptr);
    index->write ({ sound (1, "a.wav", SoundKind::loop, 90.0, "Am"), sound (1, "b.wav", SoundKind::loop, 100.0, "C") });
    SoundQuery q;
    q.folderId = 1;
    // In name order the first row is "a.wav".
    const auto a = index->query (q).rows.at (0);
    // setCorrection returns true for an existing id and false for an id that has no row.
    ASSERT_TRUE (index->setCorrection (a.id, 174.0, juce::String ("Em")));
    EXPECT_FALSE (index->setCorrection (a.id + 100, 1.0, {}));

    // A fresh analysis of the same path keeps the correction. The minTempo 150 filter finds the
    // row only because the corrected 174 is used, not the analysed 91.
    index->write ({ sound (1, "a.wav", SoundKind::loop, 91.0, "A") }); // the file changed and was analysed again
    q.minTempo = 150;
    auto rows = index->query (q).rows;
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].tempo, 174.0);
    EXPECT_EQ (rows[0].key, "Em");
    EXPECT_TRUE (rows[0].tempoCorrected && rows[0].keyCorrected);

    // Empty optionals clear both fields, and the key filter "A" then matches the new analysis.
    ASSERT_TRUE (index->setCorrection (a.id, {}, std::nullopt)); // cleared: the analysis shows again
    q.minTempo.reset();
    q.key = "A";
    rows = index->query (q).rows;
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].tempo, 91.0);
    EXPECT_FALSE (rows[0].tempoCorrected);
}

TEST (SoundIndex, ADamagedIndexIsMovedAsideAndRebuilt)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> damage;
    };
    const std::vector<Case> cases {
        { "not a database", [] (const juce::File& f) { f.replaceWithText ("these are not the bytes of a database\n"); } },
        { "another schema",
          [] (const juce::File& f)
          {
              // A valid SQLite file whose only table is not the index's schema.
              sqlite3* db = nullptr;
              sqlite3_open (f.getFullPathName().toRawUTF8(), &db);
              sqlite3_exec (db, "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT)", nullptr, nullptr, nullptr);
              sqlite3_close (db);
          } },
        { "our schema, a later version",
          [] (const juce::File& f)
          {
              fillIndex (f, 3);
              sqlite3* db = nullptr;
              sqlite3_open (f.getFullPathName().toRawUTF8(), &db);
              // A schema version number that open is expected to reject, as the rebuild check
              // below requires.
              sqlite3_exec (db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
              sqlite3_close (db);
          } },
        { "pages overwritten",
          [] (const juce::File& f)
          {
              // 2000 rows make the file larger than 8192 bytes, so there are pages past the header
              // to overwrite.
              fillIndex (f, 2000);
              juce::MemoryBlock bytes;
              f.loadFileAsData (bytes);
              ASSERT_GT (bytes.getSize(), 8192u);
              // Keep the first page (the header) so it still opens; ruin the rest of the tree.
              for (size_t i = 4096; i < bytes.getSize(); i += 7)
                  static_cast<char*> (bytes.getData())[i] = (char) 0x5a;
              f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
    };
    for (const auto& c : cases)
    {
        TempDir t;
        const auto file = t / "index.sqlite";
        // The damage is done before the first open in each fresh temporary folder.
        c.damage (file);
        juce::String note;
        auto index = SoundIndex::open (file, note);
        ASSERT_NE (index, nullptr) << c.what;
        // A rebuild is reported in the note, and exactly one "index.sqlite.damaged-*" copy is left
        // beside the file.
        EXPECT_TRUE (note.contains ("rebuilt")) << c.what << ": " << note;
        EXPECT_EQ (t.root.findChildFiles (juce::File::findFiles, false, "index.sqlite.damaged-*").size(), 1) << c.what;
        EXPECT_EQ (index->query ({}).total, 0) << c.what;
        index->write ({ sound (1, "new.wav", SoundKind::oneShot, {}, {}) });
        EXPECT_EQ (index->query ({}).total, 1) << c.what;
        // Closing and reopening must give an empty note, so the rebuilt file is not treated as
        // damaged again.
        index.reset();
        // The new one is trusted next time.
        index = SoundIndex::open (file, note);
        EXPECT_TRUE (note.isEmpty()) << c.what << ": " << note;
        EXPECT_EQ (index->query ({}).total, 1) << c.what;
    }
}

TEST (SoundIndex, MovesAndRemovalsTakeWholeFoldersButNotTheirLookalikes)
{
    TempDir t;
    juce::String note;
    auto index = SoundIndex::open (t / "index.sqlite", note);
    // "Kit 2/c.wav" and "Kit-d.wav" start with the text "Kit" but are not under the folder "Kit/",
    // so prefix matching must stop at the separator.
    index->write ({ sound (1, "Kit/a.wav", SoundKind::oneShot, {}, {}), sound (1, "Kit/Sub/b.wav", SoundKind::oneShot, {}, {}),
                    sound (1, "Kit 2/c.wav", SoundKind::oneShot, {}, {}), sound (1, "Kit-d.wav", SoundKind::oneShot, {}, {}) });
    // In default name order the first row is "a.wav", which is inside Kit.
    const auto id = index->query ({}).rows.at (0).id;
    index->setCorrection (id, 99.0, {});

    // move returns how many rows it moved: a.wav and Sub/b.wav. The relative paths are worked out
    // again against the given root, giving "Moved/Kit/a.wav".
    EXPECT_EQ (index->move ("/samples/1/Kit", "/samples/1/Moved/Kit", 1, "/samples/1"), 2);
    SoundQuery q;
    q.sort = SortBy::path;
    auto rows = index->query (q).rows;
    std::vector<juce::String> paths;
    for (const auto& r : rows)
        paths.push_back (r.relativePath);
    EXPECT_EQ (paths, (std::vector<juce::String> { "Kit 2/c.wav", "Kit-d.wav", "Moved/Kit/a.wav", "Moved/Kit/Sub/b.wav" }));
    // The correction moves with its row.
    for (const auto& r : rows)
        if (r.id == id)
            EXPECT_EQ (r.tempo, 99.0);

    // removeUnder returns how many rows it removed; with the three removed, one row is left.
    EXPECT_EQ (index->removeUnder ("/samples/1/Kit 2"), 1);
    EXPECT_EQ (index->removeUnder ("/samples/1/Moved"), 2);
    EXPECT_EQ (index->query ({}).total, 1);
}

TEST (SoundIndex, DisplayPathsReplaceOnlyTheBytesThatAreNotUtf8)
{
    EXPECT_TRUE (isValidUtf8 ("Kick \xc3\xa9t\xc3\xa9\n.wav"));
    // Each of these byte strings must be rejected.
    for (const std::string bad : { "a\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80" })
        EXPECT_FALSE (isValidUtf8 (bad)) << bad;
    // Only the stray byte is replaced; the valid two-byte character before it is kept.
    EXPECT_EQ (displayPath ("caf\xc3\xa9 \xff.wav"), juce::String::fromUTF8 ("caf\xc3\xa9 \xef\xbf\xbd.wav"));
}
