#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere
{
/** A musical key: tonic pitch class (0 = C ... 11 = B) and mode. */
struct MusicalKey
{
    int tonic = 0;
    bool minor = false;

    bool operator== (const MusicalKey&) const = default;
    /** "C", "F#m", "Bbm": sharps for major keys except F, Bb, Eb, Ab, Db; flats
        for minor keys where they are usual (Bbm, Ebm, Fm, Cm, Gm, Dm use flats). */
    std::string name() const;
};

/** What a file's name says about it. */
struct NameHints
{
    std::optional<double> bpm;       ///< "124bpm", "124 BPM", "bpm_124", or a lone 60..200 number
    bool bpmFromUnit = false;        ///< the tempo came with "bpm" beside it (a strong hint)
    std::optional<MusicalKey> key;   ///< "Am", "F#min", "C major", "Ebm", "Bb_maj"
    bool saysLoop = false;           ///< "loop", "groove", "beat" among the words
    bool saysOneShot = false;        ///< "one shot", "oneshot", "hit", "stab", "shot"
};

/** Reads tempo, key and loop/one-shot words out of a file name (with or without
    its extension). */
NameHints parseNameHints (const juce::String& fileName);

struct AnalysisOptions
{
    /** Onsets, key and loudness look at no more than this many seconds from the
        start; the length and the waveform peaks always cover the whole file. */
    double maxAnalysedSeconds = 60.0;
    /** Files longer than this are refused (peaks would mean decoding all of it). */
    double maxFileSeconds = 30.0 * 60.0;
    int numPeaks = 512;
};

struct SoundAnalysis
{
    /** Empty when the analysis worked; otherwise why not (and nothing else is set). */
    std::string error;

    double lengthSeconds = 0.0;
    int channels = 0;
    double sampleRate = 0.0;

    bool isLoop = false;
    /** For loops whose tempo could be read. beats and bars are set when the loop
        is a whole number of them (bars of 4/4), else 0. */
    std::optional<double> bpm;
    int beats = 0;                   ///< beats in the loop (0 when not whole)
    int bars = 0;                    ///< bars of 4/4 in the loop (0 when not whole)
    bool bpmFromName = false;

    std::optional<MusicalKey> key;   ///< none for atonal or percussive sounds
    bool keyFromName = false;
    float keyConfidence = 0.0f;      ///< correlation of the chosen key profile, -1..1

    /** Integrated loudness in LUFS (ITU-R BS.1770 / EBU R 128); empty for silence. */
    std::optional<double> loudnessLufs;

    /** numPeaks (min, max) pairs over the whole file, all channels together. */
    std::vector<std::pair<float, float>> peaks;

    bool ok() const noexcept { return error.empty(); }
};

/** Analyses one sound file. Pure: reads the file and nothing else, keeps no state
    between calls, so any number of threads may call it at once. shouldStop, when
    given, is asked between pieces of work; once it returns true the result carries
    the error "stopped". Never throws. */
SoundAnalysis analyseSound (const juce::File& file,
                            const AnalysisOptions& options = {},
                            const std::function<bool()>& shouldStop = {});
} // namespace tallowmere
