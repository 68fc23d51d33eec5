// Preview playback: the page's play, seek and stop, joined to the downloaded
// library, the preview cache and the preview player.
#include "editor/PluginEditor.h"
#include "editor/bridge/NativeFunctions.h"
#include "editor/bridge/PlayableSound.h"

using namespace tallowmere;

namespace
{
// Longest preview decoded into memory, in seconds.
constexpr double maxPreviewSeconds = 600.0;

/** A catalog sample id or a user sound id ("u<digits>") at `index`, else "". */
juce::String previewIdArg (const juce::Array<juce::var>& args, int index)
{
    const auto value = argAt (args, index);
    if (value.isString() && UserFolders::isUserSoundId (value.toString()))
        return value.toString();
    return sampleIdArg (args, index);
}
} // namespace

void TallowmereEditor::play (const Args& args, Completion completion)
{
    const auto id = previewIdArg (args, 0);
    if (id.isEmpty())
        return completion ("error");

    completion (startPlayback (id, 0.0, argAt (args, 1)));
    timerCallback();
}

void TallowmereEditor::seek (const Args& args, Completion completion)
{
    const auto id = previewIdArg (args, 0);
    if (id.isEmpty() || ! isNumber (argAt (args, 1)))
        return completion ("error");

    const auto fraction = juce::jlimit (0.0, 1.0, static_cast<double> (args[1]));

    if (pendingPreview.has_value() && pendingPreview->id == id)
    {
        pendingPreview->startFraction = fraction;
        completion ("loading");
    }
    else if (id == processor.getCurrentPreviewId() && processor.getPreviewPlayer().seekToFraction (fraction))
    {
        completion ("playing");
    }
    else
    {
        completion (startPlayback (id, fraction, argAt (args, 2)));
    }

    timerCallback();
}

void TallowmereEditor::stop (const Args&, Completion completion)
{
    pendingPreview.reset();
    stopPreviewPlayer();
    completion (true);
    timerCallback();
}

void TallowmereEditor::getVolume (const Args&, Completion completion)
{
    completion (processor.getPreviewGain());
}

void TallowmereEditor::setVolume (const Args& args, Completion completion)
{
    const auto gain = argAt (args, 0);
    if (! isNumber (gain))
        return completion (false);

    // Through a 32-bit float first, so a value too big for it reads as not finite.
    processor.setPreviewGain (static_cast<float> (static_cast<double> (gain)));
    completion (true);
}

void TallowmereEditor::setPlayOptions (const Args& args, Completion completion)
{
    const auto object = argAt (args, 0);
    if (! object.isObject() || object.isArray()) // a JS array is an object to var
        return completion (false);

    PlayOptions options;
    options.soundBpm = numberProp (object, "soundBpm", 0.0, 400.0);
    options.targetBpm = numberProp (object, "targetBpm", 0.0, 400.0);
    options.semitones = numberProp (object, "semitones", -24.0, 24.0);
    options.loop = boolProp (object, "loop");
    options.followHost = boolProp (object, "followHost");

    processor.setPlayOptions (options);
    processor.getPreviewPlayer().setOptions (options);
    completion (true);
}

void TallowmereEditor::getHostInfo (const Args&, Completion completion)
{
    const auto info = processor.getHostInfo();
    const bool standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;

    completion (makeObject ({ { "valid", info.valid },
                              { "playing", info.playing },
                              { "bpm", info.bpm },
                              { "standalone", standalone } }));
}

//==============================================================================
juce::String TallowmereEditor::startPlayback (const juce::String& id, double startFraction, const juce::var& url)
{
    // A sound of the producer's own folders plays from its file, found by the index.
    if (UserFolders::isUserSoundId (id))
    {
        pendingPreview.reset();
        if (playFromCache (id, startFraction))
            return "playing";
        stopPreviewPlayer();
        return userFolders->fileOf (id) == juce::File() ? "missing" : "error";
    }

    auto& store = processor.getCloudStore();

    // The downloaded file wins over a cached preview; a preview still being written
    // is not usable yet.
    const auto cached = store.previewFileFor (id);
    const bool usable = store.findDownloadedFile (id) != juce::File()
                     || (cached.existsAsFile() && store.previewsInFlight.count (id) == 0);

    if (usable)
    {
        pendingPreview.reset();

        if (playFromCache (id, startFraction))
            return "playing";

        // A broken cached preview is gone now (see loadPlayable): fetch it afresh.
        if (store.findDownloadedFile (id) != juce::File() || cached.existsAsFile())
            return "error";
    }

    if (! url.isString() || ! CloudStore::isAllowedMediaUrl (url.toString()))
        return "missing";

    stopPreviewPlayer();
    pendingPreview = PendingPreview { id, startFraction };
    store.requestPreview (id, url.toString(), this); // displaces only this window's waiting previews
    return "loading";
}

bool TallowmereEditor::playFromCache (const juce::String& id, double startFraction)
{
    const auto loaded = loadPlayable (processor, id, maxPreviewSeconds);
    if (loaded.sound == nullptr)
        return false;

    // A sound preview and a MIDI-file preview never play at the same time.
    processor.stopMidiPreview();
    {
        const auto previous = processor.getPreviewPlayer().start (loaded.sound, processor.getPlayOptions());
    }
    processor.setCurrentPreviewId (id);

    if (startFraction > 0.0 && std::isfinite (startFraction) && processor.getCurrentPreviewId() == id)
        processor.getPreviewPlayer().seekToFraction (std::min (startFraction, 1.0));

    return true;
}

void TallowmereEditor::stopPreviewPlayer()
{
    {
        const auto previous = processor.getPreviewPlayer().stop();
    }
    processor.setCurrentPreviewId ({});
}

void TallowmereEditor::previewReady (const juce::String& id, bool ok)
{
    if (! pendingPreview.has_value() || pendingPreview->id != id)
        return;

    const auto startFraction = pendingPreview->startFraction;
    pendingPreview.reset();

    if (! ok || ! playFromCache (id, startFraction))
        sendEvent ("previewError", makeObject ({ { "id", id } }));

    timerCallback();
}
