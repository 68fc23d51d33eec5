// A minimal plug-in host that does what a producer's DAW does when a plug-in is
// added to a track and removed again: load the built VST3 or LV2, play a few
// blocks, open its editor in a window until the page's process runs, close it and
// unload the plug-in, many times over in one process.
//
//   tallowmere_unload_host VST3|LV2 BUNDLE CYCLES
//
// Fails (exit 1) when the editor's web view never starts, when the host process
// itself ever maps the web engine's libraries (those belong in the web view's own
// process: unloading the plug-in would unload them under threads of theirs still
// running in the host), or when the web view's process holds a file the host has
// open (a host's socket or port would stay taken). A crash ends the run by its signal.
#include <juce_audio_processors/juce_audio_processors.h>

#include <fstream>
#include <iterator>
#include <iostream>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The web engine's libraries this process has mapped (none is the right answer). */
juce::StringArray webEngineLibrariesInThisProcess()
{
    juce::StringArray found;
    std::ifstream maps ("/proc/self/maps");

    for (std::string line; std::getline (maps, line);)
        for (auto* name : { "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3" })
            if (line.find (name) != std::string::npos)
                found.addIfNotAlreadyThere (name);

    return found;
}

/** A file under /proc, whole (its size reads as 0, and cmdline holds NULs). */
std::string procFile (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

/** The child of this process that runs the web view, or 0. */
int webViewProcess()
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto dir = entry.getFile();

        if (! dir.getFileName().containsOnly ("0123456789"))
            continue;

        const auto stat = procFile (dir.getChildFile ("stat"));
        const auto afterName = stat.substr (std::min (stat.size(), stat.rfind (')') + 1));
        const auto parent = juce::StringArray::fromTokens (juce::String (afterName).trim(), " ", "")[1].getIntValue();

        if (parent == (int) getpid()
            && procFile (dir.getChildFile ("cmdline")).find ("--juce-gtkwebkitfork-child") != std::string::npos)
            return dir.getFileName().getIntValue();
    }

    return 0;
}

/** A file this host keeps open, as hosts keep their sessions, sockets and ports. */
const juce::File hostsOwnFile = juce::File::createTempFile ("unload-host-descriptor");

/** Whether a process holds the host's own file open. */
bool holdsHostsFile (int pid)
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/fd"), false))
        if (entry.getFile().getLinkedTarget() == hostsOwnFile)
            return true;

    return false;
}

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
{
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();
    if (name == "LV2")
        return std::make_unique<juce::LV2PluginFormat>();
    return {};
}

/** The plug-in's description, found as the format finds it in a host's scan. */
std::optional<juce::PluginDescription> describe (juce::AudioPluginFormat& format, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        return std::nullopt;

    return *types[0];
}

struct EditorWindow final : juce::DocumentWindow
{
    explicit EditorWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Tallowmere unload host", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setVisible (true);
    }
};

/** One add-open-close-remove cycle; returns what went wrong, or nothing. */
juce::String runCycle (juce::AudioPluginFormat& format, const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

    if (instance == nullptr)
        return "the plug-in did not load: " + error;

    instance->setPlayConfigDetails (0, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 8; ++i)
        instance->processBlock (buffer, midi);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());

    if (editor == nullptr)
        return "the plug-in has no editor";

    auto window = std::make_unique<EditorWindow> (*editor);
    int webView = 0;

    for (int waited = 0; waited < 15000 && webView == 0; waited += 100)
    {
        pump (100);
        webView = webViewProcess();
    }

    pump (1500); // the page loads meanwhile

    if (webView == 0)
        return "the editor's web view never started";

    if (holdsHostsFile (webView))
        return "the web view's process holds a file the host has open";

    if (const auto mapped = webEngineLibrariesInThisProcess(); ! mapped.isEmpty())
        return "the host process maps " + mapped.joinIntoString (", ");

    window = nullptr;
    editor = nullptr;
    instance->releaseResources();
    instance = nullptr;
    pump (300);
    return {};
}

/** Runs every cycle; the process's exit code. */
int run (const juce::StringArray& args)
{
    if (args.size() < 3)
    {
        std::cerr << "usage: tallowmere_unload_host VST3|LV2 BUNDLE CYCLES\n";
        return 2;
    }

    const auto formatName = args[0];
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    const auto cycles = args[2].getIntValue();

    auto format = makeFormat (formatName);

    if (format == nullptr)
        return 2;

    const auto description = describe (*format, bundle);
    hostsOwnFile.replaceWithText ("held open by the host");
    const auto descriptor = open (hostsOwnFile.getFullPathName().toRawUTF8(), O_RDONLY); // inheritable, as hosts' often are

    if (! description)
    {
        std::cerr << "unload host: no " << formatName << " plug-in in " << bundle.getFullPathName() << "\n";
        return 1;
    }

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto problem = runCycle (*format, *description);

        if (problem.isNotEmpty())
        {
            std::cout << "unload host (" << formatName << "): cycle " << cycle << ": " << problem << std::endl;
            return 1;
        }

        std::cout << "unload host (" << formatName << "): cycle " << cycle << " of " << cycles << " (load, editor, unload) in "
                  << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s" << std::endl;
    }

    close (descriptor);
    hostsOwnFile.deleteFile();
    return 0;
}

// An application, as hosts are: the toolkit then handles X errors as in a host.
struct UnloadHostApp final : juce::JUCEApplicationBase
{
    const juce::String getApplicationName() override { return "Tallowmere unload host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void shutdown() override {}

    void initialise (const juce::String&) override
    {
        juce::MessageManager::callAsync ([this]
        {
            setApplicationReturnValue (run (getCommandLineParameterArray()));
            quit();
        });
    }
};
} // namespace

START_JUCE_APPLICATION (UnloadHostApp)
