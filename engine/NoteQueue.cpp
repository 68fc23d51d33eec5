#include "engine/NoteQueue.h"

namespace tallowmere
{
bool NoteQueue::push (const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return false;

    const std::lock_guard<std::mutex> guard (pushLock);
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;

    auto& note = notes[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    std::memcpy (note.bytes, message.getRawData(), (size_t) size);
    note.size = (juce::uint8) size;
    return true;
}

void NoteQueue::popAllInto (juce::MidiBuffer& midi)
{
    const auto scope = fifo.read (fifo.getNumReady());
    scope.forEach ([&] (int index) {
        const auto& note = notes[(size_t) index];
        midi.addEvent (note.bytes, note.size, 0);
    });
}

void NoteQueue::clear()
{
    const std::lock_guard<std::mutex> guard (pushLock);
    fifo.reset();
}
} // namespace tallowmere
