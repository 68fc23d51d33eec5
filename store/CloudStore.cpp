#include "store/CloudStore.h"

#include "engine/FileNames.h"
#include "store/Credentials.h"
#include "store/Diagnostics.h"
#include "store/DownloadList.h"
#include "store/MachineIdentity.h"
#include "store/MediaUrl.h"
#include "store/StoreFiles.h"

#include <tallowmere/StoreSettings.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>

namespace tallowmere
{
using namespace storefiles;

namespace
{
// Salts of the device hash. Changing them changes every machine's device identifier.
using storeSettings::devicePrefixTag;
using storeSettings::deviceSuffixTag;
static_assert (sizeof (devicePrefixTag) == 22 && devicePrefixTag[20] == '|', "21 characters ending in |");
static_assert (sizeof (deviceSuffixTag) == 22 && deviceSuffixTag[0] == '|', "21 characters beginning with |");

std::atomic<bool> strictThreadChecks { false };

// Every store field belongs to the message thread; this catches a caller on another one.
void checkMessageThread (const char* where)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (strictThreadChecks.load())
    {
        logLine (juce::String ("Tallowmere: store used off the message thread in ") + where);
        std::abort();
    }

    jassertfalse;
}

#define TALLOWMERE_MESSAGE_THREAD_ONLY checkMessageThread (__func__)

bool isPathText (const juce::String& text)
{
    return text.startsWithChar ('~') || text.startsWithChar ('/');
}

juce::File fileFromPathText (const juce::String& text)
{
    return juce::File (text); // expands a leading "~"
}

bool isValidInstallId (const juce::String& text)
{
    return text.length() >= 8 && text.length() <= 64 && text.containsOnly ("0123456789abcdefABCDEF-");
}

juce::String hex16 (juce::uint64 value)
{
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 16);
}

juce::ThreadPoolOptions poolOptions (const char* name, int threads)
{
    return juce::ThreadPoolOptions {}.withThreadName (name).withNumberOfThreads (threads);
}

juce::File accountFile() { return getAppDataDirectory().getChildFile ("account.json"); }
juce::File downloadsFile() { return getAppDataDirectory().getChildFile ("downloads.json"); }
} // namespace

// The unchecked bodies, shared by construction (which may run before any message
// thread exists) and the message-thread operations.
namespace
{
juce::String accountText (const juce::String& installId, const juce::File& libraryFolder)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", 1);
    object->setProperty ("deviceId", installId);

    if (libraryFolder.getFullPathName().isNotEmpty())
        object->setProperty ("libraryFolder", libraryFolder.getFullPathName());

    return juce::JSON::toString (juce::var (object), false);
}
} // namespace

bool CloudStore::writeAccount (const CloudStore& store)
{
    return writeAtomically (accountFile(), accountText (store.installId, store.libraryFolder));
}

// At a first start a host's plug-in scanner and the real instance may run at once:
// only one of them may write the identity (it keys the preview cache), and the
// other takes it over.
void CloudStore::takeInstallIdentity()
{
    installId = juce::Uuid().toDashedString();

    if (! accountFile().exists())
    {
        if (! createFolderOrLog (accountFile().getParentDirectory()))
            return;

        const auto created = createExclusively (accountFile(), accountText (installId, libraryFolder));

        if (created == Created::created || ! accountFile().exists())
            return; // a failure only means another id next start
    }

    // Another process may have written it since it was read above: take its identity.
    const auto current = readJsonFile (accountFile());
    const auto id = current.getProperty ("deviceId", {}).toString();

    if (isValidInstallId (id))
    {
        installId = id;

        if (const auto folder = current.getProperty ("libraryFolder", {}).toString(); isPathText (folder))
            libraryFolder = fileFromPathText (folder);

        return;
    }

    writeAccount (*this); // there, but without a usable identity: replaced
}

// The message thread's side of the download list: the list's own thread, the version
// of the file the downloads reflect, and the saves under way.
struct CloudStore::ListState
{
    // The list's answers are taken in by a message; a store made and destroyed on
    // another thread (a host's own) must not be in its destructor meanwhile.
    struct Guard
    {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Guard> guard = std::make_shared<Guard>();
    std::unique_ptr<downloadlist::Keeper> keeper;
    bool loaded = false;
    downloadlist::Stamp knownStamp;
    bool stampKnown = false;
    bool timerSet = false;
    int savesInFlight = 0;
};

juce::File getAppDataDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Tallowmere");
}

juce::String safeName (const juce::String& name, const juce::String& fallback)
{
    // Control characters (C0, DEL, C1) have no place in a file name or a list.
    juce::String printable;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c >= 0x20 && ! (c >= 0x7f && c < 0xa0))
            printable += c;

    auto s = juce::File::createLegalFileName (printable.trim()).trim();
    s = s.trimCharactersAtStart (".");
    s = s.trimCharactersAtEnd (". ");
    // Room below the 255 bytes of a name for a numbered alternative ("(12)").
    s = fitFileName (s, maxSafeNameChars, maxSafeNameBytes).trim();
    return s.isEmpty() ? fallback : s;
}

void CloudStore::setStrictThreadChecks (bool shouldAbort)
{
    strictThreadChecks = shouldAbort;
}

CloudStore::CloudStore()
    : previewPool (poolOptions ("Tallowmere previews", 3)),
      downloadPool (poolOptions ("Tallowmere downloads", 3)),
      workPool (poolOptions ("Tallowmere work", 1))
{
    const auto account = readJsonFile (accountFile());
    juce::String legacyToken;

    if (auto* object = account.getDynamicObject(); object != nullptr && account.isObject())
    {
        const auto id = object->getProperty ("deviceId").toString();
        if (isValidInstallId (id))
            installId = id;

        const auto oldToken = object->getProperty ("token").toString();
        if (isValidToken (oldToken))
            legacyToken = oldToken;

        const auto folder = object->getProperty ("libraryFolder").toString();
        if (isPathText (folder))
            libraryFolder = fileFromPathText (folder);
    }

    if (installId.isEmpty())
        takeInstallIdentity();

    // Never waited for here: with no secret service, or a locked keyring, the read can
    // take minutes, and a host constructs plug-ins on its message thread.
    tokenKeeper = std::make_unique<TokenKeeper>();
    tokenKeeper->read (tokenReadTimeoutMs, [weak = juce::WeakReference<CloudStore> (this), legacyToken] (const credentials::ReadResult& result)
    {
        if (auto* store = weak.get())
            store->tokenReadFinished (result, legacyToken);
    });

    // Read on the list's own thread: a long list takes a while, and a host constructs
    // plug-ins on its message thread.
    list = std::make_unique<ListState>();
    list->keeper = std::make_unique<downloadlist::Keeper> (downloadsFile(), [guard = list->guard, store = this]
    {
        juce::MessageManager::callAsync ([guard, store]
        {
            const std::lock_guard<std::mutex> lock (guard->mutex);
            if (guard->alive)
                store->takeListResults();
        });
    });
    list->keeper->load();
    downloadPool.addJob (new PruneJob(), true);
}

CloudStore::~CloudStore()
{
    {
        const std::lock_guard<std::mutex> lock (list->guard->mutex);
        list->guard->alive = false;
    }

    // Every running job is told to stop before any is waited for, so they all end
    // within one poll of each other instead of one pool after another.
    for (auto* pool : { &previewPool, &downloadPool, &workPool })
        pool->removeAllJobs (true, 0);

    tokenKeeper.reset(); // bounded, see TokenKeeper

    for (auto* pool : { &previewPool, &downloadPool, &workPool })
        pool->removeAllJobs (true, 10000);

    // A save still waiting for its time goes to the list's thread now; the keeper ends
    // once every save handed to it is on disk (merged under the lock like any other).
    if (list->timerSet)
    {
        list->timerSet = false;
        handOverUnsaved();
    }

    list.reset();
    masterReference.clear();
}

juce::String CloudStore::deriveDeviceId (const juce::StringArray& machineIds, const juce::String& installIdentifier)
{
    const auto joined = machineIds.joinIntoString ("|").trim();

    if (joined.isEmpty())
        return "in-" + installIdentifier;

    return "hw-" + hex16 (fnv1a (devicePrefixTag + joined)) + hex16 (fnv1a (joined + deviceSuffixTag));
}

juce::String CloudStore::getDeviceId() const
{
    return deriveDeviceId (machineidentity::machineIdentifiers(), installId);
}

bool CloudStore::isValidSampleId (const juce::String& id)
{
    const auto digits = id.startsWithChar ('m') ? id.substring (1) : id;
    return digits.isNotEmpty() && digits.length() <= 12 && digits.containsOnly ("0123456789")
        && ! digits.startsWithChar ('0');
}

bool CloudStore::isValidToken (const juce::String& text)
{
    return text.length() <= 256
        && text.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.");
}

bool CloudStore::isAllowedMediaUrl (const juce::String& url)
{
    return tallowmere::isAllowedMediaUrl (url);
}

//==============================================================================
bool CloudStore::saveAccount() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    return writeAccount (*this);
}

void CloudStore::tokenReadFinished (const credentials::ReadResult& result, const juce::String& legacyToken)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    tokenRead = true;

    // Only a refusal says the sign-in cannot be kept; a service that is slow to start
    // or waits on an unlock prompt may still keep the next one.
    if (result.answer != credentials::Answer::timedOut)
        signInRemembered = result.answer == credentials::Answer::done;

    // A sign-in or sign-out that came first wins over what was stored.
    if (! tokenSetThisSession)
    {
        const auto stored = result.token.has_value() ? juce::String::fromUTF8 (result.token->c_str()) : juce::String();

        if (result.token.has_value() && isValidToken (stored))
        {
            token = stored;
        }
        else if (legacyToken.isNotEmpty())
        {
            // An account file of an earlier version kept the token: move it into the
            // secret service, and only then drop it from the file.
            token = legacyToken;

            // Without a service it could only stay in clear text: this session keeps
            // it in memory, the file forgets it.
            if (! signInRemembered)
                dropTokenFromAccountFile();
            else
                tokenKeeper->write (legacyToken.toStdString(), tokenWriteTimeoutMs,
                                    [weak = juce::WeakReference<CloudStore> (this)] (credentials::Answer answer)
                                    {
                                        if (auto* store = weak.get(); store != nullptr && answer == credentials::Answer::done)
                                            store->dropTokenFromAccountFile();
                                    });
        }
    }
    else if (legacyToken.isNotEmpty())
    {
        dropTokenFromAccountFile(); // replaced by this session's sign-in or sign-out
    }

    auto waiting = std::move (waitingForToken);
    waitingForToken.clear();

    for (auto& callback : waiting)
        callback();
}

void CloudStore::dropTokenFromAccountFile()
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    const auto account = readJsonFile (accountFile());
    auto* object = account.getDynamicObject();

    if (object == nullptr || ! account.isObject() || ! object->hasProperty ("token"))
        return;

    object->removeProperty ("token");

    if (! writeAtomically (accountFile(), juce::JSON::toString (account, false)))
        logLine ("Tallowmere: could not remove the old sign-in from the account file");
}

void CloudStore::whenTokenRead (std::function<void()> callback)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (tokenRead)
        callback();
    else
        waitingForToken.push_back (std::move (callback));
}

void CloudStore::setToken (const juce::String& newToken, std::function<void (bool remembered)> done)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    token = newToken;
    tokenSetThisSession = true;

    // A token an earlier version left in the account file is replaced too, whether or
    // not the secret service answers.
    dropTokenFromAccountFile();

    tokenKeeper->write (newToken.toStdString(), signInRemembered ? tokenWriteTimeoutMs : tokenWriteTimeoutWithoutServiceMs,
                        [weak = juce::WeakReference<CloudStore> (this), done = std::move (done)] (credentials::Answer answer)
                        {
                            auto* store = weak.get();
                            if (store == nullptr)
                                return;

                            // Not remembered only when refused: a slow answer leaves the verdict as it was.
                            if (answer != credentials::Answer::timedOut)
                                store->signInRemembered = answer == credentials::Answer::done;
                            if (done != nullptr)
                                done (answer == credentials::Answer::done);
                        });
}

void CloudStore::takeListResults() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    for (auto& result : list->keeper->takeResults())
    {
        if (result.isLoad)
        {
            list->loaded = true;

            if (result.ok)
            {
                // What was set since construction is newer than the file. The map read
                // on the list's thread is kept; the few entries set here move into it.
                auto setHere = std::move (downloads);
                downloads = std::move (result.entries);

                for (auto& [id, file] : setHere)
                    downloads.insert_or_assign (id, file);

                list->knownStamp = result.stamp;
                list->stampKnown = true;
            }
            continue;
        }

        --list->savesInFlight;

        if (! result.ok)
        {
            logLine ("Tallowmere: could not save the download list");
            continue;
        }

        for (const auto& [id, file] : result.saved)
            if (const auto it = unsavedDownloads.find (id); it != unsavedDownloads.end() && it->second == file)
                unsavedDownloads.erase (it);

        // Entries other stores or processes wrote meanwhile; a download finished here
        // since is newer.
        for (const auto& [id, file] : result.entries)
            if (unsavedDownloads.count (id) == 0)
                downloads.insert_or_assign (id, file);

        list->knownStamp = result.stamp;
        list->stampKnown = true;
    }

    savePending = list->timerSet || list->savesInFlight > 0;
}

void CloudStore::awaitDownloads() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (! list->loaded)
    {
        list->keeper->waitForLoad();
        takeListResults();
    }
}

bool CloudStore::downloadsKnown() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    takeListResults();
    return list->loaded;
}

void CloudStore::reloadDownloads()
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    awaitDownloads();

    // No save result may land after this read: it would be older than the file.
    const std::lock_guard<std::mutex> ordered (list->keeper->order());
    takeListResults();

    if (list->stampKnown && downloadlist::stampOf (downloadsFile()) == list->knownStamp)
        return; // no other writer since

    auto current = downloadlist::read (downloadsFile());

    for (auto& [id, file] : current.entries)
        downloads.insert_or_assign (id, file);

    // Downloads that finished since the last save are newer than the file.
    for (const auto& [id, file] : unsavedDownloads)
        downloads[id] = file;

    list->knownStamp = current.stamp;
    list->stampKnown = true;
}

bool CloudStore::saveDownloads() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    awaitDownloads();

    downloadlist::Entries known, others;
    downloadlist::Stamp stamp;
    bool valid = false;

    if (! downloadlist::mergeAndWrite (downloadsFile(), downloads, known, stamp, valid, &others))
        return false;

    for (const auto& [id, file] : others)
        if (unsavedDownloads.count (id) == 0)
            downloads.insert_or_assign (id, file);

    return true;
}

void CloudStore::scheduleSave()
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (list->timerSet)
        return;

    list->timerSet = true;
    savePending = true;
    juce::Timer::callAfterDelay (1500, [weak = juce::WeakReference<CloudStore> (this)]
    {
        if (auto* store = weak.get())
            store->runDeferredSave();
    });
}

void CloudStore::runDeferredSave()
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (! list->timerSet)
        return;

    list->timerSet = false;
    handOverUnsaved();
}

// The message thread hands over only what changed; the list's thread merges it into
// the file under the lock and writes it.
void CloudStore::handOverUnsaved()
{
    if (! unsavedDownloads.empty())
    {
        ++list->savesInFlight;
        list->keeper->save (unsavedDownloads);
    }

    savePending = list->timerSet || list->savesInFlight > 0;
}

juce::File CloudStore::getLibraryFolder() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    return libraryFolder.getFullPathName().isEmpty() ? getDefaultLibraryFolder() : libraryFolder;
}

juce::File CloudStore::getDefaultLibraryFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Tallowmere")
        .getChildFile ("Library");
}

bool CloudStore::setLibraryFolder (const juce::File& folder)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (! isPathText (folder.getFullPathName()))
        return false;

    if (folder.createDirectory().failed())
        return false;

    const auto probe = folder.getNonexistentChildFile (".tallowmere-write-test", ".tmp", false);

    // Written and flushed by hand: File::replaceWithText ignores a failed write and
    // reports success, which would accept a full or write-refusing folder.
    bool written = false;
    {
        juce::FileOutputStream out (probe);
        written = out.openedOk() && out.writeText ("Tallowmere", false, false, nullptr);
        out.flush();
        written = written && out.getStatus().wasOk();
    }

    deleteIfPresent (probe);

    if (! written)
        return false;

    // File's own comparison: exact on Linux, where "library" and "Library" are two folders.
    if (folder == getDefaultLibraryFolder())
        libraryFolder = juce::File();
    else
        libraryFolder = folder;

    return saveAccount();
}

//==============================================================================
void CloudStore::sendDownloadEvent (const DownloadEvent& event)
{
    listeners.call ([&event] (Listener& l) { l.downloadChanged (event); });
}

void CloudStore::requestDownload (const juce::String& id, const juce::String& url, const juce::String& pack,
                                  const juce::String& fileName, const juce::String& folder, juce::int64 expectedBytes)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (downloadsInFlight.count (id) > 0)
        return;

    if (findDownloadedFile (id) != juce::File())
    {
        sendDownloadEvent ({ id, "done", 1.0, {} });
        return;
    }

    // Every component goes through safeName, which leaves no slash and no leading dot,
    // and is joined behind "./": getChildFile would take a name that starts with "~"
    // as an absolute path (someone's home folder).
    const auto child = [] (const juce::File& dir, const juce::String& name) { return dir.getChildFile ("./" + name); };

    auto dir = child (getLibraryFolder(), safeName (pack, "Unsorted"));
    int depth = 0;

    for (const auto& piece : juce::StringArray::fromTokens (folder.replaceCharacter ('\\', '/'), "/", {}))
    {
        const auto name = safeName (piece, {});

        if (name.isEmpty() || name == "." || name == "..")
            continue;

        if (++depth > 8)
            break;

        dir = child (dir, name);
    }

    const auto wanted = child (dir, safeName (fileName, id + ".wav"));
    auto target = wanted;

    for (int attempt = 1; isTargetTaken (target, id); ++attempt)
        target = alternativeName (wanted, attempt);

    downloadsInFlight.insert (id);
    downloadTargets[id] = target;
    downloadPool.addJob (new FetchJob (*this, FetchJob::Kind::download, id, url, target, 0, nullptr, expectedBytes), true);
    sendDownloadEvent ({ id, "progress", 0.0, {} });
}

namespace
{
// Picks fetch jobs that have not started yet and remembers their ids; with a
// requester, only the jobs that requester alone still waits for (it stops waiting
// for the others, which go on for whoever else does).
struct WaitingFetchJobs final : public juce::ThreadPool::JobSelector
{
    using Waiters = std::map<juce::String, std::set<const void*>, CloudStore::IdLess>;

    WaitingFetchJobs() = default;
    WaitingFetchJobs (const void* requesterToMatch, Waiters& waitersToUse)
        : requester (requesterToMatch), waiters (&waitersToUse) {}

    bool isJobSuitable (juce::ThreadPoolJob* job) override
    {
        if (dynamic_cast<CloudStore::FetchJob*> (job) == nullptr || job->isRunning())
            return false;

        const auto id = job->getJobName().fromFirstOccurrenceOf ("Tallowmere fetch ", false, false);

        if (waiters != nullptr)
        {
            auto& forId = (*waiters)[id];

            if (forId.erase (requester) == 0 || ! forId.empty())
                return false;
        }

        ids.add (id);
        return true;
    }

    juce::StringArray ids;
    const void* requester = nullptr;
    Waiters* waiters = nullptr;
};
} // namespace

// Taken: on disk, reserved by a download in flight, or recorded as another sample's
// download (its file may be gone for now, but the record still points there).
bool CloudStore::isTargetTaken (const juce::File& file, const juce::String& id) const
{
    awaitDownloads();

    if (file.exists())
        return true;

    // Byte-wise: the list may hold 100 000 paths, and File's comparison walks them
    // character by character.
    const auto* path = file.getFullPathName().toRawUTF8();
    const auto sameFile = [path] (const juce::File& other) { return std::strcmp (other.getFullPathName().toRawUTF8(), path) == 0; };

    for (const auto& [otherId, reserved] : downloadTargets)
        if (sameFile (reserved))
            return true;

    for (const auto& [otherId, recorded] : downloads)
        if (sameFile (recorded) && otherId != id)
            return true;

    return false;
}

int CloudStore::cancelQueuedDownloads()
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    WaitingFetchJobs waiting;
    downloadPool.removeAllJobs (false, 0, &waiting);

    for (const auto& id : waiting.ids)
    {
        downloadsInFlight.erase (id);
        downloadTargets.erase (id);
        sendDownloadEvent ({ id, "cancelled", 0.0, {} });
    }

    return waiting.ids.size();
}

juce::File CloudStore::findDownloadedFile (const juce::String& id) const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    awaitDownloads();
    const auto it = downloads.find (id);

    if (it == downloads.end() || it->second.getFullPathName().isEmpty() || ! it->second.existsAsFile())
        return {};

    return it->second;
}

juce::StringArray CloudStore::getDownloadedIds() const
{
    return idsWithFiles (getDownloadRecords());
}

std::vector<std::pair<juce::String, juce::File>> CloudStore::getDownloadRecords() const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    awaitDownloads();
    return { downloads.begin(), downloads.end() };
}

juce::StringArray CloudStore::idsWithFiles (const std::vector<std::pair<juce::String, juce::File>>& records)
{
    juce::StringArray ids;
    ids.ensureStorageAllocated ((int) records.size());

    for (const auto& [id, file] : records)
        if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
            ids.add (id);

    return ids;
}

std::unique_ptr<juce::InputStream> CloudStore::openPlayable (const juce::String& id) const
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (! isValidSampleId (id))
        return nullptr;

    if (const auto file = findDownloadedFile (id); file != juce::File())
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (stream->openedOk())
            return stream;
    }

    if (previewsInFlight.count (id) > 0)
        return nullptr;

    const auto cached = previewFileFor (id);

    if (! cached.existsAsFile() || cached.getSize() > maxPreviewFileBytes)
        return nullptr;

    // One read into one block, unscrambled in place and handed over without a copy.
    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (cached);
        const auto size = in.getTotalLength();

        if (in.failedToOpen() || size <= 0 || size > maxPreviewFileBytes)
            return nullptr;

        bytes.setSize ((size_t) size);

        if (in.read (bytes.getData(), (size_t) size) != (int) size)
            return nullptr;
    }

    if (bytes.isEmpty())
        return nullptr;

    Scrambler (previewKeyFor (id)).apply (bytes.getData(), bytes.getSize());
    cached.setLastModificationTime (juce::Time::getCurrentTime());
    return std::make_unique<juce::MemoryInputStream> (std::move (bytes));
}

void CloudStore::downloadFinished (const juce::String& id, const juce::File& target, const juce::String& message)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    downloadsInFlight.erase (id);
    downloadTargets.erase (id);

    if (message.isEmpty())
    {
        downloads[id] = target;
        unsavedDownloads[id] = target;
        scheduleSave();
        sendDownloadEvent ({ id, "done", 1.0, {} });
    }
    else
    {
        sendDownloadEvent ({ id, "error", 0.0, message });
    }
}

void CloudStore::downloadProgress (const juce::String& id, double fraction)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (downloadsInFlight.count (id) > 0)
        sendDownloadEvent ({ id, "progress", fraction, {} });
}

//==============================================================================
void CloudStore::requestPreview (const juce::String& id, const juce::String& url, const void* requester)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;

    if (previewsInFlight.count (id) > 0)
    {
        previewWaiters[id].insert (requester); // one more window waits for the same fetch
        return;
    }

    WaitingFetchJobs waiting (requester, previewWaiters);
    previewPool.removeAllJobs (false, 0, &waiting);

    for (const auto& dropped : waiting.ids)
    {
        previewsInFlight.erase (dropped);
        previewWaiters.erase (dropped);
        listeners.call ([&dropped] (Listener& l) { l.previewReady (dropped, false); });
    }

    previewsInFlight.insert (id);
    previewWaiters[id] = { requester };
    previewPool.addJob (new FetchJob (*this, FetchJob::Kind::preview, id, url, previewFileFor (id), previewKeyFor (id), requester),
                        true);
}

void CloudStore::previewFinished (const juce::String& id, const juce::String& message)
{
    TALLOWMERE_MESSAGE_THREAD_ONLY;
    previewsInFlight.erase (id);
    previewWaiters.erase (id);
    const auto ok = message.isEmpty();
    listeners.call ([&id, ok] (Listener& l) { l.previewReady (id, ok); });
}
} // namespace tallowmere
