/*
 * Tests for the store's file helpers: the FNV-1a hash, sample id syntax, cleaning a file name, the
 * XOR scrambler, bounded JSON reading and atomic writing. Each test that touches the disk works
 * inside a TempHome, so files land in a throwaway HOME. Reported failures are read back from the
 * standard error stream through firstLineOfStderrWhile. The last test forks writers and kills them
 * mid-write to show that a reader only ever finds a whole file.
 */
#include "TestSupport.h"

#include "store/StoreFiles.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tallowmere;
using namespace tallowmere::storefiles;
using storetest::TempHome;

TEST (StoreHelpers, Fnv1aMatchesTheStandardAndTakesLowBitsOfCodePoints)
{
    // An empty input leaves the hash at the FNV-1a 64-bit starting value, because no byte has been
    // mixed in.
    EXPECT_EQ (fnv1a ({}), 0xcbf29ce484222325ull);
    EXPECT_EQ (fnv1a ("abc"), 0xe71fa2190541574bull);
    // U+20AC counts as the single value 0xAC, not as its three UTF-8 bytes.
    EXPECT_EQ (fnv1a (juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac"))), fnv1a (juce::String::charToString ((juce::juce_wchar) 0xac)));
}

TEST (StoreHelpers, SampleIdSyntax)
{
    // The cases show the accepted form: a decimal number of 1 to 12 digits with no leading zero,
    // optionally after a lowercase m. So 999999999999 passes and the 13-digit 1234567890123 fails.
    const struct { const char* id; bool ok; } cases[] = {
        { "1", true }, { "123", true }, { "m123", true }, { "999999999999", true }, { "m999999999999", true },
        { "", false }, { "m", false }, { "0", false }, { "0123", false }, { "m0123", false },
        { "1234567890123", false }, { "12a", false }, { "M123", false }, { "mm1", false }, { " 1", false },
        { "-1", false }, { "1.5", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CloudStore::isValidSampleId (c.id), c.ok) << c.id;
}

TEST (StoreHelpers, SafeNameCleansOneComponent)
{
    // 126 letters plus .wav make 130 characters. The expected result keeps .wav whole and cuts the
    // stem to 116 letters, giving 120.
    const juce::String long130 = juce::String::repeatedString ("a", 126) + ".wav";
    const struct { juce::String in; juce::String out; } cases[] = {
        { "  Kick.wav ", "Kick.wav" },
        { "", "fb" },
        { "...", "fb" },
        { "..", "fb" },
        { " . . ", "fb" },
        { "a/b\\c:d", "abcd" },
        { "../../etc/passwd", "etcpasswd" },
        { "...hidden", "hidden" },
        { "name. . .", "name" },
        { long130, long130.substring (0, 116) + ".wav" }, // the extension stays whole
        { "Kick\x01\x1f\x7f.wav\n", "Kick.wav" },
        { juce::String (juce::CharPointer_UTF8 ("Snare\xc2\x85\xc2\x9f 2.wav")), "Snare 2.wav" }, // C1 controls
        { "\t\r\n", "fb" },
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaa")), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaa")) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (safeName (c.in, "fb"), c.out) << c.in;

    // Multibyte names stay within the bytes of a file name, cut between code points.
    for (const auto* piece : { "\xc3\xa9", "\xe2\x99\xaa", "\xf0\x9f\xa5\x81" })
    {
        // 119 copies plus .flac make 124 characters. For the 4-byte piece that is 476 + 5 = 481
        // bytes, which the byte check then bounds.
        const auto name = juce::String::repeatedString (juce::CharPointer_UTF8 (piece), 119) + ".flac";
        const auto safe = safeName (name, "fb");
        EXPECT_LE (safe.getNumBytesAsUTF8(), (size_t) maxSafeNameBytes) << piece;
        EXPECT_LE (safe.length(), maxSafeNameChars) << piece;
        EXPECT_TRUE (safe.endsWith (".flac")) << piece;
        EXPECT_TRUE (safe.startsWith (juce::CharPointer_UTF8 (piece)));
        // Validating the raw bytes as UTF-8 catches a cut that split a multibyte sequence.
        const auto* utf8 = safe.toRawUTF8();
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (utf8, (int) std::strlen (utf8))) << piece;
    }
}

TEST (StoreHelpers, ScramblerIsAnInvolutionIndependentOfChunking)
{
    // 65543 is 65536 + 7, so the two-piece split below ends its first piece at offset 7, inside
    // the first 8-byte word.
    auto body = storetest::patternBytes (65543);
    auto whole = body;
    Scrambler (0x1234).apply (whole.getData(), whole.getSize());

    auto split = body;
    Scrambler s (0x1234);
    s.apply (split.getData(), 7);
    s.apply (static_cast<char*> (split.getData()) + 7, 65536);
    EXPECT_EQ (split, whole);
    EXPECT_NE (whole, body);

    // Odd splits that cross word boundaries both ways.
    auto odd = body;
    Scrambler t (0x1234);
    // Step sizes run 1, 4, 13, 6, 2, 7, 5, 16, … and repeat after sixteen chunks. Chunks shorter
    // and longer than a word therefore start at many offsets, and the last chunk is clipped to
    // what remains.
    for (size_t pos = 0, step = 1; pos < odd.getSize(); pos += step, step = step * 3 % 17 + 1)
        t.apply (static_cast<char*> (odd.getData()) + pos, std::min (step, odd.getSize() - pos));
    EXPECT_EQ (odd, whole);

    // Applying the same key a second time restores the input, so one call serves both to scramble
    // and to unscramble.
    Scrambler (0x1234).apply (whole.getData(), whole.getSize());
    EXPECT_EQ (whole, body);

    // Key 0 uses a fixed non-zero state rather than the all-zero stream.
    auto zero = body;
    Scrambler (0).apply (zero.getData(), zero.getSize());
    EXPECT_NE (zero, body);
}

TEST (StoreHelpers, ScramblerKeyStreamIsXorshift64Star)
{
    // First word for state 1: x ^= x>>12 (1); x ^= x<<25; x ^= x>>27; times the constant.
    juce::uint64 x = 1;
    x ^= x >> 12; x ^= x << 25; x ^= x >> 27;
    const auto expected = x * 0x2545F4914F6CDD1Dull;

    unsigned char bytes[8] {};
    // Eight bytes take exactly one key-stream word, so every byte is checked against that single
    // value.
    Scrambler (1).apply (bytes, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (bytes[i], (unsigned char) (expected >> (8 * i))) << i; // little-endian
}

TEST (StoreHelpers, ReadJsonFileLimitsAndTypes)
{
    TempHome home;
    const auto f = home.home().getChildFile ("x.json");

    // A default File, a missing file and a folder all read as void.
    EXPECT_TRUE (readJsonFile ({}).isVoid());
    EXPECT_TRUE (readJsonFile (f).isVoid());
    EXPECT_TRUE (readJsonFile (home.home()).isVoid()); // a folder

    f.replaceWithText ("not json");
    EXPECT_TRUE (readJsonFile (f).isVoid());

    // Exactly 64 MiB is read; one byte more is not.
    juce::String text ("{\"a\":1}");
    // Spaces after the object keep it valid JSON while bringing the file to exactly
    // maxJsonFileBytes.
    text += juce::String::repeatedString (" ", (int) maxJsonFileBytes - text.length());
    f.replaceWithText (text);
    ASSERT_EQ (f.getSize(), maxJsonFileBytes);
    EXPECT_EQ ((int) readJsonFile (f).getProperty ("a", 0), 1);

    f.appendText (" ");
    EXPECT_TRUE (readJsonFile (f).isVoid());
}

TEST (StoreHelpers, WriteAtomicallyReplacesAndReportsFailures)
{
    TempHome home;
    const auto target = home.home().getChildFile ("a/b/c.json");

    // The folders a/b are created as needed, and the second write then replaces the first.
    EXPECT_TRUE (writeAtomically (target, "first\r\nline"));
    EXPECT_TRUE (writeAtomically (target, "two"));
    EXPECT_EQ (target.loadFileAsString(), "two");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1); // no temp left

    const auto blocker = home.home().getChildFile ("file");
    blocker.replaceWithText ("x");
    bool result = true;
    const auto line = storetest::firstLineOfStderrWhile ([&] { result = writeAtomically (blocker.getChildFile ("x.json"), "{}"); });
    EXPECT_FALSE (result);
    EXPECT_TRUE (line.startsWith ("Tallowmere: cannot create " + blocker.getFullPathName() + ": ")) << line;

    // Out of room mid-write: false, and the old file stays whole.
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit tight = old;
    // With a 1000-byte file-size cap, the 50000-byte write fails partway. main ignores SIGXFSZ, so
    // this surfaces as a write error instead of ending the process.
    tight.rlim_cur = 1000;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tight), 0);
    const auto fullLine = storetest::firstLineOfStderrWhile ([&] { result = writeAtomically (target, juce::String::repeatedString ("y", 50000)); });
    // The limit is restored at once so the reads and later writes in this test run without the
    // cap.
    setrlimit (RLIMIT_FSIZE, &old);
    EXPECT_FALSE (result);
    EXPECT_EQ (fullLine, "Tallowmere: failed to write " + target.getFullPathName());
    EXPECT_EQ (target.loadFileAsString(), "two");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    // The replace step fails (the target is a folder): reported, and no temporary left.
    const auto folderTarget = home.home().getChildFile ("dir.json");
    // dir.json is a folder with content, so the final replace cannot put a file in its place.
    folderTarget.getChildFile ("inner").createDirectory();
    const auto replaceFailed = storetest::firstLineOfStderrWhile ([&] { result = writeAtomically (folderTarget, "{}"); });
    EXPECT_FALSE (result);
    EXPECT_EQ (replaceFailed, "Tallowmere: failed to write " + folderTarget.getFullPathName());
    EXPECT_TRUE (folderTarget.getChildFile ("inner").isDirectory());
    // Counts only the files directly in home. The blocker is the only one, so no temporary file
    // beside dir.json survived.
    EXPECT_EQ (home.home().getNumberOfChildFiles (juce::File::findFiles), 1); // only the blocker

    // A read-only folder: the temporary file cannot be made; the old target stays.
    const auto folder = target.getParentDirectory();
    folder.setReadOnly (true);
    // When the folder stays writable, as it does for root, the case is skipped rather than failed.
    if (access (folder.getFullPathName().toRawUTF8(), W_OK) != 0) // root ignores the mode
    {
        const auto failed = storetest::firstLineOfStderrWhile ([&] { result = writeAtomically (target, "three"); });
        EXPECT_FALSE (result);
        EXPECT_EQ (failed, "Tallowmere: failed to write " + target.getFullPathName());
        EXPECT_EQ (target.loadFileAsString(), "two");
    }
    folder.setReadOnly (false);
}

TEST (StoreHelpers, KilledWriterLeavesOldOrNewFileNeverAMix)
{
    TempHome home;
    const auto target = home.home().getChildFile ("account.json");

    // Large texts make each write take long enough for kills to land mid-write.
    const auto textFor = [] (int n) { return "{\"n\":" + juce::String (n) + ",\"pad\":\"" + juce::String::repeatedString ("x", 4 << 20) + "\"}"; };
    ASSERT_TRUE (writeAtomically (target, textFor (0)));

    // A fixed seed keeps the kill times the same on every run.
    juce::Random random (42);
    for (int round = 0; round < 12; ++round)
    {
        const auto pid = fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            // The child writes forever and never returns into the test framework; only the kill
            // ends it.
            for (int n = 1;; ++n)
                writeAtomically (target, textFor (n));
        }

        // Waits 20 to 80 ms: 20000 µs plus 0 to 59999 µs.
        usleep ((useconds_t) (20000 + random.nextInt (60000)));
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);

        const auto value = readJsonFile (target);
        ASSERT_TRUE (value.isObject()) << "round " << round;
        // A full 4 MiB pad shows the file holds one complete write, not a truncated or mixed one.
        EXPECT_EQ (value.getProperty ("pad", {}).toString().length(), 4 << 20);
    }
}
