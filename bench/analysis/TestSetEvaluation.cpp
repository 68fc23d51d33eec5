/*
 * Drives the accuracy check over the rendered set. ensureSet runs the set-making script,
 * readManifest turns its tab-separated manifest into Entry rows, and evaluate analyses every file
 * on worker threads before comparing each SoundAnalysis with its Entry and counting right answers
 * and kinds of mistake into Figures. print then writes those figures and one line per missed file.
 * evaluate needs entries from readManifest on the same folder, since it opens each file by the
 * name in the row.
 */
#include "TestSetEvaluation.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include <sys/resource.h>

namespace tallowmere::analysis_set
{
namespace
{
std::optional<MusicalKey> keyFromText (const std::string& text)
{
    // A dash or an empty cell means the row has no key.
    if (text == "-" || text.empty()) return {};
    // The "key " prefix makes parseNameHints take the cell as a key spelled in a file name, so the
    // manifest uses the same spellings as names do, such as "Am" or "F#min".
    const auto hints = parseNameHints (juce::String ("key ") + text);
    return hints.key;
}

// Builds the "got" half of a miss line, in the same words the expected half uses.
std::string describe (const SoundAnalysis& a)
{
    std::ostringstream s;
    s << (a.isLoop ? "loop" : "one-shot");
    if (a.bpm) s << " " << std::fixed << std::setprecision (2) << *a.bpm << " BPM, " << a.bars << " bars" << (a.bpmFromName ? " (name)" : "");
    s << ", key " << (a.key ? a.key->name() : "none") << (a.keyFromName ? " (name)" : "");
    return s.str();
}
} // namespace

std::string ensureSet (const std::string& folder)
{
    const std::string command = "python3 '" TALLOWMERE_ANALYSIS_SET_SCRIPT "' '" + folder + "'";
    // Any non-zero exit status from the shell or the script counts as failure, and the message
    // carries the whole command.
    if (std::system (command.c_str()) != 0)
        return "could not make the accuracy set with: " + command;
    return {};
}

std::vector<Entry> readManifest (const std::string& folder)
{
    std::vector<Entry> entries;
    // If the manifest cannot be opened, both getline calls fail and the result is empty.
    std::ifstream in (folder + "/manifest.tsv");
    std::string line;
    std::getline (in, line); // header
    while (std::getline (in, line))
    {
        std::vector<std::string> cells;
        std::stringstream ss (line);
        for (std::string cell; std::getline (ss, cell, '\t');) cells.push_back (cell);
        // Rows with fewer than seven cells are skipped without a message.
        if (cells.size() < 7) continue;
        Entry e;
        e.file = cells[0];
        e.kind = cells[1];
        e.loop = cells[2] == "1";
        // A dash in the tempo column becomes 0, which only one-shots are expected to have.
        e.bpm = cells[3] == "-" ? 0.0 : std::atof (cells[3].c_str());
        e.bars = std::atoi (cells[4].c_str());
        e.key = keyFromText (cells[5]);
        e.hinted = cells[6] == "1";
        entries.push_back (e);
    }
    return entries;
}

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // User plus system time of the whole process, so the time of every worker thread is included.
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}
} // namespace

Figures evaluate (const std::string& folder, const std::vector<Entry>& entries, int threads)
{
    const double cpuBefore = processCpuSeconds();
    std::vector<SoundAnalysis> results (entries.size());
    // Each worker claims the next index, and the fetch-and-increment hands each index to exactly
    // one thread. Each results slot is therefore written once, and it is read only after the join.
    std::atomic<size_t> next { 0 };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max (1, threads); ++t)
        workers.emplace_back ([&] {
            // The counter may run past the end by one per thread. Those indices fail the test and
            // are never used.
            for (size_t i; (i = next++) < entries.size();)
                results[i] = analyseSound (juce::File (folder).getChildFile (entries[i].file));
        });
    for (auto& w : workers) w.join();

    Figures f;
    f.threads = std::max (1, threads);
    f.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // The CPU time spans the same interval as the wall time but counts every thread, so with two
    // busy threads it can be near twice the wall time.
    f.cpuSeconds = processCpuSeconds() - cpuBefore;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto& a = results[i];
        ++f.files;
        // A failed file counts only toward files and errors. Its length is not added to
        // audioSeconds.
        if (! a.ok())
        {
            ++f.errors;
            f.misses.push_back (e.file + ": error " + a.error);
            continue;
        }
        f.audioSeconds += a.lengthSeconds;
        bool miss = false;
        if (e.loop)
        {
            ++f.loops;
            f.loopsCalledLoops += a.isLoop ? 1 : 0;
            if (! e.hinted) ++f.unhintedLoops;
            if (! a.bpm) { ++f.tempoNone; miss = true; }
            else
            {
                const double ratio = *a.bpm / e.bpm;
                // Right means within 1 %: at an expected 120 BPM, any answer from 118.8 to 121.2.
                if (std::abs (ratio - 1.0) <= 0.01)
                {
                    ++f.tempoRight;
                    if (! e.hinted) ++f.unhintedTempoRight;
                    f.barsRight += a.bars == e.bars ? 1 : 0;
                }
                else
                {
                    miss = true;
                    // Both windows are 2 % of the target: an answer of 240.5 for 120 gives a ratio
                    // of 2.004 and counts as double.
                    if (std::abs (ratio - 2.0) <= 0.04 || std::abs (ratio - 0.5) <= 0.01) ++f.tempoHalfOrDouble;
                    else ++f.tempoOther;
                }
            }
        }
        else
        {
            ++f.oneShots;
            f.oneShotsCalledOneShots += a.isLoop ? 0 : 1;
            f.oneShotsWithTempo += a.bpm ? 1 : 0;
            // A one-shot is missed if it is called a loop or is given any tempo.
            miss = miss || a.isLoop || a.bpm.has_value();
        }
        if (e.kind == "drums")
        {
            ++f.drums;
            // Drum files should have no key, so any key is a miss.
            if (a.key) { ++f.drumsWithKey; miss = true; }
        }
        if (e.key)
        {
            ++f.keyed;
            const bool exact = a.key && *a.key == *e.key;
            if (e.kind == "chords") { ++f.chordsKeyed; f.chordsKeyExact += exact ? 1 : 0; }
            if (e.kind == "bass") { ++f.bassKeyed; f.bassKeyExact += exact ? 1 : 0; }
            if (! e.hinted) { ++f.unhintedKeyed; f.unhintedKeyExact += exact ? 1 : 0; }
            if (exact) ++f.keyExact;
            else
            {
                miss = true;
                // The semitones from the expected tonic up to the answer, in 0..11. The double
                // modulo keeps negatives in range: A minor (9) read as C major (0) gives (0 - 9) %
                // 12 = -9, then 3.
                const int up = a.key ? ((a.key->tonic - e.key->tonic) % 12 + 12) % 12 : -1;
                // For a relative key, a minor key's relative major lies 3 semitones up and a major
                // key's relative minor 9 up. A fifth is 7 or 5 either way in the same mode, and a
                // parallel key has the same tonic in the other mode.
                if (! a.key) ++f.keyNone;
                else if (a.key->minor != e.key->minor && up == (e.key->minor ? 3 : 9)) ++f.keyRelative;
                else if (a.key->minor == e.key->minor && (up == 7 || up == 5)) ++f.keyFifth;
                else if (a.key->minor != e.key->minor && up == 0) ++f.keyParallel;
                else ++f.keyOther;
            }
        }
        if (miss)
        {
            std::ostringstream s;
            s << e.file << ": expected " << (e.loop ? "loop" : "one-shot");
            if (e.loop) s << " " << e.bpm << " BPM " << e.bars << " bars";
            s << ", key " << (e.key ? e.key->name() : "none") << "; got " << describe (a);
            f.misses.push_back (s.str());
        }
    }
    return f;
}

void print (const Figures& f, std::ostream& out)
{
    const auto pc = [] (int a, int b) {
        std::ostringstream s;
        // Figures::percent gives 0 when the total is 0, so an empty category prints "0/0 (0.0 %)".
        s << a << "/" << b << " (" << std::fixed << std::setprecision (1) << Figures::percent (a, b) << " %)";
        return s.str();
    };
    out << "analysis accuracy set: " << f.files << " files, " << std::fixed << std::setprecision (1) << f.audioSeconds
        << " s of audio, " << f.errors << " errors\n";
    out << "  tempo within 1 %:     " << pc (f.tempoRight, f.loops) << "; half/double " << f.tempoHalfOrDouble
        << ", other " << f.tempoOther << ", none " << f.tempoNone << "\n";
    out << "    without name hints: " << pc (f.unhintedTempoRight, f.unhintedLoops) << "; bars right "
        << pc (f.barsRight, f.tempoRight) << "\n";
    out << "  loops called loops:   " << pc (f.loopsCalledLoops, f.loops) << "; one-shots called one-shots "
        << pc (f.oneShotsCalledOneShots, f.oneShots) << " (with a tempo: " << f.oneShotsWithTempo << ")\n";
    out << "  key exact:            " << pc (f.keyExact, f.keyed) << "; chord loops " << pc (f.chordsKeyExact, f.chordsKeyed)
        << ", bass lines " << pc (f.bassKeyExact, f.bassKeyed) << ", without name hints " << pc (f.unhintedKeyExact, f.unhintedKeyed) << "\n";
    out << "    confusions: relative " << f.keyRelative << ", fifth " << f.keyFifth << ", parallel " << f.keyParallel
        << ", other " << f.keyOther << ", no key " << f.keyNone << "; drum loops given a key " << f.drumsWithKey << "/" << f.drums << "\n";
    // Divisions are guarded against zero time and zero files. The last figure takes the CPU cost
    // per file and doubles the rate, assuming two cores each spending that much per file.
    out << "  speed: " << std::setprecision (1) << f.filesPerSecond() << " files/s on " << f.threads << " threads ("
        << f.audioSeconds / std::max (1e-9, f.wallSeconds) << " s of audio per s); CPU time "
        << std::setprecision (2) << 1000.0 * f.cpuSeconds / std::max (1, f.files) << " ms a file, "
        << 1000.0 * f.cpuSeconds / std::max (1e-9, f.audioSeconds) << " ms per s of audio, so "
        << std::setprecision (0) << 2.0 * f.files / std::max (1e-9, f.cpuSeconds) << " files/s on 2 idle cores\n";
    for (const auto& m : f.misses)
        out << "  miss: " << m << "\n";
}
} // namespace tallowmere::analysis_set
