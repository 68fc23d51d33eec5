#pragma once

#include <cmath>

namespace tallowmere
{
/** The four Catmull-Rom tap weights at fraction t, for x[-1], x[0], x[1], x[2]: one
    set serves every channel of a frame. */
struct CatmullRomWeights
{
    float wm1, w0, w1, w2;

    explicit CatmullRomWeights (float t) noexcept
    {
        const float t2 = t * t, t3 = t2 * t;
        wm1 = 0.5f * (-t3 + 2.0f * t2 - t);
        w0 = 0.5f * (3.0f * t3 - 5.0f * t2) + 1.0f;
        w1 = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
        w2 = 0.5f * (t3 - t2);
    }

    float apply (const float* x) const noexcept { return wm1 * x[-1] + w0 * x[0] + w1 * x[1] + w2 * x[2]; }
};

/** Four-point Catmull-Rom value of x[0..len-1] at a fractional position; frames
    outside the sound read as 0. */
inline float cubicAt (const float* x, int len, double position) noexcept
{
    const double fl = std::floor (position);
    const auto i0 = (long long) fl;
    const auto t = (float) (position - fl);

    float xm1, x0, x1, x2;
    if (i0 >= 1 && i0 + 2 < len)
    {
        xm1 = x[i0 - 1];
        x0 = x[i0];
        x1 = x[i0 + 1];
        x2 = x[i0 + 2];
    }
    else
    {
        auto at = [&] (long long k) { return k >= 0 && k < len ? x[k] : 0.0f; };
        xm1 = at (i0 - 1);
        x0 = at (i0);
        x1 = at (i0 + 1);
        x2 = at (i0 + 2);
    }

    const float c1 = (x1 - xm1) * 0.5f;
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}
} // namespace tallowmere
