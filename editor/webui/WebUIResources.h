#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <vector>

namespace tallowmere
{
/** The front-end's files, read from the zip archive compiled into the program.
    The archive's bytes are used in place; reads are serialised by one mutex. */
class WebUIResources
{
public:
    /** Opens the embedded archive. */
    WebUIResources();
    /** Opens an archive held elsewhere (the bytes must outlive this object). */
    WebUIResources (const void* zipData, size_t zipSize);

    /** The bytes of the entry named exactly `name`, or nothing if there is none. */
    std::optional<std::vector<std::byte>> read (const juce::String& name);

    int getNumEntries();
    juce::StringArray getEntryNames();

private:
    std::mutex mutex;
    juce::MemoryInputStream stream;
    juce::ZipFile zip;
};
} // namespace tallowmere
