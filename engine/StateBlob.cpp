#include "engine/StateBlob.h"

#include "engine/Utf8.h"

#include <cstdint>

namespace tallowmere
{
namespace
{
// Value markers of juce::var's binary form.
enum : uint8_t { markerInt = 1, markerBoolTrue = 2, markerBoolFalse = 3, markerDouble = 4, markerString = 5,
                 markerInt64 = 6, markerArray = 7, markerBinary = 8 };

constexpr int maxDepth = 64;
constexpr size_t smallestProperty = 3; // a one-letter name, its terminator, an empty value
constexpr size_t smallestTree = 4;     // a one-letter type, its terminator, two zero counts

/** A bounds-checked reader over [pos, end). */
struct Cursor
{
    const uint8_t* pos;
    const uint8_t* end;

    size_t left() const noexcept { return (size_t) (end - pos); }

    /** A non-negative compressed int as OutputStream::writeCompressedInt writes it. */
    bool count (size_t& value) noexcept
    {
        if (left() < 1)
            return false;
        const uint8_t head = *pos++;
        const int n = head & 0x7f;
        if (head == 0)
        {
            value = 0;
            return true;
        }
        if (n > 4 || (head & 0x80) != 0 || left() < (size_t) n)
            return false;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= (uint32_t) pos[i] << (8 * i);
        pos += n;
        if (v > 0x7fffffffu)
            return false;
        value = v;
        return true;
    }

    /** A zero-terminated string of valid UTF-8; empty ones are refused when nonEmpty. */
    bool string (bool nonEmpty) noexcept
    {
        const uint8_t* p = pos;
        while (p < end && *p != 0)
            ++p;
        if (p == end || (nonEmpty && p == pos) || ! isUtf8 (pos, (size_t) (p - pos)))
            return false;
        pos = p + 1;
        return true;
    }

    /** No malformed UTF-8 may reach JUCE's strings through the parser. */
    static bool isUtf8 (const uint8_t* text, size_t n) noexcept { return isWellFormedUtf8 (text, n); }
};

bool value (Cursor& in, int depth) noexcept;

bool valueBody (Cursor body, int depth) noexcept
{
    const uint8_t marker = *body.pos++;
    const size_t size = body.left();
    switch (marker)
    {
        case markerInt: return size == 4;
        case markerInt64:
        case markerDouble: return size == 8;
        case markerBoolTrue:
        case markerBoolFalse: return size == 0;
        case markerArray:
        {
            size_t items = 0;
            if (depth >= maxDepth || ! body.count (items) || items > body.left())
                return false;
            for (size_t i = 0; i < items; ++i)
                if (! value (body, depth + 1))
                    return false;
            return body.left() == 0;
        }
        case markerString:
        {
            // Written with its terminator; the text is what comes before the first zero.
            size_t n = 0;
            while (n < size && body.pos[n] != 0)
                ++n;
            return Cursor::isUtf8 (body.pos, n);
        }
        default: return true; // binary data and unknown kinds are skipped whole
    }
}

bool value (Cursor& in, int depth) noexcept
{
    size_t size = 0;
    if (! in.count (size) || size > in.left())
        return false;
    if (size == 0)
        return true;
    const Cursor body { in.pos, in.pos + size };
    in.pos += size;
    return valueBody (body, depth);
}

bool tree (Cursor& in, int depth) noexcept
{
    if (depth >= maxDepth || ! in.string (true))
        return false;

    size_t properties = 0;
    if (! in.count (properties) || properties > in.left() / smallestProperty)
        return false;
    for (size_t i = 0; i < properties; ++i)
        if (! in.string (true) || ! value (in, depth))
            return false;

    size_t children = 0;
    if (! in.count (children) || children > in.left() / smallestTree)
        return false;
    for (size_t i = 0; i < children; ++i)
        if (! tree (in, depth + 1))
            return false;
    return true;
}
} // namespace

bool isWellFormedValueTree (const void* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;
    Cursor in { static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size };
    return tree (in, 0);
}
} // namespace tallowmere
