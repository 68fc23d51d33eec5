#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "store/TokenKeeper.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tallowmere
{
/** The app data folder: the user's application-data location, "Application Support",
    "Tallowmere". Not created here. */
juce::File getAppDataDirectory();

/** The preview cache: the folder "PreviewCache" in the app data folder, holding one
    scrambled ".twp" file per sample id. */
juce::File getPreviewCacheFolder();

/** A catalog name (pack, folder piece or file name) made safe to use as one path
    component, or `fallback` when nothing usable is left: no control characters, at
    most maxSafeNameChars characters and maxSafeNameBytes bytes, extension whole. */
juce::String safeName (const juce::String& name, const juce::String& fallback);
inline constexpr int maxSafeNameChars = 120, maxSafeNameBytes = 240;

/** The process-wide keeper of the account, the library folder, the download list and
    the preview cache. Share it with juce::SharedResourcePointer<CloudStore>.

    Every field and every non-static member function below the pools is for the
    message thread only; the pool jobs hand their results back with callAsync. */
class CloudStore
{
public:
    struct DownloadEvent
    {
        juce::String id;
        juce::String status; // "progress", "done", "error" or "cancelled"
        double progress = 0.0;
        juce::String message;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void previewReady (const juce::String& id, bool ok) = 0;
        virtual void downloadChanged (const DownloadEvent& event) = 0;
    };

    class FetchJob;
    class PruneJob;

    CloudStore();
    ~CloudStore();

    // Persistence and the library folder
    /** Takes in what other stores and processes added to the download list file; reads
        it only when it changed since this store last read or wrote it. */
    void reloadDownloads();
    /** Merges the whole download list into the file at once (on the calling thread). */
    bool saveDownloads() const;
    /** Saves the downloads finished since the last save 1.5 s from now, on the list's
        own thread; more downloads finishing meanwhile join the same save. */
    void scheduleSave();
    /** Whether the download list read at construction (on the list's own thread) has
        been taken in. Every call that answers from the downloads waits for it. */
    bool downloadsKnown() const;
    bool saveAccount() const;
    juce::File getLibraryFolder() const;
    juce::File getDefaultLibraryFolder() const;
    bool setLibraryFolder (const juce::File& folder);

    // Account. The token is read from the secret service off the message thread at
    // construction; until that read answers (or gives up) `token` is empty.
    /** Runs `callback` once the first read of the token has answered or given up: at
        once when it has, else later on the message thread (never if the store goes). */
    void whenTokenRead (std::function<void()> callback);
    /** Replaces the token for this session and asks the secret service to keep it (or,
        for the empty token, to forget it); a token an earlier version kept in the
        account file goes at once. `done` hears whether the service did. */
    void setToken (const juce::String& newToken, std::function<void (bool remembered)> done);

    static constexpr int tokenReadTimeoutMs = 8000;
    /** Long enough to answer an unlock prompt; short once the service was found
        missing, so a sign-in is not held up by a service that is not there. */
    static constexpr int tokenWriteTimeoutMs = 30000;
    static constexpr int tokenWriteTimeoutWithoutServiceMs = 2000;

    // Download queue
    /** `expectedBytes`: the file's size as the catalog gave it, or -1 when unknown. */
    void requestDownload (const juce::String& id, const juce::String& url, const juce::String& pack,
                          const juce::String& fileName, const juce::String& folder, juce::int64 expectedBytes = -1);
    int cancelQueuedDownloads();
    juce::File findDownloadedFile (const juce::String& id) const;
    juce::StringArray getDownloadedIds() const;
    /** Every id the list knows with its file, as the list stands: for asking the disk
        which files are still there off the message thread (see idsWithFiles). */
    std::vector<std::pair<juce::String, juce::File>> getDownloadRecords() const;
    /** The ids of the records whose files exist; any thread. */
    static juce::StringArray idsWithFiles (const std::vector<std::pair<juce::String, juce::File>>& records);
    std::unique_ptr<juce::InputStream> openPlayable (const juce::String& id) const;

    // Preview cache
    /** `requester` (an editor) scopes the displacement of waiting previews: a
        window's request never drops a preview another window waits for. */
    void requestPreview (const juce::String& id, const juce::String& url, const void* requester = nullptr);
    juce::File previewFileFor (const juce::String& id) const;
    /** Deletes the cached preview of `id` unless its fetch is in flight: a cache file
        that cannot be read back or decoded (another install's key, over the read-back
        limit, damaged) would otherwise be offered, and fail, for ever. */
    void discardPreview (const juce::String& id);
    juce::uint64 previewKeyFor (const juce::String& id) const;

    static bool isValidSampleId (const juce::String& id);
    static bool isValidToken (const juce::String& token);
    static bool isAllowedMediaUrl (const juce::String& url);

    /** The device identifier for a list of machine identifiers: "hw-" and two hashes,
        or "in-" and the install id when the list says nothing. */
    static juce::String deriveDeviceId (const juce::StringArray& machineIds, const juce::String& installId);
    /** This machine's device identifier. Derived on first use, not while the store is made:
        a host constructs plug-ins on its message thread. */
    juce::String getDeviceId() const;

    /** When set, a store call from a thread other than the message thread aborts the
        process instead of only asserting (the tests turn this on). */
    static void setStrictThreadChecks (bool shouldAbort);

    struct IdLess
    {
        // Byte-wise on UTF-8 equals code-point order, which String::compare gives.
        bool operator() (const juce::String& a, const juce::String& b) const { return a.compare (b) < 0; }
    };

    juce::String installId;
    juce::String token;
    bool tokenRead = false;
    bool tokenSetThisSession = false;
    /** False once the secret service could not be reached or refused to keep the
        token (not when it was only slow): sign-in then lasts for this session only,
        and the page says so. */
    bool signInRemembered = true;
    juce::File libraryFolder;
    /** A save is waiting for its time or being written. */
    mutable bool savePending = false;
    /** Mutable: the list read at construction is taken in by whichever call first
        needs it. */
    mutable std::map<juce::String, juce::File, IdLess> downloads;
    /** Downloads finished since the download list was last saved: a reload of the
        list keeps them over what the file still says. */
    mutable std::map<juce::String, juce::File, IdLess> unsavedDownloads;
    std::set<juce::String, IdLess> previewsInFlight;
    /** Who waits for each preview in flight (editors; null for callers without one). */
    std::map<juce::String, std::set<const void*>, IdLess> previewWaiters;
    std::set<juce::String, IdLess> downloadsInFlight;
    /** The file each download in flight will be saved as, reserved from the request
        to the outcome so no other download picks the same name. */
    std::map<juce::String, juce::File, IdLess> downloadTargets;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::DummyCriticalSection>> listeners;
    juce::ThreadPool previewPool;
    juce::ThreadPool downloadPool;
    juce::ThreadPool workPool;
    std::unique_ptr<TokenKeeper> tokenKeeper;

private:
    friend class FetchJob;
    void downloadFinished (const juce::String& id, const juce::File& target, const juce::String& message);
    void downloadProgress (const juce::String& id, double fraction);
    void previewFinished (const juce::String& id, const juce::String& message);
    void sendDownloadEvent (const DownloadEvent& event);
    bool isTargetTaken (const juce::File& file, const juce::String& id) const;
    void takeInstallIdentity();
    void runDeferredSave();
    void handOverUnsaved();
    void takeListResults() const;
    void awaitDownloads() const;
    void tokenReadFinished (const credentials::ReadResult& result, const juce::String& legacyToken);
    void dropTokenFromAccountFile();
    std::vector<std::function<void()>> waitingForToken;
    static bool writeAccount (const CloudStore& store);
    struct ListState;
    std::unique_ptr<ListState> list;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CloudStore)
    JUCE_DECLARE_NON_COPYABLE (CloudStore)
};

/** The store's one worker that moves a URL's body into a file (see FetchJob.cpp). */
class CloudStore::FetchJob : public juce::ThreadPoolJob
{
public:
    enum class Kind
    {
        preview = 0,
        download = 1
    };

    /** `requester` tags a preview with whoever asked for it (an editor): a newer
        request displaces only the same requester's waiting previews. */
    FetchJob (CloudStore& owner, Kind kind, juce::String id, juce::String url, juce::File target, juce::uint64 key,
              const void* requester = nullptr, juce::int64 expectedBytes = -1);

    JobStatus runJob() override;

    /** A fresh name for the file a fetch writes before it is whole: hidden, beside
        `target`, ending in ".part"; partFilePattern matches every such name. */
    static juce::File newPartFile (const juce::File& target);
    static juce::String partFilePattern (const juce::File& target);
    static constexpr int partNameChars = 60;

    /** The transfer itself, without the store: returns the outcome message (empty on
        success). `progress` is called for downloads; `shouldStop` is looked at least
        every 50 ms whatever the network does; a redirect is followed only where
        `allowRedirectTo` agrees. A download never replaces an existing file: it is
        saved under the next free numbered name instead, given in `savedAs`. A body
        longer than a preview may be, or than `expectedBytes` (the catalog's size of a
        download, when known) and a margin, is refused, and so is a transfer that stays
        below minBytesPerSecond for slowLimitMs. */
    static juce::String transfer (Kind kind, const juce::String& url, const juce::File& target, juce::uint64 key,
                                  const std::function<void (double)>& progress,
                                  const std::function<bool()>& shouldStop,
                                  const std::function<bool (const juce::String&)>& allowRedirectTo,
                                  juce::File* savedAs = nullptr, juce::int64 expectedBytes = -1);
    const void* getRequester() const noexcept { return requester; }

    static constexpr int connectionTimeoutMs = 20000;
    static constexpr int maxRedirects = 3;
    static constexpr int readChunkBytes = 65536;
    static constexpr int partWriteBufferBytes = 16384;
    static constexpr int progressIntervalMs = 150;
    static constexpr long minBytesPerSecond = 2048;
    static constexpr juce::int64 maxDownloadBytes = 4294967296; // without a size from the catalog
    /** 30 s; the tests shorten it. */
    static inline std::atomic<int> slowLimitMs { 30000 };

private:
    void post (const juce::String& message, const juce::File& savedAs);
    void postProgress (double fraction);

    juce::WeakReference<CloudStore> store;
    Kind kind;
    juce::String id;
    juce::String url;
    juce::File target;
    juce::uint64 key;
    const void* requester;
    juce::int64 expectedBytes;
};

/** Trims the preview cache once per start (see PreviewCache.cpp). */
class CloudStore::PruneJob : public juce::ThreadPoolJob
{
public:
    struct Entry
    {
        juce::File file;
        juce::int64 size = 0;
        juce::int64 modified = 0;
    };

    PruneJob();
    JobStatus runJob() override;

    static constexpr juce::int64 pruneAbove = 1073741824;
    static constexpr juce::int64 pruneDownTo = 805306368;
    static constexpr juce::int64 stalePartMs = 3600000;
};
} // namespace tallowmere
