#pragma once

#include <juce_core/juce_core.h>

namespace tallowmere
{
/** A file name cut to at most `maxChars` characters and `maxBytes` bytes of UTF-8,
    its extension (a last dot with at most 16 characters behind it) kept whole. Cut
    between code points, so a multibyte name stays valid UTF-8. */
inline juce::String fitFileName (const juce::String& name, int maxChars, int maxBytes)
{
    const auto bytes = [] (const juce::String& s) { return (int) s.getNumBytesAsUTF8(); };

    if (name.length() <= maxChars && bytes (name) <= maxBytes)
        return name;

    const auto dot = name.lastIndexOfChar ('.');
    const auto extension = dot > 0 && name.length() - dot <= 16 ? name.substring (dot) : juce::String();
    auto stem = name.dropLastCharacters (extension.length());
    stem = stem.substring (0, juce::jmax (0, maxChars - extension.length()));

    while (stem.isNotEmpty() && bytes (stem) + bytes (extension) > maxBytes)
        stem = stem.dropLastCharacters (juce::jmax (1, (bytes (stem) + bytes (extension) - maxBytes) / 4));

    return stem.trimEnd() + extension;
}
} // namespace tallowmere
