#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

// Helpers of the store's own files. They touch no shared state and may run on any
// thread. Declared here rather than file-local so the tests can reach them directly.
namespace tallowmere::storefiles
{
/** Files read back by the store are capped so a hostile file cannot exhaust memory. */
inline constexpr juce::int64 maxJsonFileBytes = 67108864;
inline constexpr juce::int64 maxPreviewFileBytes = 67108864;

/** The JSON value of a file, or void when it is missing, a folder, too big or not JSON. */
juce::var readJsonFile (const juce::File& file);

/** Writes `text` through a temporary file beside `target`, so a crash mid-write never
    leaves a half-written target. */
bool writeAtomically (const juce::File& target, const juce::String& text);

/** The same write without creating the folder or logging: the text goes to a
    temporary file beside `target`, is flushed to disk, and then replaces it. */
bool replaceThroughTemporary (const juce::File& target, const juce::String& text);

/** The steps of replaceThroughTemporary, for a caller that must act between them:
    writeSyncedTemporary writes `text` to a new temporary file beside `target` and
    flushes it to disk (the file, or File() with nothing left behind); moveOver
    renames it over `target` (on failure it is deleted); syncFolder makes the rename
    in the folder survive a power cut. */
juce::File writeSyncedTemporary (const juce::File& target, const juce::String& text);
bool moveOver (const juce::File& temp, const juce::File& target);
void syncFolder (const juce::File& folder);

enum class Created
{
    created,
    alreadyThere,
    failed
};

/** Writes `text` to `target` only if no file of that name exists, in one step that
    another process cannot interleave with (the loser sees alreadyThere). */
Created createExclusively (const juce::File& target, const juce::String& text);

/** Renames `from` to `to` unless `to` exists. 0 on success, EEXIST when `to` is
    taken, another errno value otherwise. */
int moveWithoutReplacing (const juce::File& from, const juce::File& to);

/** The attempt-th other name for a file, counted the way File::getNonexistentChildFile
    counts: Kick.wav gives Kick(2).wav, Kick(3).wav, ...; Kick(4).wav gives Kick(5).wav, ... */
juce::File alternativeName (const juce::File& file, int attempt);

/** 64-bit FNV-1a over the low 8 bits of each code point. */
juce::uint64 fnv1a (const juce::String& text);

/** Deletes the file if it exists; used where a failure must leave nothing behind. */
void deleteIfPresent (const juce::File& file);

/** The xorshift64* key stream XOR-ed over the bytes. Applying it twice restores them,
    and the result does not depend on how the bytes are split into calls. */
class Scrambler
{
public:
    explicit Scrambler (juce::uint64 key) noexcept;

    void apply (void* data, size_t numBytes) noexcept
    {
        auto* p = static_cast<unsigned char*> (data);

        while (numBytes > 0 && position < 8)
        {
            *p++ ^= word[position++];
            --numBytes;
        }

        while (numBytes >= 8)
        {
            const auto k = juce::ByteOrder::swapIfBigEndian (next());
            juce::uint64 v;
            std::memcpy (&v, p, 8);
            v ^= k;
            std::memcpy (p, &v, 8);
            p += 8;
            numBytes -= 8;
        }

        if (numBytes > 0)
        {
            const auto k = juce::ByteOrder::swapIfBigEndian (next());
            std::memcpy (word, &k, 8);
            position = 0;

            while (numBytes > 0)
            {
                *p++ ^= word[position++];
                --numBytes;
            }
        }
    }

private:
    juce::uint64 next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }

    juce::uint64 state;
    unsigned char word[8] {};
    int position = 8;
};
} // namespace tallowmere::storefiles
