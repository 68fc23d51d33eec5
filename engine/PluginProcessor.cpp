/*
 * Implements the plug-in's audio processor. prepareToPlay sizes the three sources and the scratch
 * buffers. processBlock merges host, front-end and JACK MIDI into one buffer, mixes the preview
 * player, sampler and MIDI preview into a scratch view under try-locks, applies the smoothed
 * preview gain and copies the result out. Sounds for the audio thread pass through keepSoundAlive,
 * whose timer frees those only the pool still holds. The saved state and the byte-capped UI cache
 * are read and written under stateLock, and a restored blob is checked before it is parsed.
 */
#include "engine/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "engine/StateBlob.h"

#include <cmath>

namespace
{
const juce::Identifier stateType ("TallowmereState");
const juce::Identifier gainProp ("previewGain"), uiStateProp ("uiState"),
    widthProp ("editorWidth"), heightProp ("editorHeight");

// setEditorSize stores neither dimension unless both pass, so the atomics' starting 0 x 0 counts
// as no saved size.
bool isEditorSize (int v) { return v >= 1 && v <= 8192; }

// Room for this many bytes of MIDI per block, so merging never allocates.
constexpr int blockMidiBytes = 32768;
} // namespace

TallowmereProcessor::TallowmereProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    formatManager.registerBasicFormats();
    // Plug-ins take MIDI from their host; the Standalone's own MIDI inputs are ALSA's,
    // so JACK users get a port of ours as well.
    if (wrapperType == wrapperType_Standalone)
        jackMidiInput = tallowmere::JackMidiInput::open (jackMidiQueue, "Tallowmere MIDI");
    // The timer that frees sounds runs only while there are sounds: an idle instance
    // never wakes its host.
}

TallowmereProcessor::~TallowmereProcessor()
{
    // The timer stops first so releaseUnusedSounds cannot run while members are being destroyed.
    stopTimer();
    jackMidiInput.reset();
    // The player's lock is released inside stop(); the sound is dropped after it.
    const auto dropped = previewPlayer.stop();
    midiPreview.stop();
}

//==============================================================================
void TallowmereProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A zero, negative or NaN rate becomes 44100 Hz, so the step ratios the sources derive from it
    // stay finite.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    lastSampleRate = rate;

    {
        // Each source is rebuilt under its own lock, so a processBlock running meanwhile skips it
        // through its try-lock instead of reading it half-built.
        const juce::SpinLock::ScopedLockType sl (previewPlayer.getLock());
        previewPlayer.prepare (rate, samplesPerBlock);
    }

    {
        const juce::SpinLock::ScopedLockType sl (sampler.getLock());
        sampler.prepare (rate);
    }
    {
        const juce::SpinLock::ScopedLockType sl (midiPreview.getLock());
        midiPreview.prepare (rate);
    }
    blockMidi.ensureSize (blockMidiBytes);
    // Notes sent while the host was not processing are stale: they must not all start
    // together in the first block.
    noteQueue.clear();
    jackMidiQueue.reset();

    // At least one frame, even when a host announces 0; the buffer is reallocated only when its
    // size actually changes.
    const int frames = std::max (samplesPerBlock, 1);
    if (mixBuffer.getNumChannels() != 2 || mixBuffer.getNumSamples() != frames)
    {
        mixBuffer.setSize (2, frames);
        mixBuffer.clear();
    }

    // A 20 ms linear ramp, starting at the current gain so the first block does not fade up from
    // the smoother's initial 0.
    gainSmoother.reset (rate, 0.02);
    gainSmoother.setCurrentAndTargetValue (previewGain.load());
    prepared = true;
}

bool TallowmereProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() && layouts.getMainInputChannelSet().size() > 0)
        return false;

    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TallowmereProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Cleared first, so every early return and every block that no source renders leaves silence.
    buffer.clear();
    const int numFrames = buffer.getNumSamples();
    if (numFrames == 0)
        return;

    bool hasTempo = false, isPlaying = false;
    double tempo = 0.0, ppq = 0.0;
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            // A reported tempo of 0 still counts as reported; the sources follow only a
            // positive one. A value that is no tempo at all (not finite, negative) does not.
            if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm >= 0.0)
            {
                hasTempo = true;
                tempo = *bpm;
            }
            isPlaying = position->getIsPlaying();
            if (const auto p = position->getPpqPosition(); p.hasValue() && std::isfinite (*p))
                ppq = *p;
        }
    }
    // Stored in atomics for getHostInfo on other threads; the three are written one by one, so a
    // reader may see fields from different blocks.
    hostHasTempo = hasTempo;
    hostPlaying = isPlaying;
    hostBpm = tempo;

    // A host that sends more MIDI in one block than there is room for makes this allocate.
    blockMidi.clear();
    blockMidi.addEvents (midi, 0, numFrames, 0);
    noteQueue.popAllInto (blockMidi, numFrames, lastSampleRate);
    jackMidiQueue.drainInto (blockMidi, numFrames, lastSampleRate);

    // Only a host that exceeds the block size it announced makes this allocate.
    if (mixBuffer.getNumSamples() < numFrames)
        mixBuffer.setSize (2, numFrames, false, false, true);

    // The scratch has two channels. A buffer reporting 0 channels still renders into one, which
    // the copy loop then skips because min (1, 0) is 0.
    const int channels = std::clamp (buffer.getNumChannels(), 1, 2);
    // Wraps mixBuffer's own channel pointers, so no memory is allocated in the block.
    juce::AudioBuffer<float> view (mixBuffer.getArrayOfWritePointers(), channels, numFrames);
    view.clear();

    {
        // A message-thread call that holds the player's lock makes this block skip the player
        // rather than wait for it.
        const juce::SpinLock::ScopedTryLockType tl (previewPlayer.getLock());
        if (tl.isLocked())
            previewPlayer.render (view, hasTempo, tempo, isPlaying, ppq);
    }
    {
        // A busy sampler misses this block's notes.
        const juce::SpinLock::ScopedTryLockType tl (sampler.getLock());
        if (tl.isLocked())
            sampler.renderBlock (view, blockMidi, numFrames);
    }
    {
        const juce::SpinLock::ScopedTryLockType tl (midiPreview.getLock());
        if (tl.isLocked())
            midiPreview.renderBlock (view, numFrames, hasTempo, tempo, isPlaying, ppq);
    }

    gainSmoother.setTargetValue (previewGain.load());
    gainSmoother.applyGain (view, numFrames);

    // While view is still flagged as cleared the copy is skipped, and buffer keeps the zeros
    // written at the start.
    if (! view.hasBeenCleared())
        for (int c = 0; c < std::min (channels, buffer.getNumChannels()); ++c)
            buffer.copyFrom (c, 0, view, c, 0, numFrames);

    // producesMidi is false, so the incoming events are consumed and nothing is passed on.
    midi.clear();
}

tallowmere::HostInfo TallowmereProcessor::getHostInfo() const
{
    return { hostHasTempo.load(), hostPlaying.load(), hostBpm.load() };
}

void TallowmereProcessor::setPreviewGain (float gain)
{
    // NaN or infinite gains become 0 (silence); others are clamped, so 1.5 becomes 1.
    previewGain = std::isfinite (gain) ? std::clamp (gain, 0.0f, 1.0f) : 0.0f;
}

//==============================================================================
bool TallowmereProcessor::startMidiPreview (std::shared_ptr<const tallowmere::MidiSequence> sequence, double bpm,
                                            bool followHost, bool loop)
{
    if (! midiPreview.hasPiano())
    {
        auto piano = tallowmere::getSharedPiano (formatManager);
        if (piano == nullptr)
            return false;
        const auto unused = midiPreview.installPiano (std::move (piano));
    }

    // Only one of the two previews plays at a time.
    const auto droppedSound = previewPlayer.stop();
    currentPreviewId = {};

    const auto droppedSequence = midiPreview.start (std::move (sequence), bpm, followHost, loop);
    return true;
}

void TallowmereProcessor::stopMidiPreview()
{
    midiPreview.stop();
}

//==============================================================================
void TallowmereProcessor::keepSoundAlive (std::shared_ptr<const tallowmere::Sound> sound)
{
    // The timer starts only with the first pooled sound; later calls add to the pool without
    // restarting it.
    liveSounds.push_back (std::move (sound));
    if (! isTimerRunning())
        startTimer (2000);
}

void TallowmereProcessor::releaseUnusedSounds()
{
    // A use count of 1 means the pool holds the last reference, so the sound is freed here on the
    // message thread, never on the audio thread.
    std::erase_if (liveSounds, [] (const auto& s) { return s != nullptr && s.use_count() == 1; });
    if (liveSounds.empty())
        stopTimer();
}

void TallowmereProcessor::timerCallback()
{
    releaseUnusedSounds();
}

//==============================================================================
void TallowmereProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state (stateType);
    state.setProperty (gainProp, (double) previewGain.load(), nullptr);
    state.setProperty (uiStateProp, getUiState(), nullptr);
    state.setProperty (widthProp, editorWidth.load(), nullptr);
    state.setProperty (heightProp, editorHeight.load(), nullptr);

    // MemoryOutputStream is given false, so the emptied block is written from its start and
    // nothing of its earlier contents remains.
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void TallowmereProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    // The parser trusts every count in the blob: check them against its size first.
    if (! tallowmere::isWellFormedValueTree (data, (size_t) sizeInBytes))
        return;

    const auto state = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (! state.isValid() || ! state.hasType (stateType))
        return;

    // Int or double both restore; setPreviewGain clamps, so a saved 3 comes back as 1.
    if (const auto* g = state.getPropertyPointer (gainProp); g != nullptr && (g->isDouble() || g->isInt()))
        setPreviewGain ((float) (double) *g);

    // setUiState refuses a string over maxUiStateBytes and leaves the current UI state in place.
    if (const auto* s = state.getPropertyPointer (uiStateProp); s != nullptr && s->isString())
        setUiState (s->toString());

    const auto* w = state.getPropertyPointer (widthProp);
    const auto* h = state.getPropertyPointer (heightProp);
    // Both sizes must be ints; a tree missing either leaves the stored size as it was.
    if (w != nullptr && h != nullptr && w->isInt() && h->isInt())
        setEditorSize ((int) *w, (int) *h);
}

void TallowmereProcessor::setEditorSize (int width, int height)
{
    if (isEditorSize (width) && isEditorSize (height))
    {
        editorWidth = width;
        editorHeight = height;
    }
}

juce::String TallowmereProcessor::getUiState() const
{
    const juce::ScopedLock sl (stateLock);
    return uiState;
}

bool TallowmereProcessor::setUiState (const juce::String& s)
{
    // The cap is on the UTF-8 byte length and is checked before locking; a refused string leaves
    // uiState unchanged.
    if (s.getNumBytesAsUTF8() > (size_t) maxUiStateBytes)
        return false;
    const juce::ScopedLock sl (stateLock);
    uiState = s;
    return true;
}

juce::String TallowmereProcessor::getUiCache (const juce::String& key) const
{
    const juce::ScopedLock sl (stateLock);
    const auto it = uiCache.find (key);
    return it != uiCache.end() ? it->second.value : juce::String();
}

bool TallowmereProcessor::putUiCache (const juce::String& key, const juce::String& value)
{
    const auto bytes = (juce::int64) value.getNumBytesAsUTF8();
    if (bytes > maxUiCacheValueBytes)
        return false;

    const juce::ScopedLock sl (stateLock);

    // Keeps uiCache, uiCacheBySerial and uiCacheBytes in step; every removal goes through here.
    auto remove = [this] (std::map<juce::String, CacheEntry>::iterator it) {
        uiCacheBytes -= (juce::int64) it->second.value.getNumBytesAsUTF8();
        uiCacheBySerial.erase (it->second.serial);
        uiCache.erase (it);
    };

    // Replacing a key removes its old entry first, so its bytes do not count against the new
    // value.
    if (const auto it = uiCache.find (key); it != uiCache.end())
        remove (it);

    // Evicts the lowest serial, the oldest put (reads do not refresh it), until the new value
    // fits. With the 48 MiB cap, putting 20 MiB while 40 MiB are held evicts until at most 28 MiB
    // remain.
    while (! uiCache.empty() && uiCacheBytes + bytes > maxUiCacheBytes)
        remove (uiCache.find (uiCacheBySerial.begin()->second));

    // Serials only grow, so the first key of uiCacheBySerial is always the oldest entry.
    ++uiCacheSerial;
    uiCache[key] = { value, uiCacheSerial };
    uiCacheBySerial[uiCacheSerial] = key;
    uiCacheBytes += bytes;
    return true;
}

juce::int64 TallowmereProcessor::getUiCacheBytes() const
{
    const juce::ScopedLock sl (stateLock);
    return uiCacheBytes;
}

//==============================================================================
juce::AudioProcessorEditor* TallowmereProcessor::createEditor()
{
    // A new editor on each call; the caller takes ownership of it.
    return new TallowmereEditor (*this);
}

// The plug-in wrappers create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TallowmereProcessor();
}
