/*
 * Checks how TallowmereProcessor saves and restores its state: the exact bytes of the saved blob,
 * a round trip of preview gain, UI state and editor size, which restored fields are accepted or
 * clamped, that foreign or broken blobs leave a new processor's values, the UI state size limit,
 * and the UI cache's eviction order. blobOf builds blobs from a ValueTree holding only chosen
 * properties, and Bytes builds the expected blob byte by byte to compare with the processor's own
 * output.
 */
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    return block;
}

void restore (TallowmereProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

struct Bytes
{
    std::vector<unsigned char> v;
    // text writes the string's bytes and then its terminating zero, so text ("uiState") adds 8
    // bytes.
    Bytes& text (const char* s) { while (*s) v.push_back ((unsigned char) *s++); v.push_back (0); return *this; }
    Bytes& raw (std::initializer_list<int> b) { for (int x : b) v.push_back ((unsigned char) x); return *this; }
    // le copies the value's bytes as they lie in memory; le (0.5) takes a double and adds 8 bytes,
    // while le<int32_t> adds 4.
    template <typename T> Bytes& le (T x)
    {
        unsigned char b[sizeof (T)];
        std::memcpy (b, &x, sizeof (T)); // this machine is little-endian, like the format
        v.insert (v.end(), b, b + sizeof (T));
        return *this;
    }
};
} // namespace

TEST (PluginState, BlobHasTheDocumentedByteLayout)
{
    TallowmereProcessor p;
    p.setPreviewGain (0.5f);
    const juce::String ui = juce::String::fromUTF8 ("{\"v\":\"h\xc3\xa9\"}"); // 11 UTF-8 bytes
    ASSERT_TRUE (p.setUiState (ui));
    p.setEditorSize (900, 700);

    Bytes expected;
    // The gain is expected as an 8-byte double though it was set as a float, and 13 is the 11
    // UTF-8 bytes of the UI string plus two.
    expected.text ("TallowmereState").raw ({ 1, 4 })
        .text ("previewGain").raw ({ 1, 9, 4 }).le (0.5)
        .text ("uiState").raw ({ 1, 13, 5 }).text ("{\"v\":\"h\xc3\xa9\"}")
        .text ("editorWidth").raw ({ 1, 5, 1 }).le<int32_t> (900)
        .text ("editorHeight").raw ({ 1, 5, 1 }).le<int32_t> (700)
        .raw ({ 0 });

    juce::MemoryBlock blob;
    blob.setSize (7, true); // replaced, not appended to
    p.getStateInformation (blob);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (std::vector<unsigned char> (bytes, bytes + blob.getSize()), expected.v);

    // A longer string takes a two-byte length; a fresh processor saves 0 x 0.
    TallowmereProcessor fresh;
    ASSERT_TRUE (fresh.setUiState (juce::String::repeatedString ("x", 300)));
    fresh.getStateInformation (blob);
    const auto* b = static_cast<const unsigned char*> (blob.getData());
    // uiAt skips "TallowmereState" with its zero (16), the two bytes after it (2), "previewGain"
    // with its zero (12), its three marker bytes and 8-byte double (11), and "uiState" with its
    // zero (8), landing on the UI string's size field.
    const size_t uiAt = 16 + 2 + 12 + 11 + 8;
    // The size now takes two bytes, low byte first: 0x012e is 302, the 300 characters plus two,
    // just as 13 was 11 plus two above.
    EXPECT_EQ (std::vector<unsigned char> (b + uiAt, b + uiAt + 4), (std::vector<unsigned char> { 2, 0x2e, 0x01, 5 }));
    // ... editorHeight: 5, int marker, 0, then no children.
    EXPECT_EQ (std::vector<unsigned char> (b + blob.getSize() - 8, b + blob.getSize()),
               (std::vector<unsigned char> { 1, 5, 1, 0, 0, 0, 0, 0 }));
}

TEST (PluginState, RoundTripRestoresAllFourValues)
{
    TallowmereProcessor a, b;
    a.setPreviewGain (0.3137f);
    a.setUiState (juce::String::fromUTF8 ("{\"tab\":\"packs\",\"q\":\"\xe2\x99\xab\"}"));
    a.setEditorSize (1280, 800);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);
    restore (b, blob);
    // Exact float equality can hold because the gain is saved as a double, and a float widened to
    // double narrows back to the same float.
    EXPECT_EQ (b.getPreviewGain(), 0.3137f);
    EXPECT_EQ (b.getUiState(), a.getUiState());
    EXPECT_EQ (b.editorWidth.load(), 1280);
    EXPECT_EQ (b.editorHeight.load(), 800);
}

TEST (PluginState, RestoresOnlyValidFields)
{
    // A string exactly at the limit is accepted in one case; one more character is refused in the
    // next.
    const juce::String mib = juce::String::repeatedString ("a", TallowmereProcessor::maxUiStateBytes);
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> edit;
        float gain;
        juce::String ui;
        int width, height;
    };
    // Each tree holds only the edited properties, so every field a case leaves out must keep its
    // pre-set value. A gain out of range is clamped (1.7 to 1, -0.3 to 0, NaN to 0), an int gain
    // is taken and a string gain is ignored. A size is kept only when both sides are present as
    // ints, as 8192 by 1 is, while 9000 wide is refused.
    const Case cases[] = {
        { "gain above 1", [] (auto& t) { t.setProperty ("previewGain", 1.7, nullptr); }, 1.0f, "keep", 640, 480 },
        { "gain below 0", [] (auto& t) { t.setProperty ("previewGain", -0.3, nullptr); }, 0.0f, "keep", 640, 480 },
        { "gain as int", [] (auto& t) { t.setProperty ("previewGain", 1, nullptr); }, 1.0f, "keep", 640, 480 },
        { "gain not finite", [] (auto& t) { t.setProperty ("previewGain", std::nan (""), nullptr); }, 0.0f, "keep", 640, 480 },
        { "gain as string", [] (auto& t) { t.setProperty ("previewGain", "0.1", nullptr); }, 0.6f, "keep", 640, 480 },
        { "width too big", [] (auto& t) { t.setProperty ("editorWidth", 9000, nullptr); t.setProperty ("editorHeight", 700, nullptr); }, 0.6f, "keep", 640, 480 },
        { "height missing", [] (auto& t) { t.setProperty ("editorWidth", 800, nullptr); }, 0.6f, "keep", 640, 480 },
        { "size as double", [] (auto& t) { t.setProperty ("editorWidth", 800.0, nullptr); t.setProperty ("editorHeight", 600, nullptr); }, 0.6f, "keep", 640, 480 },
        { "valid size", [] (auto& t) { t.setProperty ("editorWidth", 8192, nullptr); t.setProperty ("editorHeight", 1, nullptr); }, 0.6f, "keep", 8192, 1 },
        { "ui of 1 MiB", [&] (auto& t) { t.setProperty ("uiState", mib, nullptr); }, 0.6f, mib, 640, 480 },
        { "ui over 1 MiB", [&] (auto& t) { t.setProperty ("uiState", mib + "a", nullptr); }, 0.6f, "keep", 640, 480 },
        { "ui not a string", [] (auto& t) { t.setProperty ("uiState", 5, nullptr); }, 0.6f, "keep", 640, 480 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh processor pre-set to 0.6, "keep" and 640 by 480, so a refused
        // field shows up as that value unchanged.
        TallowmereProcessor p;
        p.setPreviewGain (0.6f);
        p.setUiState ("keep");
        p.setEditorSize (640, 480);
        juce::ValueTree t ("TallowmereState");
        c.edit (t);
        restore (p, blobOf (t));
        EXPECT_EQ (p.getPreviewGain(), c.gain);
        EXPECT_EQ (p.getUiState(), c.ui);
        EXPECT_EQ (p.editorWidth.load(), c.width);
        EXPECT_EQ (p.editorHeight.load(), c.height);
    }
}

TEST (PluginState, IgnoresForeignCorruptOrMissingData)
{
    TallowmereProcessor good;
    good.setPreviewGain (0.1f);
    good.setUiState ("other");
    good.setEditorSize (100, 100);
    juce::MemoryBlock valid;
    good.getStateInformation (valid);

    juce::ValueTree foreign ("SomethingElse");
    foreign.setProperty ("previewGain", 0.1, nullptr);
    juce::MemoryBlock random (200);
    juce::Random (5).fillBitsRandomly (random.getData(), random.getSize());
    // The first 20 bytes of a valid blob, cut off partway through its properties.
    const juce::MemoryBlock truncated (valid.getData(), 20);

    const std::pair<const char*, juce::MemoryBlock> blobs[] = {
        { "foreign type", blobOf (foreign) }, { "random", random }, { "truncated", truncated }, { "empty", {} }
    };
    for (const auto& [name, blob] : blobs)
    {
        TallowmereProcessor p;
        restore (p, blob);
        // 0.8, an empty UI state and width 0 are a new processor's values, so nothing was taken
        // from the blob.
        EXPECT_EQ (p.getPreviewGain(), 0.8f) << name;
        EXPECT_EQ (p.getUiState(), "") << name;
        EXPECT_EQ (p.editorWidth.load(), 0) << name;
    }
    TallowmereProcessor p;
    // A null pointer with a nonzero size and a real pointer with size zero must both be ignored
    // without touching state.
    p.setStateInformation (nullptr, 10);
    p.setStateInformation (valid.getData(), 0);
    EXPECT_EQ (p.getPreviewGain(), 0.8f);
}

TEST (PluginState, UiStateSizeLimitFromTheFrontEnd)
{
    TallowmereProcessor p;
    const auto mib = juce::String::repeatedString ("b", TallowmereProcessor::maxUiStateBytes);
    EXPECT_TRUE (p.setUiState (mib));
    EXPECT_FALSE (p.setUiState (mib + "b"));
    EXPECT_EQ (p.getUiState().length(), TallowmereProcessor::maxUiStateBytes);
    // The limit counts UTF-8 bytes, not characters.
    EXPECT_FALSE (p.setUiState (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 524289)));
}

TEST (UiCache, EvictsTheOldestWritesWhenFull)
{
    TallowmereProcessor p;
    // Each value is 20 MiB of one-byte characters, so two fit under the 48 MiB cap and a third
    // forces an eviction.
    const auto mb20 = juce::String::repeatedString ("z", 20 * 1024 * 1024);

    // An absent key reads as an empty string, the same as an evicted one does below.
    EXPECT_EQ (p.getUiCache ("missing"), "");
    EXPECT_TRUE (p.putUiCache ("a", mb20));
    EXPECT_TRUE (p.putUiCache ("b", mb20));
    EXPECT_TRUE (p.putUiCache ("c", mb20)); // 60 MiB > 48 MiB: "a" goes
    EXPECT_EQ (p.getUiCache ("a"), "");
    EXPECT_EQ (p.getUiCache ("b").length(), mb20.length());
    // Only "b" and "c" remain, so the byte count is exactly two values.
    EXPECT_EQ (p.getUiCacheBytes(), 2 * (juce::int64) mb20.length());

    // Rewriting "b" makes it the newest, so the next overflow evicts "c"; reads do not
    // refresh anything.
    EXPECT_TRUE (p.putUiCache ("b", mb20));
    EXPECT_EQ (p.getUiCache ("c").length(), mb20.length());
    EXPECT_TRUE (p.putUiCache ("d", mb20));
    EXPECT_EQ (p.getUiCache ("c"), "");
    EXPECT_EQ (p.getUiCache ("b").length(), mb20.length());

    // Values over 24 MiB are refused and change nothing; empty values are fine.
    EXPECT_FALSE (p.putUiCache ("big", juce::String::repeatedString ("y", 25165825)));
    EXPECT_TRUE (p.putUiCache ("empty", {}));
    // The refused put and the empty value leave only "b" and "d" counted, still two 20 MiB values.
    EXPECT_EQ (p.getUiCacheBytes(), 2 * (juce::int64) mb20.length());
    EXPECT_EQ (p.getUiCache ("d").length(), mb20.length());
}

TEST (PluginState, ABlobDeclaringMillionsOfPropertiesIsRefusedAtOnce)
{
    // 21 bytes: the type, then a count of 100 000 000 properties that are not there.
    juce::MemoryOutputStream out;
    out.writeString ("TallowmereState");
    // This count is written in 5 bytes, which together with the 16 of the type name and its zero
    // make the 21 asserted below.
    out.writeCompressedInt (100000000);
    ASSERT_EQ (out.getDataSize(), 21u);

    TallowmereProcessor p;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    p.setStateInformation (out.getData(), (int) out.getDataSize());
    const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
    std::printf ("    hostile state blob refused in %.3f ms\n", ms);
    // The 1 ms bound checks that the blob is turned away without work that grows with the declared
    // count, and the default gain shows that nothing was restored.
    EXPECT_LT (ms, 1.0);
    EXPECT_EQ (p.getPreviewGain(), 0.8f);
}
