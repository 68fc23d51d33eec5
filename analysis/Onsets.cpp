#include "analysis/AubioLock.h"
#include "analysis/Detectors.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tallowmere::analysis
{
namespace
{
unsigned int nextPowerOfTwo (double v)
{
    unsigned int p = 64;
    while (p < v && p < (1u << 16)) p <<= 1;
    return p;
}
/** Rectified against the local mean (about 0.15 s either side) so a sustained
    level counts for nothing and only rises do, then scaled to a peak of 1. */
std::vector<float> rectified (const std::vector<float>& raw, double hopSeconds)
{
    const int half = std::max (1, (int) std::lround (0.15 / hopSeconds));
    std::vector<double> prefix (raw.size() + 1, 0.0);
    for (size_t i = 0; i < raw.size(); ++i) prefix[i + 1] = prefix[i] + std::max (0.0f, raw[i]);
    std::vector<float> out (raw.size());
    float peak = 0.0f;
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const size_t a = (size_t) std::max<long> (0, (long) i - half), b = std::min (raw.size(), i + (size_t) half + 1);
        const double mean = (prefix[b] - prefix[a]) / (double) (b - a);
        out[i] = std::max (0.0f, (float) (raw[i] - mean));
        peak = std::max (peak, out[i]);
    }
    if (peak > 0.0f)
        for (auto& s : out) s /= peak;
    return out;
}
} // namespace

OnsetTrack detectOnsets (const std::vector<float>& mono, double rate)
{
    OnsetTrack track;
    // About 46 ms windows, a quarter of that between frames (11.6 ms at 11 kHz).
    const unsigned int window = nextPowerOfTwo (rate * 0.04), hop = window / 4;
    track.hopSeconds = hop / rate;
    if (mono.size() < hop)
        return track;

    aubio_onset_t* onset = nullptr;
    aubio_fft_t* fft = nullptr;
    {
        // Plan creation inside aubio (FFTW) must not run on two threads at once.
        const std::scoped_lock lock (aubioPlanLock());
        onset = new_aubio_onset ("specflux", window, hop, (uint_t) std::lround (rate));
        fft = new_aubio_fft (window);
    }
    if (onset == nullptr || fft == nullptr)
    {
        const std::scoped_lock lock (aubioPlanLock());
        if (onset != nullptr) del_aubio_onset (onset);
        if (fft != nullptr) del_aubio_fft (fft);
        return track;
    }
    aubio_onset_set_threshold (onset, 0.3f);
    aubio_onset_set_minioi_ms (onset, 50.0f);
    aubio_onset_set_silence (onset, -60.0f);

    fvec_t* in = new_fvec (hop);
    fvec_t* out = new_fvec (1);
    // The band flux needs magnitudes only: a plain FFT of Hann-windowed frames,
    // without the phases a phase vocoder would work out.
    cvec_t* spectrum = new_cvec (window);
    fvec_t* frame = new_fvec (window);
    fvec_t* complexSpectrum = new_fvec (window);
    std::vector<float> recent (window, 0.0f), hann (window);
    for (unsigned int i = 0; i < window; ++i)
        hann[i] = 0.5f - 0.5f * std::cos (2.0f * (float) M_PI * (float) i / (float) window);
    const auto brightFrom = (size_t) std::ceil (1200.0 * window / rate);
    const auto brightTo = std::min<size_t> (window / 2, (size_t) (5000.0 * window / rate));
    std::vector<float> previous (window / 2 + 1, 0.0f);
    const size_t hops = mono.size() / hop;
    std::vector<float> raw, rawBright;
    float brightPeak = 0.0f, fullPeak = 0.0f;
    raw.reserve (hops);
    rawBright.reserve (hops);
    for (size_t h = 0; h < hops; ++h)
    {
        std::copy_n (mono.data() + h * hop, hop, in->data);
        aubio_onset_do (onset, in, out);
        raw.push_back (aubio_onset_get_descriptor (onset));
        if (out->data[0] > 0.0f)
            track.onsetSeconds.push_back (aubio_onset_get_last_s (onset));
        std::move (recent.begin() + hop, recent.end(), recent.begin());
        std::copy_n (in->data, hop, recent.end() - hop);
        for (unsigned int i = 0; i < window; ++i) frame->data[i] = recent[i] * hann[i];
        aubio_fft_do_complex (fft, frame, complexSpectrum);
        aubio_fft_get_norm (complexSpectrum, spectrum);
        float flux = 0.0f, fullFlux = 0.0f;
        for (size_t k = 0; k < previous.size(); ++k)
        {
            const float rise = std::max (0.0f, spectrum->norm[k] - previous[k]);
            fullFlux += rise;
            if (k >= brightFrom && k < brightTo) flux += rise;
            previous[k] = spectrum->norm[k];
        }
        rawBright.push_back (flux);
        brightPeak = std::max (brightPeak, flux);
        fullPeak = std::max (fullPeak, fullFlux);
    }
    del_fvec (in);
    del_fvec (out);
    del_cvec (spectrum);
    del_fvec (frame);
    del_fvec (complexSpectrum);
    {
        const std::scoped_lock lock (aubioPlanLock());
        del_aubio_onset (onset);
        del_aubio_fft (fft);
    }

    track.strength = rectified (raw, track.hopSeconds);
    track.bright = rectified (rawBright, track.hopSeconds);
    // Scaled by how much of the attacks happen in that band at all: next to
    // nothing for a bass line, so its few bright crumbs decide nothing.
    const float share = fullPeak > 0.0f ? std::min (1.0f, 3.0f * brightPeak / fullPeak) : 0.0f;
    for (auto& b : track.bright) b *= share;
    return track;
}

double tailLevelDb (const std::vector<float>& mono, double rate)
{
    if (mono.empty()) return -200.0;
    const double length = mono.size() / rate;
    const auto tailFrames = (size_t) std::clamp (std::clamp (length / 8.0, 0.2, 1.0) * rate, 1.0, (double) mono.size());
    double all = 0.0, tail = 0.0;
    for (size_t i = 0; i < mono.size(); ++i)
    {
        const double e = (double) mono[i] * mono[i];
        all += e;
        if (i >= mono.size() - tailFrames) tail += e;
    }
    all /= (double) mono.size();
    tail /= (double) tailFrames;
    if (all <= 1e-20) return -200.0;
    return 10.0 * std::log10 (std::max (tail, 1e-30) / all);
}
} // namespace tallowmere::analysis
