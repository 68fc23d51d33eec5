#include "store/StoreFiles.h"

#include "store/Diagnostics.h"

#include <tallowmere/StoreSettings.h>


namespace tallowmere::storefiles
{
namespace
{
// Fixed so a cache written with key 0 reads back; any non-zero value works.
constexpr juce::uint64 fallbackState = storeSettings::scramblerFallbackState;
static_assert (fallbackState != 0, "xorshift64* needs a non-zero state");
} // namespace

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

    if (in.read (bytes.getData(), (size_t) size) != (int) size)
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                                     (int) bytes.getSize()));
}

bool replaceThroughTemporary (const juce::File& target, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);
    juce::TemporaryFile temp (target);
    bool ok = false;

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
        {
            ok = out.write (utf8, length);
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }

    // The stream does not report a short write (a disk that fills up part-way),
    // so the size on disk is what counts.
    ok = ok && temp.getFile().getSize() == (juce::int64) length;
    ok = ok && temp.overwriteTargetFileWithTemporary();
    deleteIfPresent (temp.getFile());
    return ok;
}

bool writeAtomically (const juce::File& target, const juce::String& text)
{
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
