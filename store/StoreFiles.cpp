/*
 * Holds the store's file primitives: bounded JSON reads, crash-safe writes, exclusive creation,
 * numbered alternative names and a 64-bit hash. Writes go through writeSyncedTemporary, which
 * makes a uniquely named file beside the target and fsyncs it. replaceThroughTemporary then
 * renames that file over the target with moveOver, while createExclusively moves it with
 * moveWithoutReplacing so an existing target is kept. Both fsync the parent folder last so the new
 * name survives a power cut.
 */
#include "store/StoreFiles.h"

#include "store/Diagnostics.h"

#include <tallowmere/StoreSettings.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>


namespace tallowmere::storefiles
{
namespace
{
// Fixed so a cache written with key 0 reads back; any non-zero value works.
constexpr juce::uint64 fallbackState = storeSettings::scramblerFallbackState;
static_assert (fallbackState != 0, "xorshift64* needs a non-zero state");
} // namespace

// xorshift maps a zero state to zero for ever, so key 0 takes the fixed non-zero fallback instead.
Scrambler::Scrambler (juce::uint64 key) noexcept
    : state (key != 0 ? key : fallbackState)
{
}

juce::var readJsonFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    if (file.getSize() > maxJsonFileBytes)
        return {};

    // Sized from the open stream: the file may have changed since the check above.
    juce::FileInputStream in (file);
    const auto size = in.getTotalLength();

    if (in.failedToOpen() || size < 0 || size > maxJsonFileBytes)
        return {};

    juce::MemoryBlock bytes ((size_t) size);

    // A short read, as when the file shrank after it was opened, yields void rather than partial
    // JSON.
    if (in.read (bytes.getData(), (size_t) size) != (int) size)
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                                     (int) bytes.getSize()));
}

juce::File writeSyncedTemporary (const juce::File& target, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);
    // The process id keeps the names of processes started in the same instant (whose
    // random generators may be seeded alike) apart.
    juce::File temp;
    int fd = -1;

    // O_EXCL never reuses an existing name: EEXIST tries a fresh random name, up to 8 times, and
    // any other error gives up at once.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt)
    {
        temp = target.getSiblingFile (target.getFileNameWithoutExtension() + "_temp" + juce::String ((int) ::getpid()) + "_"
                                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                      + target.getFileExtension());
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            return {};
    }

    if (fd < 0)
        return {};

    const auto path = temp.getFullPathName().toRawUTF8();

    bool ok = true;

    for (size_t done = 0; ok && done < length;)
    {
        const auto n = ::write (fd, utf8 + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin for ever.
        ok = n > 0;
        done += ok ? (size_t) n : 0;
    }

    // fsync and close run even after a failed write so the descriptor is always closed; either of
    // them failing also fails the result.
    ok = ::fsync (fd) == 0 && ok;
    ok = ::close (fd) == 0 && ok;

    if (! ok)
    {
        ::unlink (path);
        return {};
    }

    return temp;
}

void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

bool moveOver (const juce::File& temp, const juce::File& target)
{
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        deleteIfPresent (temp);
        return false;
    }

    return true;
}

bool replaceThroughTemporary (const juce::File& target, const juce::String& text)
{
    const auto temp = writeSyncedTemporary (target, text);

    // File() from writeSyncedTemporary means nothing was written; moveOver deletes the temporary
    // itself when the rename fails.
    if (temp == juce::File() || ! moveOver (temp, target))
        return false;

    syncFolder (target.getParentDirectory());
    return true;
}

Created createExclusively (const juce::File& target, const juce::String& text)
{
    const auto temp = writeSyncedTemporary (target, text);

    if (temp == juce::File())
        return Created::failed;

    const auto moved = moveWithoutReplacing (temp, target);
    // When the move fails, as on EEXIST, the temporary is still there; this removes it.
    deleteIfPresent (temp);

    if (moved == EEXIST)
        return Created::alreadyThere;
    if (moved != 0)
        return Created::failed;

    syncFolder (target.getParentDirectory());
    return Created::created;
}

int moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* destination = to.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL, ENOSYS and ENOTSUP mean the kernel or file system lacks RENAME_NOREPLACE; other
    // errors, EEXIST among them, are returned as they are.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    // File systems without it: a hard link is just as exclusive.
    if (::link (source, destination) == 0)
    {
        ::unlink (source);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;

    // Nor links (FAT and the like): check, then rename; the gap is small.
    if (to.exists())
        return EEXIST;

    return std::rename (source, destination) == 0 ? 0 : errno;
}

juce::File alternativeName (const juce::File& file, int attempt)
{
    auto stem = file.getFileNameWithoutExtension();
    int number = 1;
    const auto open = stem.lastIndexOfChar ('('), close = stem.lastIndexOfChar (')');

    // Only a trailing "(digits)" after a non-empty stem is taken as a count: Kick(4) with attempt
    // 1 gives Kick(5), and Kick with attempt 1 gives Kick(2). (4) and Kick(4a) keep the whole stem
    // with count 1, giving (4)(2) and Kick(4a)(2).
    if (stem.endsWithChar (')') && open > 0 && close == stem.length() - 1 && close > open + 1
        && stem.substring (open + 1, close).containsOnly ("0123456789"))
    {
        number = stem.substring (open + 1, close).getIntValue();
        stem = stem.substring (0, open);
    }

    // Behind "./": a name that starts with "~" is still a child, not a home folder.
    return file.getParentDirectory().getChildFile ("./" + stem + "(" + juce::String (number + attempt) + ")"
                                                   + file.getFileExtension());
}

bool writeAtomically (const juce::File& target, const juce::String& text)
{
    // The parent folder is created first, since the temporary must sit beside the target.
    if (! createFolderOrLog (target.getParentDirectory()))
        return false;

    const bool ok = replaceThroughTemporary (target, text);
    if (! ok)
        logLine ("Tallowmere: failed to write " + target.getFullPathName());
    return ok;
}

juce::uint64 fnv1a (const juce::String& text)
{
    juce::uint64 hash = 14695981039346656037ull;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Only the low byte of each code point is hashed, so U+0141 and U+0041 ('A') hash alike.
        hash ^= (juce::uint64) ((juce::uint32) p.getAndAdvance() & 0xffu);
        hash *= 1099511628211ull;
    }

    return hash;
}

void deleteIfPresent (const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();
}
} // namespace tallowmere::storefiles
