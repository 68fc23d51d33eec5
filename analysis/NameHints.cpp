#include "analysis/SoundAnalysis.h"

#include <array>
#include <cctype>

namespace tallowmere
{
namespace
{
enum class Kind { letters, digits };

struct Token
{
    std::string text;
    Kind kind;
};

/** Splits at separators and between letters and digits: "Loop_124BPM-F#min (2)"
    gives Loop, 124, BPM, F#min, 2. '#' and '.' inside a number stay with it. */
std::vector<Token> tokenise (const std::string& s)
{
    std::vector<Token> out;
    auto kindOf = [] (char c) -> int {
        const auto u = (unsigned char) c;
        if (std::isdigit (u)) return 1;
        if (std::isalpha (u) || c == '#') return 0;
        return -1;
    };
    size_t i = 0;
    while (i < s.size())
    {
        const int k = kindOf (s[i]);
        if (k < 0) { ++i; continue; }
        size_t j = i + 1;
        while (j < s.size())
        {
            const int kj = kindOf (s[j]);
            const bool decimalPoint = k == 1 && s[j] == '.' && j + 1 < s.size() && kindOf (s[j + 1]) == 1;
            if (kj != k && ! decimalPoint) break;
            ++j;
        }
        out.push_back ({ s.substr (i, j - i), k == 1 ? Kind::digits : Kind::letters });
        i = j;
    }
    return out;
}

std::string lower (std::string s)
{
    for (auto& c : s) c = (char) std::tolower ((unsigned char) c);
    return s;
}

/** -1: not a quality word; 0: major; 1: minor. */
int qualityWord (const std::string& t)
{
    const auto l = lower (t);
    if (t == "m" || l == "min" || l == "minor" || l == "moll") return 1;
    // A capital "M" alone is not taken for major: "FM", "DM" are names of synths.
    if (l == "maj" || l == "major" || l == "dur") return 0;
    return -1;
}

/** A note name with an optional quality: "A", "F#", "Bb", "Am", "C#min", "Ebmaj",
    "Gminor". bareNote tells when no quality was written. */
std::optional<MusicalKey> parseKeyToken (const std::string& t, bool& bareNote)
{
    static constexpr std::array<int, 7> pitch { 9, 11, 0, 2, 4, 5, 7 }; // A..G
    if (t.empty() || t[0] < 'A' || t[0] > 'G') return {};
    int pc = pitch[(size_t) (t[0] - 'A')];
    size_t i = 1;
    if (i < t.size() && t[i] == '#') { pc += 1; ++i; }
    else if (i < t.size() && t[i] == 'b' && (i + 1 == t.size() || qualityWord (t.substr (i + 1)) >= 0)) { pc += 11; ++i; }
    else if (lower (t.substr (i, 5)) == "sharp") { pc += 1; i += 5; }
    else if (lower (t.substr (i, 4)) == "flat") { pc += 11; i += 4; }
    const auto rest = t.substr (i);
    bareNote = rest.empty();
    int q = 0;
    if (! rest.empty() && (q = qualityWord (rest)) < 0) return {};
    return MusicalKey { pc % 12, q == 1 };
}
} // namespace

std::string MusicalKey::name() const
{
    static constexpr std::array<const char*, 12> sharps { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static constexpr std::array<const char*, 12> flats { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    const int pc = ((tonic % 12) + 12) % 12;
    // Major keys with flats: F Bb Eb Ab Db; minor keys with flats: Dm Gm Cm Fm Bbm Ebm.
    const bool useFlats = minor ? (pc == 2 || pc == 7 || pc == 0 || pc == 5 || pc == 10 || pc == 3)
                                : (pc == 5 || pc == 10 || pc == 3 || pc == 8 || pc == 1);
    std::string n = useFlats ? flats[(size_t) pc] : sharps[(size_t) pc];
    return minor ? n + "m" : n;
}

NameHints parseNameHints (const juce::String& fileName)
{
    NameHints hints;
    auto base = fileName.fromLastOccurrenceOf ("/", false, false);
    const auto ext = base.fromLastOccurrenceOf (".", false, false).toLowerCase();
    if (base.containsChar ('.') && ext.length() <= 4 && ext.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789"))
        base = base.upToLastOccurrenceOf (".", false, false);
    const auto name = base.toStdString();
    const auto tokens = tokenise (name);

    const auto flat = lower (name);
    std::string squeezed;
    for (char c : flat) if (std::isalnum ((unsigned char) c)) squeezed += c;
    hints.saysLoop = flat.find ("loop") != std::string::npos || flat.find ("groove") != std::string::npos;
    hints.saysOneShot = squeezed.find ("oneshot") != std::string::npos;

    bool unitAfterFound = false;
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const auto& t = tokens[i];
        const auto l = lower (t.text);
        if (t.kind == Kind::letters && (l == "hit" || l == "stab" || l == "shot" || l == "os"))
            hints.saysOneShot = true;

        if (t.kind == Kind::digits)
        {
            const double v = std::atof (t.text.c_str());
            const bool unitAfter = i + 1 < tokens.size() && lower (tokens[i + 1].text) == "bpm";
            const bool unitBefore = i > 0 && lower (tokens[i - 1].text) == "bpm";
            // "124bpm" beats "bpm 124" beats a lone number; the first of a kind wins,
            // so "110_BPM_48" (a take number after it) stays 110.
            if (unitAfter && v >= 30.0 && v <= 300.0 && ! (hints.bpmFromUnit && unitAfterFound))
            {
                hints.bpm = v;
                hints.bpmFromUnit = unitAfterFound = true;
            }
            else if (unitBefore && ! hints.bpmFromUnit && v >= 30.0 && v <= 300.0)
            {
                hints.bpm = v;
                hints.bpmFromUnit = true;
            }
            else if (! hints.bpmFromUnit && ! hints.bpm && v >= 60.0 && v <= 200.0 && t.text.size() <= 3)
                hints.bpm = v;
        }
    }

    // The key: the last key-like token wins (names often start with a pack or
    // instrument name and end with the musical facts). A bare letter counts only
    // with a quality word after it ("C major", "A_min"), "key"/"in" before it, or a
    // tempo with its unit elsewhere in the name.
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (tokens[i].kind != Kind::letters) continue;
        bool bare = false;
        auto key = parseKeyToken (tokens[i].text, bare);
        if (! key) continue;
        if (bare)
        {
            const int q = i + 1 < tokens.size() ? qualityWord (tokens[i + 1].text) : -1;
            const auto before = [&] (size_t back) { return i >= back ? lower (tokens[i - back].text) : std::string(); };
            const bool keyBefore = before (1) == "key" || before (1) == "in" || (before (1) == "of" && before (2) == "key");
            // A lone "m" after a letter is too weak ("A m"), but "min"/"minor"/"maj" are not.
            const bool strongQuality = q >= 0 && tokens[i + 1].text != "m";
            if (strongQuality) key->minor = q == 1;
            // A lone capital beside a tempo with its unit ("Loop_D_110_BPM") is a key
            // too; without one ("Kick A") it is more likely a variant's letter.
            else if (! keyBefore && tokens[i].text.size() == 1 && ! hints.bpmFromUnit) continue;
        }
        hints.key = key;
    }
    return hints;
}
} // namespace tallowmere
