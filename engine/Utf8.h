#pragma once

#include <cstddef>
#include <cstdint>

namespace tallowmere
{
/** Whether n bytes are well-formed UTF-8 with no NUL: no overlong forms, surrogates or
    code points past U+10FFFF. JUCE's strings read and write past their buffers on
    malformed UTF-8, so bytes from outside are checked with this before they become one. */
inline bool isWellFormedUtf8 (const void* data, size_t n) noexcept
{
    const auto* s = static_cast<const uint8_t*> (data);
    for (size_t i = 0; i < n;)
    {
        const uint8_t b = s[i];
        if (b == 0)
            return false;
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0, min = 0;
        if ((b & 0xe0) == 0xc0) { extra = 1; cp = b & 0x1fu; min = 0x80; }
        else if ((b & 0xf0) == 0xe0) { extra = 2; cp = b & 0x0fu; min = 0x800; }
        else if ((b & 0xf8) == 0xf0) { extra = 3; cp = b & 0x07u; min = 0x10000; }
        else
            return false;
        if (n - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            if ((s[i + (size_t) k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + (size_t) k] & 0x3fu);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}
} // namespace tallowmere
