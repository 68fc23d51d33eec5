#include "editor/webui/WebUIResources.h"

#include <WebUIData.h>

namespace tallowmere
{
WebUIResources::WebUIResources()
    : WebUIResources (WebUIData::webui_zip, (size_t) WebUIData::webui_zipSize)
{
}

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
    int index = -1;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (zip.getEntry (i)->filename == name)
        {
            index = i;
            break;
        }
    }

    if (index < 0)
        return std::nullopt;

    std::vector<std::byte> bytes;
    if (std::unique_ptr<juce::InputStream> entry { zip.createStreamForEntry (index) })
    {
        juce::MemoryBlock block;
        entry->readIntoMemoryBlock (block);
        const auto* begin = static_cast<const std::byte*> (block.getData());
        bytes.assign (begin, begin + block.getSize());
    }
    return bytes;
}
} // namespace tallowmere
