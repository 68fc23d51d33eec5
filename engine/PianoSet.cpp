/*
 * Builds the piano from the embedded samples and shares it across the process. decodePiano turns
 * each sample into a zone, and findZone picks one per note. getSharedPiano keeps only a weak
 * reference, so the piano is decoded again after every holder lets it go.
 */
#include "engine/PianoSet.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tallowmere
{
const PianoSet::Zone* PianoSet::findZone (int note) const noexcept
{
    const Zone* best = nullptr;
    // For note 62 between roots 60 and 64 both are 2 away; the strict < keeps the earlier 60.
    for (const auto& zone : zones) // sorted: the first of equally near zones is the lower
        if (best == nullptr || std::abs (zone.rootNote - note) < std::abs (best->rootNote - note))
            best = &zone;
    return best;
}

std::shared_ptr<const PianoSet> decodePiano (juce::AudioFormatManager& formats,
                                             const std::vector<PianoSample>& samples)
{
    auto piano = std::make_shared<PianoSet>();
    for (const auto& sample : samples)
    {
        if (sample.data == nullptr || sample.size == 0)
            continue;
        auto sound = decodeSound (formats, std::make_unique<juce::MemoryInputStream> (sample.data, sample.size, false), 10.0);
        if (sound != nullptr && sound->getNumChannels() > 0)
            piano->zones.push_back ({ sample.note, std::move (sound) });
    }

    if (piano->zones.empty())
        return {};
    std::stable_sort (piano->zones.begin(), piano->zones.end(),
                      [] (const auto& a, const auto& b) { return a.rootNote < b.rootNote; });
    return piano;
}

std::shared_ptr<const PianoSet> getSharedPiano (juce::AudioFormatManager& formats)
{
    static std::mutex mutex;
    static std::weak_ptr<const PianoSet> cached;

    // The lock is held through the whole decode, so a second caller waits and then gets the same
    // piano.
    const std::lock_guard<std::mutex> guard (mutex);
    if (auto piano = cached.lock())
        return piano;

    auto piano = decodePiano (formats, buildPianoSampleList());
    cached = piano;
    return piano;
}
} // namespace tallowmere
