/*
 * Shared fixtures for the folder tests: a temporary directory that is removed afterwards, a WAV
 * writer that builds the bytes itself, and a fake analyser whose calls can be held and counted
 * across threads. It also has helpers that poll a SampleFolders until it is idle and read its rows
 * and status. Tests open SampleFolders with the fake's function, add a folder and wait with
 * settled before reading rows, because analysis runs on other threads.
 */
#pragma once
// Temporary folders, small real WAV files and a fake analysis for the folder tests.
#include "folders/SampleFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tallowmere::folders::test
{
struct TempDir
{
    TempDir()
    {
        // createTempFile gives an unused path, and the directory is then made there.
        root = juce::File::createTempFile ("folders-test");
        root.createDirectory();
    }
    ~TempDir()
    {
        // Permissions are restored first, because tests chmod files and folders to 0 and
        // deleteRecursively would otherwise fail to enter them.
        std::system (("chmod -R u+rwx '" + root.getFullPathName().toStdString() + "' 2>/dev/null").c_str());
        root.deleteRecursively();
    }
    // Names may contain slashes, such as "Drums/Kicks".
    juce::File operator/ (const char* name) const { return root.getChildFile (name); }
    juce::File root;
};

/** A 16-bit PCM WAV of `frames` frames, written by hand (no JUCE writer involved). */
inline void writeWav (const std::string& path, int frames, int channels = 1, int rate = 44100, int seed = 1)
{
    juce::MemoryOutputStream out;
    // Two bytes per sample, so 100 stereo frames take 400 data bytes.
    const int dataBytes = frames * channels * 2;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows this field. The 4-byte "WAVE", the 24-byte fmt chunk and
    // the 8-byte data header make 36, and the samples are added to that.
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 1 is PCM. Then come the channel count, the sample rate, the byte rate (rate ×
    // block size) and the block align.
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < frames * channels; ++i)
        out.writeShort ((short) ((i * 37 + seed * 1013) % 20000 - 10000));
    FILE* f = std::fopen (path.c_str(), "wb");
    // ASSERT_ only returns from this void function, so a failed open skips the write and marks the
    // test failed.
    ASSERT_NE (f, nullptr) << path;
    std::fwrite (out.getData(), 1, out.getDataSize(), f);
    std::fclose (f);
}

inline void writeWav (const juce::File& file, int frames, int channels = 1, int rate = 44100, int seed = 1)
{
    // The parent folder is created first, so tests can write nested paths such as
    // "Loops/Deep/Hat.wav".
    file.getParentDirectory().createDirectory();
    writeWav (file.getFullPathName().toStdString(), frames, channels, rate, seed);
}

/** Stands in for the analysis: records each call, answers from the file's name
    ("loop" in it: a loop at 120 BPM in Am; "fail": an error), and can be held. */
struct FakeAnalyser
{
    std::mutex lock;
    std::condition_variable cv;
    std::map<juce::String, int> calls;
    // Guarded by lock; hold() changes it and wakes any held calls.
    bool held = false;
    std::atomic<int> total { 0 };
    std::atomic<int> waiting { 0 }; // calls held right now
    std::atomic<int> stopped { 0 }; // held calls that returned early on shouldStop

    Analyser function()
    {
        // The lambda captures this, so the FakeAnalyser must outlive any SampleFolders that uses
        // it.
        return [this] (const juce::File& f, const std::function<bool()>& shouldStop)
        {
            {
                std::unique_lock g (lock);
                ++waiting;
                // Held, as a long analysis would be; it checks shouldStop now and then.
                while (held && ! shouldStop())
                    cv.wait_for (g, std::chrono::milliseconds (2));
                // The loop ends either because the hold was released or because shouldStop
                // returned true.
                --waiting;
                // If still held, the loop ended on shouldStop. The call is counted as stopped and
                // answered with an error, and it is not recorded in calls or total.
                if (held)
                {
                    ++stopped;
                    return AnalysisResult { "stopped" };
                }
                // calls is keyed by full path and updated under the lock. total counts only the
                // calls that got past the hold.
                ++calls[f.getFullPathName()];
            }
            ++total;
            AnalysisResult r;
            const auto name = f.getFileName();
            if (name.contains ("fail"))
            {
                r.error = "The analysis found no sound in it.";
                return r;
            }
            const bool loop = name.contains ("loop");
            r.kind = loop ? SoundKind::loop : SoundKind::oneShot;
            if (loop)
            {
                r.tempo = 120.0;
                r.key = "Am";
            }
            r.loudnessLufs = -14.0;
            r.peaks = juce::MemoryBlock ("\x01\x02\x03", 3);
            return r;
        };
    }
    void hold (bool h)
    {
        {
            std::lock_guard g (lock);
            held = h;
        }
        // Notified after releasing the lock. Held calls also wake every 2 ms by themselves to
        // check shouldStop.
        cv.notify_all();
    }
    int callsFor (const juce::File& f)
    {
        std::lock_guard g (lock);
        return calls[f.getFullPathName()];
    }
    void reset()
    {
        std::lock_guard g (lock);
        calls.clear();
        // waiting and stopped are left as they are, so stopped keeps counting across a whole test.
        total = 0;
    }
};

template <typename Pred>
bool eventually (Pred pred, int timeoutMs = 5000)
{
    // Returns true as soon as pred holds, checking every 5 ms, and false once the deadline has
    // passed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

inline std::optional<FolderStatus> statusOf (const SampleFolders& f, juce::int64 id)
{
    for (const auto& s : f.progress().folders)
        if (s.id == id)
            return s;
    return std::nullopt;
}

/** The folder is scanned and nothing else is going on. */
inline ::testing::AssertionResult settled (const SampleFolders& f, juce::int64 id, FolderState state = FolderState::ready)
{
    // Both the global busy flag and the folder's state have to hold in the same poll. A folder
    // shown as ready while other work still runs does not count.
    if (eventually ([&]
                    {
                        const auto p = f.progress();
                        const auto s = statusOf (f, id);
                        return ! p.busy && s && s->state == state;
                    }))
        return ::testing::AssertionSuccess();
    // On timeout, the last progress seen is reported to show where the scan stuck.
    const auto p = f.progress();
    const auto s = statusOf (f, id);
    return ::testing::AssertionFailure() << "busy " << p.busy << ", paused " << p.paused << ", state "
                                         << (s ? (int) s->state : -1) << ", seen " << p.filesSeen << ", analysed "
                                         << p.filesAnalysed << " of " << p.filesToAnalyse << ", note " << p.note;
}

inline SampleFolders::Options quickOptions()
{
    SampleFolders::Options o;
    // Short settle and missing-check times keep the tests that depend on them quick.
    o.settleMs = 30;
    o.missingCheckMs = 50;
    return o;
}

/** Every row of a folder, sounds or problems, by name. */
inline std::map<juce::String, SoundRow> rowsOf (const SampleFolders& f, juce::int64 id, bool problems = false)
{
    SoundQuery q;
    q.folderId = id;
    // Far above any test's file count, so no rows are cut off.
    q.limit = 10000;
    q.problems = problems;
    std::map<juce::String, SoundRow> rows;
    for (auto& r : f.query (q).rows)
        rows[r.relativePath] = r;
    return rows;
}
} // namespace tallowmere::folders::test
