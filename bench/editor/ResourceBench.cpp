// Hot paths of opening the plug-in window: inflating the page's files from the
// embedded archive, and decoding the embedded piano recordings.
#include "editor/webui/ResourceProvider.h"
#include "engine/PianoSamples.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
void servePageFiles (benchmark::State& state)
{
    // One page load: index.html, then every asset once, each inflated afresh.
    tallowmere::WebUIResources files;
    const auto names = files.getEntryNames();
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (const auto& name : names)
        {
            auto resource = tallowmere::serveArchiveFile ("/" + name, files);
            bytes += (int64_t) resource->data.size();
            benchmark::DoNotOptimize (resource);
        }
    }
    state.SetBytesProcessed (bytes);
    state.counters["files"] = (double) names.size();
}
BENCHMARK (servePageFiles)->Unit (benchmark::kMicrosecond);

void decodeAllPianoSamples (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto samples = tallowmere::buildPianoSampleList();
    for (auto _ : state)
    {
        int64_t frames = 0;
        for (const auto& s : samples)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (s.data, s.size, false)));
            juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
            frames += buffer.getNumSamples();
        }
        benchmark::DoNotOptimize (frames);
    }
}
BENCHMARK (decodeAllPianoSamples)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
