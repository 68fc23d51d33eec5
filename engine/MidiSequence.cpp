#include "engine/MidiSequence.h"

#include <algorithm>
#include <cmath>

namespace tallowmere
{
namespace
{
// The notes document is two levels deep; the framework's parser recurses once per
// level, so deeper text is refused before it gets there.
constexpr int maxNesting = 16;

constexpr int maxDigitRun = 15;     // no tick, duration or note needs more; JUCE's parser overflows past 18
constexpr int maxExponentDigits = 3; // its exponent overflows past 9

/** Nesting deeper than maxNesting, or outside strings a run of digits longer than
    maxDigitRun or an exponent longer than maxExponentDigits: refused before parsing. */
bool isRefusedBeforeParsing (const juce::String& text)
{
    int depth = 0, digits = 0;
    bool inString = false, escaped = false, inExponent = false;
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool isDigit = c >= '0' && c <= '9';
        if (! inString && (c == 'e' || c == 'E') && ((previous >= '0' && previous <= '9') || previous == '.'))
            inExponent = true;
        else if (! (isDigit || ((c == '+' || c == '-') && (previous == 'e' || previous == 'E'))))
            inExponent = false;
        previous = c;
        digits = ! inString && isDigit ? digits + 1 : 0;
        if (digits > maxDigitRun || (inExponent && digits > maxExponentDigits))
            return true;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

bool isNumber (const juce::var& v)
{
    return v.isDouble() || v.isInt() || v.isInt64();
}

/** A finite number, or nothing. */
std::optional<double> finiteNumber (const juce::var& v)
{
    if (! isNumber (v))
        return {};
    const auto d = (double) v;
    return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
}

/** A number in low..high taken as an integer (truncated), or nothing. */
std::optional<int> integerIn (const juce::var& v, int low, int high)
{
    const auto d = finiteNumber (v);
    if (! d || *d <= low - 1.0 || *d >= high + 1.0)
        return {};
    const auto i = (int) *d;
    return i >= low && i <= high ? std::optional<int> (i) : std::nullopt;
}

std::optional<MidiSequence::Note> readNote (const juce::var& entry, double ppq)
{
    const auto* fields = entry.getArray();
    if (fields == nullptr || fields->size() < 4)
        return {};

    const auto tick = finiteNumber (fields->getReference (0));
    const auto duration = finiteNumber (fields->getReference (1));
    const auto note = integerIn (fields->getReference (2), 0, 127);
    const auto velocity = integerIn (fields->getReference (3), 0, 127);
    if (! tick || ! duration || ! note || ! velocity || *tick < 0.0 || *duration <= 0.0)
        return {};

    MidiSequence::Note n;
    n.startBeat = *tick / ppq;
    n.endBeat = (*tick + *duration) / ppq;
    if (! std::isfinite (n.endBeat) || n.endBeat <= n.startBeat)
        return {}; // a duration lost to rounding against a huge tick
    n.note = *note;
    n.velocity = (float) *velocity / 127.0f;
    return n;
}
} // namespace

std::shared_ptr<const MidiSequence> MidiSequence::fromJson (const juce::String& json)
{
    if (json.length() > maxJsonLength || isRefusedBeforeParsing (json))
        return {};

    juce::var root;
    if (juce::JSON::parse (json, root).failed() || ! root.isObject())
        return {};

    const auto ppqValue = finiteNumber (root.getProperty ("ppq", 0));
    const double ppq = ppqValue ? *ppqValue : 0.0;
    const auto* entries = root.getProperty ("notes", {}).getArray();
    if (ppq < 1.0 || ppq > 32767.0 || entries == nullptr || entries->isEmpty())
        return {};

    auto sequence = std::make_shared<MidiSequence>();
    sequence->notes.reserve ((size_t) std::min (entries->size(), maxNotes));
    for (const auto& entry : *entries)
    {
        if ((int) sequence->notes.size() >= maxNotes)
            break;
        if (const auto note = readNote (entry, ppq))
            sequence->notes.push_back (*note);
    }

    if (sequence->notes.empty())
        return {};
    sequence->finish();
    return sequence;
}

void MidiSequence::finish()
{
    std::stable_sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.startBeat < b.startBeat; });

    double maxEnd = 0.0;
    for (const auto& n : notes)
        maxEnd = std::max (maxEnd, n.endBeat);
    // A note ending exactly on a bar line does not add a bar.
    lengthBeats = std::max (4.0 * std::ceil (maxEnd / 4.0 - 0.000001), 4.0);
}
} // namespace tallowmere
