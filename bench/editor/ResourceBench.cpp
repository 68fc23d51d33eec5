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
    // The names are read once, outside the timed loop, so only serving is measured.
    const auto names = files.getEntryNames();
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (const auto& name : names)
        {
            auto resource = tallowmere::serveArchiveFile ("/" + name, files);
            // The bytes build up over all iterations, which lets SetBytesProcessed report a rate.
            bytes += (int64_t) resource->data.size();
            benchmark::DoNotOptimize (resource);
        }
    }
    state.SetBytesProcessed (bytes);
    state.counters["files"] = (double) names.size();
}
BENCHMARK (servePageFiles)->Unit (benchmark::kMicrosecond);

/** Script-like text of about `bytes` bytes that compresses like a minified bundle. */
juce::String bundleText (int bytes)
{
    // The fixed seed gives the same text, and so the same archive, on every run.
    juce::Random random (7);
    juce::String text;
    text.preallocateBytes ((size_t) bytes + 64);
    const char* words[] = { "function", "return", "const", "this.state", "props", "value", "=>", "null", "undefined" };
    // Every piece is ASCII, so the character count equals the byte count and the text ends a
    // little past the target.
    while (text.length() < bytes)
        text << words[random.nextInt (9)] << " v" << random.nextInt (5000) << "(" << random.nextInt (100000) << ");";
    return text;
}

void servePageWithLargeBundle (benchmark::State& state)
{
    // index.html plus a 500 KB script, the size a grown front-end may reach.
    juce::ZipFile::Builder builder;
    const juce::String index = R"(<!doctype html><script type="module" src="./assets/index.js"></script><div id="app"></div>)";
    const auto script = bundleText (500 * 1024);
    // The streams keep their own copies of the text at compression level 9, the highest deflate
    // level.
    builder.addEntry (new juce::MemoryInputStream (index.toRawUTF8(), index.getNumBytesAsUTF8(), true), 9, "index.html", {});
    builder.addEntry (new juce::MemoryInputStream (script.toRawUTF8(), script.getNumBytesAsUTF8(), true), 9, "assets/index.js", {});
    juce::MemoryOutputStream zip;
    builder.writeToStream (zip, nullptr);
    tallowmere::WebUIResources files (zip.getData(), zip.getDataSize());

    for (auto _ : state)
    {
        // Both requests run in each iteration, so the time covers the page and its script
        // together.
        auto page = tallowmere::serveArchiveFile ("/", files);
        auto bundle = tallowmere::serveArchiveFile ("/assets/index.js", files);
        benchmark::DoNotOptimize (page);
        benchmark::DoNotOptimize (bundle);
    }
    // The compressed size, to show how far the 500 KB script shrank.
    state.counters["archiveKB"] = (double) zip.getDataSize() / 1024.0;
}
BENCHMARK (servePageWithLargeBundle)->Unit (benchmark::kMillisecond);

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
            // The stream reads the embedded bytes in place (no copy), and the reader is given the
            // stream.
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (s.data, s.size, false)));
            // The buffer holds the whole recording, so every sample is decoded in each iteration.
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
