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
// Temperley's key profiles from the Kostka-Payne corpus, tonic first.
constexpr std::array<double, 12> majorProfile { 0.748, 0.060, 0.488, 0.082, 0.670, 0.460, 0.096, 0.715, 0.104, 0.366, 0.057, 0.400 };
constexpr std::array<double, 12> minorProfile { 0.712, 0.084, 0.474, 0.618, 0.049, 0.460, 0.105, 0.747, 0.404, 0.067, 0.133, 0.330 };

constexpr double lowestHz = 80.0, highestHz = 2500.0;

double correlation (const std::array<float, 12>& chroma, const std::array<double, 12>& profile, int tonic)
{
    double mc = 0.0, mp = 0.0;
    for (int i = 0; i < 12; ++i) { mc += chroma[(size_t) i]; mp += profile[(size_t) i]; }
    mc /= 12.0; mp /= 12.0;
    double num = 0.0, dc = 0.0, dp = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double c = chroma[(size_t) ((i + tonic) % 12)] - mc, p = profile[(size_t) i] - mp;
        num += c * p; dc += c * c; dp += p * p;
    }
    return dc > 0.0 && dp > 0.0 ? num / std::sqrt (dc * dp) : 0.0;
}

struct Partial
{
    float midi;   ///< fractional MIDI note
    float weight; ///< magnitude
    int frame;
};
} // namespace

KeyReading readKey (const std::vector<float>& mono, double rate, const NameHints& hints)
{
    KeyReading reading;
    unsigned int size = 256;
    while (size < rate * 0.35) size <<= 1; // 4096 at 11 kHz: 2.7 Hz between bins
    const unsigned int hop = size / 2;
    if (mono.size() < size / 2)
        return reading;

    aubio_fft_t* fft = nullptr;
    {
        const std::scoped_lock lock (aubioPlanLock());
        fft = new_aubio_fft (size);
    }
    if (fft == nullptr)
        return reading;
    fvec_t* frame = new_fvec (size);
    fvec_t* complexSpectrum = new_fvec (size);
    cvec_t* spectrum = new_cvec (size);
    std::vector<float> window (size);
    for (unsigned int i = 0; i < size; ++i)
        window[i] = 0.5f - 0.5f * std::cos (2.0f * (float) M_PI * (float) i / (float) size);

    const double binHz = rate / size;
    const auto lo = (unsigned int) std::ceil (lowestHz / binHz), hi = std::min (size / 2 - 12, (unsigned int) (highestHz / binHz));
    std::vector<Partial> partials;
    double tonalEnergy = 0.0, allEnergy = 0.0;

    int frameIndex = -1;
    for (size_t start = 0; start + size / 2 <= mono.size(); start += hop)
    {
        ++frameIndex;
        for (unsigned int i = 0; i < size; ++i)
            frame->data[i] = start + i < mono.size() ? mono[start + i] * window[i] : 0.0f;
        aubio_fft_do_complex (fft, frame, complexSpectrum); // magnitudes only, no phases
        aubio_fft_get_norm (complexSpectrum, spectrum);
        const float* mag = spectrum->norm;

        // A tonal partial stands well above its neighbourhood: noise almost never
        // reaches four times its local mean, a sine's peak does by far.
        std::vector<double> prefix (hi + 12, 0.0);
        for (unsigned int k = 1; k < hi + 11 && k < size / 2 + 1; ++k) prefix[k] = prefix[k - 1] + mag[k - 1];
        for (unsigned int k = lo; k <= hi; ++k)
            allEnergy += (double) mag[k] * mag[k];
        for (unsigned int k = std::max (lo, 2u); k <= hi && k + 1 < size / 2; ++k)
        {
            const float m = mag[k];
            if (m <= mag[k - 1] || m < mag[k + 1] || m <= 1e-6f) continue;
            const unsigned int a = k >= 10 ? k - 10 : 0, b = std::min (k + 11, hi + 10);
            const double around = (prefix[b] - prefix[a] - (mag[k - 1] + m + mag[k + 1])) / (double) (b - a - 3);
            if (m < 4.0 * around) continue;
            // Parabolic interpolation on log magnitudes for the partial's frequency.
            const double l = std::log (mag[k - 1] + 1e-12), c = std::log (m + 1e-12), r = std::log (mag[k + 1] + 1e-12);
            const double denom = l - 2.0 * c + r;
            const double offset = denom != 0.0 ? std::clamp (0.5 * (l - r) / denom, -0.5, 0.5) : 0.0;
            const double hz = (k + offset) * binHz;
            if (hz < lowestHz || hz > highestHz) continue;
            partials.push_back ({ (float) (69.0 + 12.0 * std::log2 (hz / 440.0)), m, frameIndex });
            tonalEnergy += (double) mag[k - 1] * mag[k - 1] + (double) m * m + (double) mag[k + 1] * mag[k + 1];
        }
    }
    del_fvec (frame);
    del_fvec (complexSpectrum);
    del_cvec (spectrum);
    {
        const std::scoped_lock lock (aubioPlanLock());
        del_aubio_fft (fft);
    }

    reading.tonality = allEnergy > 0.0 ? (float) (tonalEnergy / allEnergy) : 0.0f;
    if (partials.empty())
        return reading;

    // Tuning: the partials' mean offset from equal temperament at A = 440 Hz,
    // taken on the circle so +49 and -49 cents do not cancel.
    double sx = 0.0, sy = 0.0;
    for (const auto& p : partials)
    {
        const double phase = 2.0 * M_PI * (p.midi - std::round (p.midi));
        sx += p.weight * std::cos (phase);
        sy += p.weight * std::sin (phase);
    }
    const double tuning = std::atan2 (sy, sx) / (2.0 * M_PI);

    // Loops mostly start on their tonic chord: the first two frames (about half a
    // second) count again at half weight, and their lowest strong partial (the
    // bass note) is taken as a hint of the tonic.
    std::array<double, 12> chroma {}, opening {};
    float openingPeak = 0.0f;
    for (const auto& p : partials)
        if (p.frame < 2) openingPeak = std::max (openingPeak, p.weight);
    float bassMidi = 1000.0f;
    for (const auto& p : partials)
    {
        const double note = p.midi - tuning;
        const double nearest = std::round (note);
        if (std::abs (note - nearest) > 0.35) continue;
        const auto pc = (size_t) (((long) nearest % 12 + 12) % 12);
        chroma[pc] += std::sqrt ((double) p.weight);
        if (p.frame < 2)
        {
            opening[pc] += std::sqrt ((double) p.weight);
            if (p.weight >= 0.2f * openingPeak) bassMidi = std::min (bassMidi, (float) nearest);
        }
    }
    const double sum = std::accumulate (chroma.begin(), chroma.end(), 0.0);
    const double openingSum = std::accumulate (opening.begin(), opening.end(), 0.0);
    if (sum <= 0.0)
        return reading;
    for (size_t i = 0; i < 12; ++i)
        reading.chroma[i] = (float) (chroma[i] / sum + (openingSum > 0.0 ? 0.5 * opening[i] / openingSum : 0.0));
    const int openingBass = bassMidi < 1000.0f ? (((int) bassMidi % 12) + 12) % 12 : -1;

    int best = 0;
    for (int k = 0; k < 24; ++k)
    {
        reading.scores[(size_t) k] = (float) correlation (reading.chroma, k < 12 ? majorProfile : minorProfile, k % 12)
                                     + (k % 12 == openingBass ? 0.1f : 0.0f);
        if (reading.scores[(size_t) k] > reading.scores[(size_t) best]) best = k;
    }

    // Drums and noise: few partials stand out, and those that do (a snare's ring, a
    // tom) fit no key well.
    const float bestScore = reading.scores[(size_t) best];
    if (reading.tonality < 0.3f || bestScore < 0.55f)
        return reading;

    reading.key = MusicalKey { best % 12, best >= 12 };
    reading.confidence = bestScore;
    if (hints.key)
    {
        const int named = hints.key->tonic + (hints.key->minor ? 12 : 0);
        if (reading.scores[(size_t) named] >= bestScore - 0.15f)
        {
            reading.key = hints.key;
            reading.confidence = reading.scores[(size_t) named];
            reading.fromName = true;
        }
    }
    return reading;
}
} // namespace tallowmere::analysis
