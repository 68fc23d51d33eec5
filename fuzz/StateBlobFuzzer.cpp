// A host's saved state: what the check lets through must parse quickly and safely.
#include "engine/StateBlob.h"

#include <juce_data_structures/juce_data_structures.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! tallowmere::isWellFormedValueTree (data, size))
        return 0;
    const auto tree = juce::ValueTree::readFromData (data, size);
    if (! tree.isValid())
        __builtin_trap(); // the check and the parser disagree
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto& v = tree[tree.getPropertyName (i)]; v.isString())
            (void) v.toString().length(); // every text is usable
    // Written back and checked again, it must still pass.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    if (! tallowmere::isWellFormedValueTree (out.getData(), out.getDataSize()))
        __builtin_trap();
    return 0;
}
