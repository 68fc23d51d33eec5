#pragma once

#include <mutex>

namespace tallowmere::analysis
{
/** aubio makes and destroys FFTW plans, which FFTW allows on one thread at a time. */
inline std::mutex& aubioPlanLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace tallowmere::analysis
