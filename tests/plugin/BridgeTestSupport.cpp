/*
 * Builds the test bridge: a processor prepared at 48 kHz with 512-frame blocks, and an editor
 * whose event sink and drag starter append to `events` and `drags` instead of reaching a web view
 * or the platform. `call` goes through `callDeferred`, which finds a native function by name in
 * the registration table and invokes it on the editor. `call` then pumps messages until the
 * completion arrives and checks that it came exactly once. The free helpers write sine WAVs and
 * seed the preview cache with scrambled bytes.
 */
#include "BridgeTestSupport.h"

#include "editor/bridge/NativeFunctions.h"
#include "store/StoreFiles.h"
#include "support/SineWav.h"

namespace bridgetest
{
Bridge::Bridge()
{
    processor.prepareToPlay (48000.0, 512);
    editor = std::make_unique<TallowmereEditor> (processor);
    editor->setEventSinkForTests ([this] (const juce::Identifier& name, const juce::var& payload)
                                  { events.push_back ({ name.toString(), payload }); });
    editor->setDragStarterForTests ([this] (const juce::StringArray& paths)
                                    {
                                        // Returning true reports the drag as started; every
                                        // requested path list is kept in order, so tests can count
                                        // drags and read their paths.
                                        drags.push_back (paths);
                                        return true;
                                    });
}

Bridge::~Bridge()
{
    // Releases the editor before any other member is destroyed, while the processor, opener and
    // temporary home it was built against still exist.
    editor.reset();
}

juce::var Bridge::call (const char* name, const std::vector<juce::var>& args)
{
    const auto deferred = callDeferred (name, args);
    // Some complete from a later message (the account waits for the secret service).
    storetest::pumpUntil ([&] { return deferred->completions > 0; }, 10000);
    // Extra completions that arrive before the pump stops are caught too, as a count above one.
    EXPECT_EQ (deferred->completions, 1) << name << " completed " << deferred->completions << " times";
    return deferred->value;
}

std::shared_ptr<Bridge::Deferred> Bridge::callDeferred (const char* name, const std::vector<juce::var>& args)
{
    auto result = std::make_shared<Deferred>();
    // Linear search by name; the first matching entry is called through its pointer to an editor
    // member function.
    for (const auto& entry : tallowmere::nativeFunctionTable())
    {
        if (juce::String (entry.name) == name)
        {
            (editor.get()->*entry.member) (juce::Array<juce::var> (args.data(), (int) args.size()), [result] (const juce::var& value)
                                           {
                                               // The lambda holds the shared Deferred by value, so
                                               // a late completion still writes to live memory;
                                               // each completion bumps the count and overwrites the
                                               // value with the latest.
                                               ++result->completions;
                                               result->value = value;
                                           });
            return result;
        }
    }
    // An unknown name records a non-fatal failure and returns a Deferred that never completes, so
    // `call` waits out the pump limit and fails its once-only check as well.
    ADD_FAILURE() << "no native function named " << name;
    return result;
}

std::vector<Event> Bridge::eventsNamed (const juce::String& name) const
{
    std::vector<Event> found;
    for (const auto& e : events)
        if (e.name == name)
            found.push_back (e);
    return found;
}

void Bridge::markDownloaded (const juce::String& id, const juce::File& file)
{
    // Writes straight into the store's download map; marking the same id again replaces the
    // earlier file.
    store().downloads[id] = file;
}

juce::MemoryBlock sineWavBytes (double seconds)
{
    return testsupport::sineWavBytes (seconds);
}

juce::File writeSineWav (const juce::File& file, double seconds)
{
    return testsupport::writeSineWav (file, seconds);
}

void writeCachedPreview (tallowmere::CloudStore& store, const juce::String& id, const juce::MemoryBlock& plain)
{
    auto scrambled = plain;
    // Scrambles a copy in place with the store's preview key for this id, leaving `plain`
    // untouched.
    tallowmere::storefiles::Scrambler (store.previewKeyFor (id)).apply (scrambled.getData(), scrambled.getSize());
    const auto file = store.previewFileFor (id);
    // The preview folder may not exist in a fresh home, so it is created first; replaceWithData
    // overwrites any earlier preview for the id.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (scrambled.getData(), scrambled.getSize());
}
} // namespace bridgetest
