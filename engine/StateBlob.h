#pragma once

#include <cstddef>

namespace tallowmere
{
/** Whether data is a complete value tree in JUCE's binary form, every count and size
    inside it backed by the bytes that follow (at most 64 levels deep). Costs one pass
    over the bytes and allocates nothing, so a host's saved state can be checked before
    it is parsed: the parser trusts the counts, and a few bytes declaring a hundred
    million properties would keep it busy for seconds. */
bool isWellFormedValueTree (const void* data, size_t size) noexcept;
} // namespace tallowmere
