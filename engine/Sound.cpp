#include "engine/Sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tallowmere
{
namespace
{
constexpr juce::int64 maxFrames = 536870911; // 2^29 - 1
constexpr int piece = 1 << 16; // frames decoded between checks
// No codec here packs more frames into a byte than this; even digital silence in
// FLAC's usual 4096-frame blocks takes about 256.
constexpr juce::int64 maxFramesPerCompressedByte = 1024;

/** Frames the stream's bytes could hold at most: exact for the uncompressed formats,
    a generous bound for the others. */
juce::int64 framesTheBytesCanHold (const juce::AudioFormatReader& reader, juce::int64 totalBytes)
{
    if (totalBytes < 0)
        return maxFrames;
    const auto name = reader.getFormatName();
    if (! name.startsWith ("WAV") && ! name.startsWith ("AIFF"))
        return totalBytes * maxFramesPerCompressedByte;
    const juce::int64 bytesPerFrame = std::max<juce::int64> (1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
    return totalBytes / bytesPerFrame;
}

/** For an AIFF stream: every chunk lies within the stream, and the cue and comment
    chunks hold no more entries than their bytes can. JUCE's reader trusts these
    counts (a 500-byte file declaring 65 535 comments takes seconds) and allocates a
    chunk's declared length. Other streams pass. The stream is left at its start. */
bool aiffChunksAreSound (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    char head[12] {};
    const bool isAiff = in.read (head, 12) == 12 && std::memcmp (head, "FORM", 4) == 0
                        && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    bool sound = true;
    for (juce::int64 pos = 12; isAiff && sound && pos + 8 <= total;)
    {
        char id[4] {};
        in.setPosition (pos);
        in.read (id, 4);
        const auto length = (juce::int64) (juce::uint32) in.readIntBigEndian();
        if (pos + 8 + length > total)
            sound = false;
        else if (std::memcmp (id, "MARK", 4) == 0 || std::memcmp (id, "COMT", 4) == 0)
            sound = length >= 2 && (juce::int64) (juce::uint16) in.readShortBigEndian() * 8 <= length - 2;
        pos += 8 + length + (length & 1);
    }
    in.setPosition (0);
    return sound;
}

juce::int64 cappedFrames (double maxSeconds, double rate)
{
    const double capped = maxSeconds * rate;
    return std::isfinite (capped) ? (juce::int64) std::clamp (capped, 0.0, (double) maxFrames)
                                  : (capped > 0 ? maxFrames : 0);
}
} // namespace

std::shared_ptr<const Sound> decodeSound (juce::AudioFormatManager& formats,
                                          std::unique_ptr<juce::InputStream> stream,
                                          double maxSeconds,
                                          const std::function<bool()>& shouldStop)
{
    if (stream == nullptr || ! aiffChunksAreSound (*stream))
        return {};
    const auto totalBytes = stream->getTotalLength();

    // Tries every registered format in order and rewinds the stream after each refusal.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return {};

    const double rate = reader->sampleRate;
    if (! (rate >= minSoundRate && rate <= maxSoundRate) || reader->lengthInSamples < 1 || reader->numChannels < 1)
        return {};

    const auto frames = (int) std::min ({ reader->lengthInSamples, cappedFrames (maxSeconds, rate),
                                          framesTheBytesCanHold (*reader, totalBytes), maxFrames });
    const int channels = (int) std::clamp<unsigned int> (reader->numChannels, 1u, 2u);

    try
    {
        auto sound = std::make_shared<Sound>();
        sound->buffer.setSize (channels, std::min (frames, 4 * piece));
        // Memory grows with what is decoded, so a lying header costs no more than the data.
        int done = 0;
        while (done < frames)
        {
            if (shouldStop != nullptr && shouldStop())
                return {};
            const int n = std::min (piece, frames - done);
            if (done + n > sound->buffer.getNumSamples())
                sound->buffer.setSize (channels, (int) std::min<juce::int64> (frames, 2 * (juce::int64) sound->buffer.getNumSamples() + n),
                                       true, false, false);
            if (! reader->read (&sound->buffer, done, n, done, true, true))
                return {};
            done += n;
        }

        sound->sampleRate = rate;
        return sound;
    }
    catch (const std::bad_alloc&)
    {
        // A sound too big for memory is just "could not decode" to every caller.
        return {};
    }
}
} // namespace tallowmere
