#pragma once

#include "engine/JackMidiInput.h"
#include "engine/MidiPreview.h"
#include "engine/NoteQueue.h"
#include "engine/PreviewPlayer.h"
#include "engine/Sampler.h"
#include "engine/Sound.h"
#include "engine/StampedMidiQueue.h"
#include "store/CloudStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace tallowmere
{
/** What the last audio block learned from the host's play head. */
struct HostInfo
{
    bool valid = false;
    bool playing = false;
    double bpm = 0.0;
};
} // namespace tallowmere

/** The plug-in's audio processor: an instrument with MIDI in and a mono or stereo
    output, no parameters and one program. It owns the sources that play on the audio
    thread, the pool that keeps their sounds alive, and the state the host saves. */
class TallowmereProcessor : public juce::AudioProcessor,
                            private juce::Timer
{
public:
    static constexpr int maxUiStateBytes = 1048576;
    static constexpr juce::int64 maxUiCacheValueBytes = 25165824;
    static constexpr juce::int64 maxUiCacheBytes = 50331648;

    TallowmereProcessor();
    ~TallowmereProcessor() override;

    const juce::String getName() const override { return "Tallowmere"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    tallowmere::PreviewPlayer& getPreviewPlayer() noexcept { return previewPlayer; }
    tallowmere::Sampler& getSampler() noexcept { return sampler; }
    tallowmere::MidiPreview& getMidiPreview() noexcept { return midiPreview; }
    /** Notes from the front-end's keyboard and pads; the next block plays them. */
    tallowmere::NoteQueue& getNoteQueue() noexcept { return noteQueue; }
    /** Notes from the Standalone's JACK MIDI port, with their JACK times; the blocks
        play them at their places. */
    tallowmere::StampedMidiQueue& getJackMidiQueue() noexcept { return jackMidiQueue; }
    /** The Standalone's JACK MIDI port, or empty when it has none (no JACK server at
        start-up, or not a Standalone). */
    std::string getJackMidiPortName() const { return jackMidiInput != nullptr ? jackMidiInput->getPortName() : std::string(); }
    /** The process-wide store, shared by every instance in the process. */
    tallowmere::CloudStore& getCloudStore() noexcept { return *cloudStore; }

    /** Every sound handed to the audio thread goes through here first, so that the
        audio thread never drops its last reference. */
    void keepSoundAlive (std::shared_ptr<const tallowmere::Sound> sound);

    /** Starts previewing a MIDI sequence on the piano (decoding the piano on first
        use) and stops the catalog preview: only one of the two plays at a time.
        False when no piano can be had. */
    bool startMidiPreview (std::shared_ptr<const tallowmere::MidiSequence> sequence, double bpm,
                           bool followHost, bool loop);
    /** Stops the MIDI-file preview; sounding piano voices ring out. */
    void stopMidiPreview();

    /** A snapshot of what the last block's play head reported; each field is read
        on its own. */
    tallowmere::HostInfo getHostInfo() const;
    bool isPrepared() const { return prepared.load(); }
    double getLastSampleRate() const { return lastSampleRate; }

    float getPreviewGain() const noexcept { return previewGain.load(); }
    void setPreviewGain (float gain);

    const juce::String& getCurrentPreviewId() const noexcept { return currentPreviewId; }
    void setCurrentPreviewId (const juce::String& id) { currentPreviewId = id; }
    const tallowmere::PlayOptions& getPlayOptions() const noexcept { return playOptions; }
    void setPlayOptions (const tallowmere::PlayOptions& o) { playOptions = o; }

    juce::String getUiState() const;
    bool setUiState (const juce::String& s);
    juce::String getUiCache (const juce::String& key) const;
    bool putUiCache (const juce::String& key, const juce::String& value);
    juce::int64 getUiCacheBytes() const;

    /** Stores both only when both lie in 1 to 8192. */
    void setEditorSize (int width, int height);

    std::atomic<int> editorWidth { 0 }, editorHeight { 0 };

    /** Frees pooled sounds that nothing else holds any more (run by the timer). */
    void releaseUnusedSounds();
    size_t getNumLiveSounds() const noexcept { return liveSounds.size(); }

private:
    void timerCallback() override;

    struct CacheEntry
    {
        juce::String value;
        juce::uint64 serial = 0;
    };

    juce::SharedResourcePointer<tallowmere::CloudStore> cloudStore;
    juce::AudioFormatManager formatManager;
    tallowmere::PreviewPlayer previewPlayer;
    tallowmere::Sampler sampler;
    tallowmere::MidiPreview midiPreview;
    tallowmere::NoteQueue noteQueue;
    tallowmere::StampedMidiQueue jackMidiQueue;
    std::unique_ptr<tallowmere::JackMidiInput> jackMidiInput; // closes before its queue goes
    juce::MidiBuffer blockMidi; // the host's events and the queued notes of one block
    juce::String currentPreviewId;
    tallowmere::PlayOptions playOptions;
    std::vector<std::shared_ptr<const tallowmere::Sound>> liveSounds;
    std::atomic<float> previewGain { 0.8f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother { 0.0f };
    juce::AudioBuffer<float> mixBuffer;
    std::atomic<bool> hostHasTempo { false }, hostPlaying { false }, prepared { false };
    std::atomic<double> hostBpm { 0.0 };
    juce::CriticalSection stateLock;
    juce::String uiState;
    std::map<juce::String, CacheEntry> uiCache;
    std::map<juce::uint64, juce::String> uiCacheBySerial; // eviction order
    juce::int64 uiCacheBytes = 0;
    juce::uint64 uiCacheSerial = 0;
    double lastSampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TallowmereProcessor)
};
