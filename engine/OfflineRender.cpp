#include "engine/OfflineRender.h"

#include "engine/CubicInterpolation.h"
#include "engine/PreviewPlayer.h"
#include "engine/Stretcher.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tallowmere
{
namespace
{
constexpr int minRegionFrames = 16;
constexpr int maxLabelLength = 60;
constexpr double maxSourceSeconds = 1800.0;
constexpr int maxBaseNameBytes = 240;

/** Nearest integer, halves away from zero, limited to lo..hi. */
juce::int64 roundFrames (double x, juce::int64 lo, juce::int64 hi)
{
    const double r = std::round (x);
    if (! (r > (double) lo))
        return lo;
    return r >= (double) hi ? hi : (juce::int64) r;
}

juce::AudioBuffer<float> copyRegion (const Sound& sound, const RenderEdit& edit)
{
    const double rate = sound.sampleRate;
    const juce::int64 len = sound.getNumFrames();
    const auto s0 = roundFrames (edit.start * rate, 0, len);
    const auto e0 = edit.end > 0.0 ? roundFrames (edit.end * rate, s0, len) : len;
    const int count = (int) (e0 - s0);

    juce::AudioBuffer<float> work (sound.getNumChannels(), count);
    for (int c = 0; c < work.getNumChannels(); ++c)
        work.copyFrom (c, 0, sound.buffer, c, (int) s0, count);
    return work;
}

void reverseFrames (juce::AudioBuffer<float>& work)
{
    for (int c = 0; c < work.getNumChannels(); ++c)
        std::reverse (work.getWritePointer (c), work.getWritePointer (c) + work.getNumSamples());
}

/** Pitch by plain resampling, for regions too short for the stretcher; the tempo
    ratio is not applied. */
juce::AudioBuffer<float> resampleByPitch (const juce::AudioBuffer<float>& work, double semitones)
{
    const double p = std::pow (2.0, semitones / 12.0);
    const int count = work.getNumSamples();
    const int outLen = (int) std::max<juce::int64> (minRegionFrames, roundFrames (count / p, 0, 1 << 30));

    juce::AudioBuffer<float> out (work.getNumChannels(), outLen);
    for (int c = 0; c < work.getNumChannels(); ++c)
    {
        const float* src = work.getReadPointer (c);
        float* dst = out.getWritePointer (c);
        for (int i = 0; i < outLen; ++i)
            dst[i] = cubicAt (src, count, i * p);
    }
    return out;
}

bool stopRequested (const ShouldStop& shouldStop) { return shouldStop != nullptr && shouldStop(); }

juce::AudioBuffer<float> stretch (const juce::AudioBuffer<float>& work, double rate, double semitones, double ratio,
                                  const ShouldStop& shouldStop)
{
    const int count = work.getNumSamples();
    const int outLen = (int) std::max<juce::int64> (minRegionFrames, roundFrames (count / ratio, 0, 1 << 30));

    juce::AudioBuffer<float> out (work.getNumChannels(), outLen);
    if (! Stretcher::exact (work.getNumChannels(), (double) (float) rate, std::pow (2.0f, (float) semitones / 12.0f),
                            work.getArrayOfReadPointers(), count, out.getArrayOfWritePointers(), outLen, shouldStop))
        return stopRequested (shouldStop) ? out : resampleByPitch (work, semitones);
    return out;
}

void applyFades (juce::AudioBuffer<float>& work, double rate, double fadeIn, double fadeOut)
{
    const int n = work.getNumSamples();
    const auto nIn = (int) roundFrames (fadeIn * rate, 0, n);
    const auto nOut = (int) roundFrames (fadeOut * rate, 0, n);

    for (int c = 0; c < work.getNumChannels(); ++c)
    {
        float* x = work.getWritePointer (c);
        if (nIn > 0)
        {
            const float step = 1.0f / (float) nIn;
            float gain = 0.0f;
            for (int k = 0; k < nIn; ++k, gain += step)
                x[k] *= gain;
        }
        if (nOut > 0)
        {
            const float step = 1.0f / (float) nOut;
            float gain = 1.0f;
            for (int j = 0; j < nOut; ++j, gain -= step)
                x[n - nOut + j] *= gain;
        }
    }
}

void normalise (juce::AudioBuffer<float>& work)
{
    float peak = 0.0f;
    for (int c = 0; c < work.getNumChannels(); ++c)
        peak = std::max (peak, work.getMagnitude (c, 0, work.getNumSamples()));
    if (peak > 0.00001f)
        work.applyGain (0.97f / peak); // peak at -0.26 dBFS
}

/** The rendered file, written without a buffer of its own and synced when it closes;
    any failed write sets `failed`, also those the WAV writer makes while it closes
    (the last samples and the final header), which a FileOutputStream drops unreported
    and which would leave a truncated copy looking whole. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, bool& failedFlag) : failed (failedFlag)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        failed = fd < 0;
    }

    ~CheckedFileStream() override
    {
        if (fd < 0)
            return;
        if (::fsync (fd) != 0)
            failed = true;
        if (::close (fd) != 0)
            failed = true;
    }

    bool openedOk() const { return fd >= 0; }
    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (fd < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fail();
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        auto* p = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            const auto n = fd >= 0 ? ::write (fd, p, numBytes) : -1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail();
            p += n;
            numBytes -= (size_t) n;
            position += n;
        }
        return true;
    }

private:
    bool fail()
    {
        failed = true;
        return false;
    }

    bool& failed;
    int fd = -1;
    juce::int64 position = 0;
};

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& frames, double sampleRate,
               const ShouldStop& shouldStop)
{
    bool failed = false; // outlives the stream, which the writer deletes
    auto stream = std::make_unique<CheckedFileStream> (file, failed);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) frames.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    // Samples beyond +-1 are clipped by the conversion to 24 bits. In pieces, so that
    // a long file can be given up between them.
    constexpr int piece = 1 << 16;
    bool written = true;
    for (int done = 0; written && done < frames.getNumSamples(); done += piece)
    {
        if (stopRequested (shouldStop))
            return false;
        written = writer->writeFromAudioSampleBuffer (frames, done, std::min (piece, frames.getNumSamples() - done));
    }
    writer.reset(); // closing writes the last samples and the header's final sizes
    return written && ! failed;
}
} // namespace

juce::String cleanRenderLabel (const juce::var& label)
{
    if (! label.isString())
        return "edit";
    const auto cleaned = label.toString()
                             .substring (0, maxLabelLength)
                             .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 #+-.")
                             .trim();
    return cleaned.isEmpty() ? juce::String ("edit") : cleaned;
}

juce::String renderBaseName (const juce::File& source, const juce::String& label)
{
    // Within 240 bytes, so ".wav" and a number still fit the 255 of a file name; the
    // source's part gives way, never the label.
    const auto suffix = " (" + label + ")";
    auto stem = source.getFileNameWithoutExtension();
    while (stem.isNotEmpty() && (int) (stem.getNumBytesAsUTF8() + suffix.getNumBytesAsUTF8()) > maxBaseNameBytes)
        stem = stem.dropLastCharacters (1);
    return stem.trimEnd() + suffix;
}

std::optional<juce::AudioBuffer<float>> applyEdit (const Sound& sound, const RenderEdit& edit, const ShouldStop& shouldStop)
{
    auto work = copyRegion (sound, edit);
    if (work.getNumSamples() < minRegionFrames)
        return std::nullopt;

    if (edit.reverse)
        reverseFrames (work);

    const double ratio = tempoRatio (edit.soundBpm, edit.targetBpm);
    if (std::abs (edit.semitones) > 0.001 || std::abs (ratio - 1.0) > 0.001)
        work = stretch (work, sound.sampleRate, edit.semitones, ratio, shouldStop);
    if (stopRequested (shouldStop))
        return work; // the caller sees the request too and discards this

    applyFades (work, sound.sampleRate, edit.fadeIn, edit.fadeOut);
    if (edit.normalize)
        normalise (work);
    return work;
}

RenderResult writeRender (const juce::AudioBuffer<float>& frames, double sampleRate,
                          const juce::File& folder, const juce::String& baseName, const ShouldStop& shouldStop)
{
    // Behind "./": a name that starts with "~" is a child too, not someone's home folder.
    const auto legalName = "./" + juce::File::createLegalFileName (baseName);
    auto target = folder.getNonexistentChildFile (legalName, ".wav", false);
    const auto failure = [&] { return RenderResult { false, {}, renderErrors::cannotSave + target.getFullPathName() }; };

    if (! folder.createDirectory())
        return failure();

    // A hidden name of its own: it never shows as a sound, nor meets another render's.
    const auto temp = folder.getChildFile (".tallowmere-render-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                           + ".tmp");
    if (! writeWav (temp, frames, sampleRate, shouldStop))
    {
        temp.deleteFile();
        return stopRequested (shouldStop) ? RenderResult { false, {}, renderErrors::cancelled } : failure();
    }

    // Another render may take the name while this one moves in: a hard link never
    // replaces a file; where links are not supported a checked rename stands in.
    for (int attempt = 0; attempt < 100; ++attempt, target = folder.getNonexistentChildFile (legalName, ".wav", false))
    {
        const auto from = temp.getFullPathName(), to = target.getFullPathName();

        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            temp.deleteFile();
            return { true, target, {} };
        }
        if (errno == EEXIST)
            continue;
        if (! target.exists() && std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
            return { true, target, {} };
        break;
    }

    temp.deleteFile();
    return failure();
}

RenderResult renderEditedSound (const juce::File& source, const RenderEdit& edit,
                                const juce::File& folder, const juce::String& baseName, const ShouldStop& shouldStop)
{
    const RenderResult cancelled { false, {}, renderErrors::cancelled };
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::InputStream> stream;
    if (auto fileStream = std::make_unique<juce::FileInputStream> (source); fileStream->openedOk())
        stream = std::move (fileStream);

    const auto sound = decodeSound (formats, std::move (stream), maxSourceSeconds, shouldStop);
    if (stopRequested (shouldStop))
        return cancelled;
    if (sound == nullptr)
        return { false, {}, renderErrors::unreadable };

    const auto frames = applyEdit (*sound, edit, shouldStop);
    if (stopRequested (shouldStop))
        return cancelled;
    if (! frames)
        return { false, {}, renderErrors::nothingLeft };

    return writeRender (*frames, sound->sampleRate, folder, baseName, shouldStop);
}
} // namespace tallowmere
