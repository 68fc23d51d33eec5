#include "store/MachineIdentity.h"

#include <fcntl.h>
#include <unistd.h>

namespace tallowmere::machineidentity
{
namespace
{
// A file's bytes as a program's output would be read: a missing or unreadable file
// gives nothing, as `cat` prints nothing on its standard output then. procfs and sysfs
// report no length, so read to the end.
juce::String readAll (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};

    juce::MemoryOutputStream bytes;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        bytes.write (buffer, (size_t) n);
    }
    ::close (fd);
    return bytes.toString();
}

// The value of the first "key : value" line of /proc/cpuinfo, as lscpu shows it.
juce::String cpuinfoValue (const juce::StringArray& lines, const juce::String& key)
{
    for (const auto& line : lines)
    {
        const auto colon = line.indexOfChar (':');
        if (colon > 0 && line.substring (0, colon).trim() == key)
            return line.substring (colon + 1).trim();
    }
    return {};
}
} // namespace

juce::String linuxUniqueIdSource (const juce::File& dmiFolder, const juce::File& cpuinfo)
{
    auto data = readAll (dmiFolder.getChildFile ("board_serial"));

    // The board serial is enough on its own; without it, the BIOS texts.
    if (data.isEmpty())
        for (auto* name : { "bios_date", "bios_release", "bios_vendor", "bios_version" })
            data += readAll (dmiFolder.getChildFile (name));

    // lscpu's "CPU family", "Model", "Model name" and "Vendor ID" of an x86 machine are
    // these fields of the first processor.
    const auto lines = juce::StringArray::fromLines (readAll (cpuinfo));
    for (auto* key : { "cpu family", "model", "model name", "vendor_id" })
        data += cpuinfoValue (lines, key);

    return data;
}

juce::String linuxUniqueId (const juce::String& source)
{
    return juce::String ((juce::uint64) source.hashCode64());
}

const juce::StringArray& machineIdentifiers()
{
    static const juce::StringArray ids = []
    {
       #if JUCE_LINUX
        return juce::StringArray (linuxUniqueId (linuxUniqueIdSource (juce::File ("/sys/class/dmi/id"),
                                                                      juce::File ("/proc/cpuinfo"))));
       #else
        using Flags = juce::SystemStats::MachineIdFlags;
        auto list = juce::SystemStats::getMachineIdentifiers (Flags::uniqueId);
        return list.isEmpty() ? juce::SystemStats::getMachineIdentifiers (Flags::fileSystemId) : list;
       #endif
    }();
    return ids;
}
} // namespace tallowmere::machineidentity
