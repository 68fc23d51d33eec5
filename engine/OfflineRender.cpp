#include "engine/OfflineRender.h"

#include "engine/CubicInterpolation.h"
#include "engine/PreviewPlayer.h"
#include "engine/Stretcher.h"

#include <cmath>

namespace tallowmere
{
namespace
{
constexpr int minRegionFrames = 16;
constexpr int maxLabelLength = 60;
constexpr double maxSourceSeconds = 1800.0;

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

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& frames, double sampleRate,
               const ShouldStop& shouldStop)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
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
    writer.reset(); // closing writes the header's final sizes
    return written;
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
    return source.getFileNameWithoutExtension() + " (" + label + ")";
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
    const auto legalName = juce::File::createLegalFileName (baseName);
    auto target = folder.getNonexistentChildFile (legalName, ".wav", false);
    const auto failure = [&] { return RenderResult { false, {}, renderErrors::cannotSave + target.getFullPathName() }; };

    if (! folder.createDirectory())
        return failure();

    juce::TemporaryFile temp (target); // deleted on every early return
    if (! writeWav (temp.getFile(), frames, sampleRate, shouldStop))
        return stopRequested (shouldStop) ? RenderResult { false, {}, renderErrors::cancelled } : failure();

    // Another render may have taken the name while this one wrote: never replace it.
    if (target.exists())
    {
        target = folder.getNonexistentChildFile (legalName, ".wav", false);
        if (! temp.getFile().moveFileTo (target))
            return failure();
    }
    else if (! temp.overwriteTargetFileWithTemporary())
        return failure();

    return { true, target, {} };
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
