/*
 * Decodes a sound file in blocks of `piece` frames and, in one pass, builds min/max peaks for the
 * whole file while feeding the opening `maxAnalysedSeconds` into an EBU R 128 loudness meter and,
 * mixed to mono, into a decimator that brings it near 11 kHz. After decoding, the mono signal goes
 * to the onset detector, then the loop/tempo decision and finally the key reader, each getting the
 * name hints. `shouldStop` is polled before each block and between stages, and any failure,
 * including a thrown exception, comes back as a `SoundAnalysis` whose only filled field is
 * `error`.
 */
#include "analysis/SoundAnalysis.h"
#include "analysis/Detectors.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace tallowmere
{
namespace
{
// Also the size of the reusable decode buffer, so it bounds how long a stop request waits.
constexpr int piece = 1 << 14; // frames decoded between checks

/** Lowers the rate by a whole factor: a windowed-sinc low-pass (Blackman) cut at
    half the new rate, computed only at the kept samples. The taps are padded to a
    multiple of eight and summed in eight lanes, which the compiler vectorises. */
class Decimator
{
public:
    // A factor below 1 is taken as 1, which makes `push` a plain copy.
    explicit Decimator (int factor) : d (std::max (1, factor))
    {
        // For 44.1 kHz the factor is 4: 49 taps, padded with zeros to 56.
        const int length = 12 * d + 1, mid = length / 2;
        const double cutoff = 0.5 / d; // of the input rate
        std::vector<double> h;
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double x = i - mid;
            const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin (2.0 * M_PI * cutoff * x) / (M_PI * x);
            const double w = 0.42 - 0.5 * std::cos (2.0 * M_PI * i / (length - 1)) + 0.08 * std::cos (4.0 * M_PI * i / (length - 1));
            h.push_back (sinc * w);
            sum += sinc * w;
        }
        // Taps are divided by their sum so the filter passes a constant level unchanged; the
        // padding zeros sit after the last real tap.
        taps.assign ((h.size() + lanes - 1) / lanes * lanes, 0.0f);
        for (size_t i = 0; i < h.size(); ++i) taps[i] = (float) (h[i] / sum);
        // `work` starts with `taps.size() - 1` zeros as history, and `next` is the index of the
        // newest input sample of the next output, so the first output needs only one new sample.
        work.assign (taps.size() - 1, 0.0f);
        next = taps.size() - 1;
    }

    void push (const float* in, int n, std::vector<float>& out)
    {
        if (d == 1) { out.insert (out.end(), in, in + n); return; }
        work.insert (work.end(), in, in + n);
        const size_t length = taps.size();
        // Outputs are taken every `d` input samples; the position carries across calls, so block
        // sizes need not be multiples of `d`.
        for (; next < work.size(); next += (size_t) d)
        {
            const float* x = work.data() + next + 1 - length;
            float acc[lanes] {};
            for (size_t j = 0; j < length; j += lanes)
                for (size_t k = 0; k < lanes; ++k) acc[k] += taps[j + k] * x[j + k];
            float y = 0.0f;
            for (float v : acc) y += v;
            out.push_back (y);
        }
        // Only the last `length - 1` samples are kept for the next call, and `next` is shifted by
        // the same amount so it still points at the next output's newest sample.
        const size_t drop = work.size() - (length - 1);
        work.erase (work.begin(), work.begin() + (long) drop);
        next -= drop;
    }

private:
    static constexpr size_t lanes = 8;
    int d;
    std::vector<float> taps, work;
    size_t next = 0;
};

/** The most frames the file's bytes can hold: exact for WAV and AIFF, generous for
    compressed formats, so a lying header costs no more than the data. */
juce::int64 framesTheBytesCanHold (const juce::AudioFormatReader& reader, juce::int64 totalBytes)
{
    // Divided by four so the `totalBytes * 1024` style arithmetic elsewhere cannot overflow when
    // compared or scaled.
    constexpr juce::int64 unbounded = std::numeric_limits<juce::int64>::max() / 4;
    // A negative total means the stream length is unknown, so the header's own length is left to
    // decide.
    if (totalBytes < 0) return unbounded;
    const auto name = reader.getFormatName();
    if (! name.startsWith ("WAV") && ! name.startsWith ("AIFF"))
        return totalBytes * 1024;
    // Bytes per frame is channels times bytes per sample; a zero product is raised to 1 to avoid
    // dividing by zero.
    return totalBytes / std::max<juce::int64> (1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
}

/** Integrated loudness (EBU R 128) measured at the file's own rate as the blocks
    are decoded. */
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double rate)
        : numChannels ((unsigned int) channels),
          needed ((size_t) std::ceil (0.41 * rate)),
          state (ebur128_init (numChannels, (unsigned long) std::lround (rate), EBUR128_MODE_I))
    {
        if (state != nullptr && numChannels == 1)
            ebur128_set_channel (state, 0, EBUR128_DUAL_MONO); // a mono file plays on both speakers
    }

    ~LoudnessMeter()
    {
        if (state != nullptr) ebur128_destroy (&state);
    }

    void add (const juce::AudioBuffer<float>& block, int n)
    {
        if (state == nullptr || n <= 0) return;
        // The interleaved buffer is reused across blocks and only resized, as libebur128 takes
        // frames interleaved.
        interleaved.resize ((size_t) n * numChannels);
        for (unsigned int c = 0; c < numChannels; ++c)
        {
            const float* x = block.getReadPointer ((int) c);
            for (int i = 0; i < n; ++i) interleaved[(size_t) i * numChannels + c] = x[i];
        }
        ebur128_add_frames_float (state, interleaved.data(), (size_t) n);
        // The opening is kept only until `needed` frames are stored, for `lufs` to repeat when the
        // whole sound is shorter than one block.
        if (frames < needed)
            opening.insert (opening.end(), interleaved.begin(),
                            interleaved.begin() + (long) (std::min (needed - frames, (size_t) n) * numChannels));
        frames += (size_t) n;
    }

    // Feeds the meter when the sound is short, so it is meant to be called once, after the last
    // `add`.
    std::optional<double> lufs()
    {
        if (state == nullptr || frames == 0) return {};
        // The measure needs one 400 ms block; a shorter sound is repeated to fill one,
        // which keeps its mean power.
        for (size_t fed = frames; fed < needed; fed += frames)
            ebur128_add_frames_float (state, opening.data(), std::min (frames, needed - fed));
        double value = -HUGE_VAL;
        // Silence gives an infinite loudness, returned as no value rather than a number.
        if (ebur128_loudness_global (state, &value) != EBUR128_SUCCESS || ! std::isfinite (value)) return {};
        return value;
    }

private:
    unsigned int numChannels;
    size_t needed, frames = 0;
    ebur128_state* state;
    std::vector<float> interleaved, opening;
};

SoundAnalysis fail (std::string why)
{
    SoundAnalysis r;
    r.error = std::move (why);
    return r;
}

SoundAnalysis analyse (const juce::File& file, const AnalysisOptions& options, const std::function<bool()>& shouldStop)
{
    const auto stopped = [&] { return shouldStop != nullptr && shouldStop(); };
    if (! file.existsAsFile())
        return fail ("no such file");
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return fail ("cannot open the file");
    const auto totalBytes = stream->getTotalLength();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return fail ("not a sound file that can be decoded");

    const double rate = reader->sampleRate;
    if (! (rate >= 1000.0 && rate <= 384000.0) || reader->numChannels < 1)
        return fail ("unsupported sample rate or channel count");
    // The header's length is capped by what the bytes could hold, so a corrupt length cannot make
    // the loop read far past the data.
    const auto frames = std::min (reader->lengthInSamples, framesTheBytesCanHold (*reader, totalBytes));
    if (frames < 1)
        return fail ("no audio in the file");
    if ((double) frames > options.maxFileSeconds * rate)
        return fail ("longer than the analyser takes");

    SoundAnalysis r;
    r.sampleRate = rate;
    r.channels = (int) reader->numChannels;
    r.lengthSeconds = (double) frames / rate;

    // Only the first two channels are read; the rest count in `r.channels` but not in peaks,
    // loudness or the mix.
    const int channels = std::min (2, (int) reader->numChannels);
    // Peaks cover every frame, but loudness and the mono signal stop at this many frames.
    const auto analysedFrames = std::min<juce::int64> (frames, (juce::int64) (options.maxAnalysedSeconds * rate));

    // Onsets and key look at a mono mix at about 11 kHz; loudness is measured at
    // the file's own rate (it costs little next to decoding).
    const int factor = std::max (1, (int) (rate / 10000.0));
    const double analysisRate = rate / factor;
    Decimator toAnalysisRate (factor);
    std::vector<float> mono, mixed;
    mono.reserve ((size_t) (analysedFrames / factor + 16));
    LoudnessMeter loudness (channels, rate);

    const int numPeaks = std::max (1, options.numPeaks);
    std::vector<float> lows ((size_t) numPeaks, 0.0f), highs ((size_t) numPeaks, 0.0f);
    // Bins no frame reaches, when there are more peaks than frames, stay at 0 for both min and
    // max.
    std::vector<bool> touched ((size_t) numPeaks, false);

    juce::AudioBuffer<float> block (channels, piece);
    for (juce::int64 done = 0; done < frames;)
    {
        if (stopped())
            return fail ("stopped");
        const int n = (int) std::min<juce::int64> (piece, frames - done);
        if (! reader->read (&block, 0, n, done, true, channels > 1))
            return fail ("the file could not be decoded to its end");

        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getWritePointer (c);
            // Non-finite samples become 0 before any measurement, so one NaN cannot spoil a peak,
            // the loudness or the filter's history.
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i])) x[i] = 0.0f;
            // Frame f belongs to bin f * numPeaks / frames; walk the block a bin at a time.
            for (juce::int64 f = done; f < done + n;)
            {
                const auto bin = (size_t) (f * numPeaks / frames);
                // The bin's end is the ceiling of `(bin + 1) * frames / numPeaks`, the first frame
                // of the next bin. Example: 10 frames, 4 peaks: bin 0 holds frames 0 to 2, since
                // frame 3 gives 12 / 10 = 1.
                const auto binEnd = std::min (done + n, ((juce::int64) bin + 1) * frames / numPeaks
                                                            + (((juce::int64) bin + 1) * frames % numPeaks != 0 ? 1 : 0));
                const auto [lo, hi] = std::minmax_element (x + (f - done), x + (binEnd - done));
                // A bin can span blocks and both channels, so the first visit sets the range and
                // later ones widen it.
                if (! touched[bin]) { lows[bin] = *lo; highs[bin] = *hi; touched[bin] = true; }
                else { lows[bin] = std::min (lows[bin], *lo); highs[bin] = std::max (highs[bin], *hi); }
                // Taking at least `f + 1` ensures the walk always moves forward.
                f = std::max (binEnd, f + 1);
            }
        }
        if (done < analysedFrames)
        {
            const int m = (int) std::min<juce::int64> (n, analysedFrames - done);
            loudness.add (block, m);
            // Left alone for a mono file; with two channels the mix is their mean, which keeps a
            // full-scale signal inside full scale.
            mixed.assign (block.getReadPointer (0), block.getReadPointer (0) + m);
            if (channels == 2)
            {
                const float* right = block.getReadPointer (1);
                for (int i = 0; i < m; ++i) mixed[(size_t) i] = 0.5f * (mixed[(size_t) i] + right[i]);
            }
            toAnalysisRate.push (mixed.data(), m, mono);
        }
        done += n;
    }
    // The reader is released before the slower stages so the file is no longer held open.
    reader.reset();
    for (int i = 0; i < numPeaks; ++i)
        r.peaks.emplace_back (lows[(size_t) i], highs[(size_t) i]);

    if (stopped())
        return fail ("stopped");
    r.loudnessLufs = loudness.lufs();
    // The mix buffer's memory is released before onset and key detection.
    mixed = {};

    if (stopped())
        return fail ("stopped");
    const auto hints = parseNameHints (file.getFileName());
    const auto onsets = analysis::detectOnsets (mono, analysisRate);
    // The length only tells the tempo when all of the file was heard.
    const bool wholeFile = analysedFrames == frames;
    // With a cut-off read the heard length is passed instead, and `wholeFile` false tells the
    // tempo reader not to trust it.
    const auto loop = analysis::decideLoop (onsets, wholeFile ? r.lengthSeconds : (double) mono.size() / analysisRate,
                                            analysis::tailLevelDb (mono, analysisRate), hints, wholeFile);
    r.isLoop = loop.isLoop;
    if (loop.isLoop && loop.tempo.bpm)
    {
        r.bpm = loop.tempo.bpm;
        r.beats = loop.tempo.beats;
        // Bars are given only when the beats fill whole 4/4 bars, else 0.
        r.bars = loop.tempo.beats % 4 == 0 ? loop.tempo.beats / 4 : 0;
        r.bpmFromName = loop.tempo.fromName;
    }

    if (stopped())
        return fail ("stopped");
    const auto key = analysis::readKey (mono, analysisRate, hints);
    r.key = key.key;
    r.keyFromName = key.fromName;
    r.keyConfidence = key.confidence;
    return r;
}
} // namespace

// Allocation failures and other standard exceptions from decoding or analysis become an error
// result instead of leaving this function.
SoundAnalysis analyseSound (const juce::File& file, const AnalysisOptions& options, const std::function<bool()>& shouldStop)
{
    try
    {
        return analyse (file, options, shouldStop);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("out of memory");
    }
    catch (const std::exception& e)
    {
        return fail (std::string ("analysis failed: ") + e.what());
    }
}
} // namespace tallowmere
