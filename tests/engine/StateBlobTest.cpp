/*
 * Tests isWellFormedValueTree, which judges whether a byte range is a complete JUCE ValueTree
 * binary blob. Good blobs come from ValueTree::writeToStream. Bad ones are cut short or built by
 * hand with the same writeString and writeCompressedInt calls, so that a single count or string is
 * wrong. Several cases must also be refused within 1 ms, which requires the check not to walk
 * counts the bytes cannot hold.
 */
#include "engine/StateBlob.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

using tallowmere::isWellFormedValueTree;

namespace
{
// Flushing trims the block to the bytes actually written before it is returned.
juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    out.flush();
    return block;
}

// Covers int, int64, double, both bools, non-ASCII UTF-8, an empty string, binary data, a nested
// array, a grandchild and a second sibling, so every kind of value the writer emits passes through
// the check.
juce::ValueTree everyKindOfValue()
{
    juce::ValueTree tree ("TallowmereState");
    tree.setProperty ("int", 7, nullptr);
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 0.25, nullptr);
    tree.setProperty ("yes", true, nullptr);
    tree.setProperty ("no", false, nullptr);
    tree.setProperty ("text", juce::String::fromUTF8 ("caf\xc3\xa9"), nullptr);
    tree.setProperty ("empty", juce::String(), nullptr);
    tree.setProperty ("binary", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    tree.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    juce::ValueTree child ("Child");
    child.setProperty ("x", 1, nullptr);
    child.appendChild (juce::ValueTree ("Grandchild"), nullptr);
    tree.appendChild (child, nullptr);
    tree.appendChild (juce::ValueTree ("Second"), nullptr);
    return tree;
}
} // namespace

TEST (StateBlob, AcceptsWhatTheWriterWrites)
{
    const auto tree = everyKindOfValue();
    const auto blob = blobOf (tree);
    ASSERT_TRUE (isWellFormedValueTree (blob.getData(), blob.getSize()));
    // Reading the same bytes back must give a tree equivalent to the original.
    EXPECT_TRUE (juce::ValueTree::readFromData (blob.getData(), blob.getSize()).isEquivalentTo (tree));

    const auto bare = blobOf (juce::ValueTree ("T"));
    EXPECT_TRUE (isWellFormedValueTree (bare.getData(), bare.getSize()));
}

TEST (StateBlob, RefusesEveryTruncationAndEmptyInput)
{
    const auto blob = blobOf (everyKindOfValue());
    // Every prefix, from 0 bytes up to one byte short of the whole blob, must be refused.
    for (size_t n = 0; n < blob.getSize(); ++n)
        EXPECT_FALSE (isWellFormedValueTree (blob.getData(), n)) << n << " of " << blob.getSize() << " bytes";
    // A null pointer is refused even when a nonzero size is given.
    EXPECT_FALSE (isWellFormedValueTree (nullptr, 10));
}

TEST (StateBlob, RefusesCountsTheBytesCannotHoldAtOnce)
{
    // "TallowmereState", then 100 000 000 properties (a compressed int of 4 bytes).
    juce::MemoryOutputStream out;
    out.writeString ("TallowmereState");
    out.writeCompressedInt (100000000);
    const auto properties = out.getMemoryBlock();

    juce::MemoryOutputStream children;
    children.writeString ("T");
    children.writeCompressedInt (0);
    // This tree has no properties and claims 50 000 000 children, with no bytes after the count.
    children.writeCompressedInt (50000000);

    juce::MemoryOutputStream array; // one property holding an array that claims 10^8 items
    array.writeString ("T");
    array.writeCompressedInt (1);
    array.writeString ("a");
    array.writeCompressedInt (6);
    array.writeByte (7);
    array.writeCompressedInt (100000000);
    array.writeCompressedInt (0);

    juce::MemoryOutputStream negative;
    negative.writeString ("T");
    // A property count of -1 is refused.
    negative.writeCompressedInt (-1);

    juce::MemoryOutputStream deep; // 100 nested children
    // Each of the 100 levels has no properties and claims one child.
    for (int i = 0; i < 100; ++i)
    {
        deep.writeString ("T");
        deep.writeCompressedInt (0);
        deep.writeCompressedInt (1);
    }

    for (const auto* s : { &out, &children, &array, &negative, &deep })
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (isWellFormedValueTree (s->getData(), s->getDataSize()));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 1.0);
    }
    // The blob is 16 bytes for the name and its terminator, plus 5 for the compressed int: a
    // length byte followed by 4 value bytes.
    EXPECT_EQ (properties.getSize(), 21u); // the blob from the report
}

TEST (StateBlob, RefusesTextThatIsNotUtf8)
{
    // JUCE's strings read and write past their buffers on malformed UTF-8 (found by fuzzing).
    juce::MemoryOutputStream badType, badName, badValue;
    // The type name carries two 0xff bytes, which never occur in UTF-8.
    badType.write ("T\xff\xff", 3);
    badType.writeByte (0);
    badType.writeCompressedInt (0);
    badType.writeCompressedInt (0);

    badName.writeString ("T");
    badName.writeCompressedInt (1);
    // The property name ends on a lead byte, 0xc3, with no continuation byte after it.
    badName.write ("a\xc3", 2);
    badName.writeByte (0);
    badName.writeCompressedInt (0);
    badName.writeCompressedInt (0);

    badValue.writeString ("T");
    badValue.writeCompressedInt (1);
    badValue.writeString ("a");
    badValue.writeCompressedInt (4);
    badValue.writeByte (5);
    // The property value's three-byte sequence ends in 0xff where a continuation byte must stand.
    badValue.write ("\xe2\x82\xff", 3);
    badValue.writeCompressedInt (0);

    for (const auto* s : { &badType, &badName, &badValue })
        EXPECT_FALSE (isWellFormedValueTree (s->getData(), s->getDataSize()));
}
