/*
 * Serves entries of a zip archive held in memory. The stream reads the archive's bytes in place
 * and the ZipFile indexes it through that stream. Every public call holds the one mutex, so entry
 * reads never run at the same time.
 */
#include "editor/webui/WebUIResources.h"

#include <WebUIData.h>

namespace tallowmere
{
WebUIResources::WebUIResources()
    : WebUIResources (WebUIData::webui_zip, (size_t) WebUIData::webui_zipSize)
{
}

// Members are built in declaration order, so the stream exists before the ZipFile takes it; false
// tells MemoryInputStream not to copy the bytes.
WebUIResources::WebUIResources (const void* zipData, size_t zipSize)
    : stream (zipData, zipSize, false), zip (stream)
{
}

int WebUIResources::getNumEntries()
{
    const std::lock_guard lock (mutex);
    return zip.getNumEntries();
}

juce::StringArray WebUIResources::getEntryNames()
{
    const std::lock_guard lock (mutex);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    return names;
}

std::optional<std::vector<std::byte>> WebUIResources::read (const juce::String& name)
{
    const std::lock_guard lock (mutex);

    // Exact, case-sensitive match on the full name; the first one wins.
    const auto index = zip.getIndexOfFileName (name, false);
    if (index < 0)
        return std::nullopt;

    // Inflate straight into the answer; an entry that breaks off yields what was read.
    std::vector<std::byte> bytes ((size_t) juce::jmax ((juce::int64) 0, zip.getEntry (index)->uncompressedSize));
    size_t read = 0;
    if (std::unique_ptr<juce::InputStream> entry { zip.createStreamForEntry (index) })
    {
        while (read < bytes.size())
        {
            // The request is cast to int because InputStream::read takes an int count.
            const auto got = entry->read (bytes.data() + read, (int) (bytes.size() - read));
            if (got <= 0)
                break;
            read += (size_t) got;
        }
    }
    // A stream that could not be created leaves read at zero, giving an empty vector rather than
    // nothing.
    bytes.resize (read);
    return bytes;
}
} // namespace tallowmere
