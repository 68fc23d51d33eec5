// The web view's request paths: whatever a page asks for, the archive name served is
// relative and never climbs out of the archive, and looking it up is safe.
#include "editor/webui/ArchivePath.h"
#include "engine/Utf8.h"

namespace
{
juce::ZipFile& archive()
{
    static juce::MemoryBlock bytes = [] {
        juce::ZipFile::Builder builder;
        for (auto name : { "index.html", "assets/app.js", "assets/deep/style.css", "a b.txt" })
            builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (name, strlen (name)), true), 0, name,
                              juce::Time());
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    }();
    static juce::MemoryInputStream stream (bytes, false);
    static juce::ZipFile zip (stream);
    return zip;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The text arrives as a juce::String from the page, so it is valid UTF-8.
    if (size > 0x7fffffff || ! tallowmere::isWellFormedUtf8 (data, size))
        return 0;
    const auto path = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto name = tallowmere::archivePathFor (path);
    if (name.isEmpty())
        return 0;
    if (name.startsWithChar ('/') || name.contains ("..") || name.containsAnyOf ("\\:"))
        __builtin_trap();
    if (const auto* entry = archive().getEntry (name, false))
    {
        std::unique_ptr<juce::InputStream> in (archive().createStreamForEntry (*entry));
        if (in == nullptr)
            __builtin_trap();
        juce::MemoryBlock content;
        in->readIntoMemoryBlock (content);
    }
    return 0;
}
