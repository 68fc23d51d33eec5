/*
 * Turns the embedded resource table into the piano's sample list, in table order. Each entry's
 * note comes from the digits before the first dot of its original file name.
 */
#include "engine/PianoSamples.h"

#include <PianoData.h>
#include <juce_core/juce_core.h>

namespace tallowmere
{
std::vector<PianoSample> buildPianoSampleList()
{
    std::vector<PianoSample> samples;
    samples.reserve ((size_t) PianoData::namedResourceListSize);

    for (int i = 0; i < PianoData::namedResourceListSize; ++i)
    {
        const auto fileName = juce::String (PianoData::originalFilenames[i]);
        // getIntValue gives 0 when the name has no leading digits, so such an entry passes the
        // range check at note 0.
        const auto note = fileName.upToFirstOccurrenceOf (".", false, false).getIntValue();

        int size = 0;
        const auto* data = PianoData::getNamedResource (PianoData::namedResourceList[i], size);

        if (note >= 0 && note <= 127 && size > 0 && data != nullptr)
            samples.push_back ({ note, data, (size_t) size });
    }

    return samples;
}
} // namespace tallowmere
