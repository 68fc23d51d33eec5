#include "store/CloudStore.h"

#include "store/HttpGet.h"
#include "store/MediaUrl.h"
#include "store/StoreFiles.h"

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tallowmere
{
using namespace storefiles;

CloudStore::FetchJob::FetchJob (CloudStore& owner, Kind kindToUse, juce::String sampleId, juce::String address,
                                juce::File targetFile, juce::uint64 scrambleKey, const void* requesterTag,
                                juce::int64 expectedSize)
    : juce::ThreadPoolJob ("Tallowmere fetch " + sampleId),
      store (&owner),
      kind (kindToUse),
      id (std::move (sampleId)),
      url (std::move (address)),
      target (std::move (targetFile)),
      key (scrambleKey),
      requester (requesterTag),
      expectedBytes (expectedSize)
{
}

// Hidden, and with a random part: no catalog name survives safeName with a leading
// dot, so the part file never meets another sound's file (a sound named "X.wav.part"),
// and another process fetching the same name picks another one.
juce::File CloudStore::FetchJob::newPartFile (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName().substring (0, partNameChars) + "."
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16)
                                  + ".part");
}

juce::String CloudStore::FetchJob::partFilePattern (const juce::File& target)
{
    return "." + target.getFileName().substring (0, partNameChars) + ".*.part";
}

juce::ThreadPoolJob::JobStatus CloudStore::FetchJob::runJob()
{
    auto savedAs = target;
    // Every hop of a redirect must stay on the object storage, like the link itself.
    const auto message = transfer (kind, url, target, key,
                                   [this] (double fraction) { postProgress (fraction); },
                                   [this] { return shouldExit(); },
                                   [] (const juce::String& hop) { return isAllowedMediaUrl (hop); },
                                   &savedAs, expectedBytes);
    post (message, savedAs);
    return jobHasFinished;
}

void CloudStore::FetchJob::post (const juce::String& message, const juce::File& savedAs)
{
    juce::MessageManager::callAsync ([weak = store, k = kind, sampleId = id, file = savedAs, message]
    {
        if (auto* s = weak.get())
        {
            if (k == Kind::download)
                s->downloadFinished (sampleId, file, message);
            else
                s->previewFinished (sampleId, message);
        }
    });
}

void CloudStore::FetchJob::postProgress (double fraction)
{
    juce::MessageManager::callAsync ([weak = store, sampleId = id, fraction]
    {
        if (auto* s = weak.get())
            s->downloadProgress (sampleId, fraction);
    });
}

namespace
{
// Downloads of one pack run side by side and may create its folders (or their
// parents) at the same moment. JUCE reports the mkdir that lost such a race as a
// failure, so try again: the next attempt finds the folders the others made.
bool createFolderAlongsideOthers (const juce::File& folder)
{
    for (int attempt = 0; attempt < 3; ++attempt)
        if (folder.createDirectory().wasOk() || folder.isDirectory())
            return true;

    return false;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

// The part file, written straight to its descriptor: the body arrives in large
// pieces already, and a stream's own buffer would only add a copy.
class PartFile
{
public:
    PartFile() = default;
    ~PartFile() { close(); }

    /** A new file of its own under a fresh name: a fetch never resumes, and never
        writes into a file that someone else made. */
    bool open (const std::function<juce::File()>& nextName)
    {
        for (int attempt = 0; fd < 0 && attempt < 8; ++attempt)
        {
            file = nextName();
            fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

            if (fd < 0 && errno != EEXIST)
                break;
        }
        created = fd >= 0;
        return created;
    }

    const juce::File& getFile() const { return file; }
    bool wasCreated() const { return created; }

    bool isOpen() const { return fd >= 0; }
    bool write (const char* data, size_t size) { return writeAll (fd, data, size); }

    /** On disk before it is renamed, so a crash never leaves a short file under the
        final name. Empty on success, else the system's reason. */
    juce::String syncAndClose()
    {
        juce::String problem;

        if (::fsync (fd) != 0)
            problem = std::strerror (errno);
        if (::close (fd) != 0 && problem.isEmpty())
            problem = std::strerror (errno);

        fd = -1;
        return problem;
    }

    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

private:
    juce::File file;
    int fd = -1;
    bool created = false;
};

juce::String answerMessage (const HttpGet::Result& answer)
{
    using Outcome = HttpGet::Outcome;

    if (answer.outcome == Outcome::stopped)
        return "Cancelled";
    if (answer.outcome == Outcome::cannotConnect)
        return "Could not connect. Check your internet connection.";
    if (answer.status == 403)
        return "The download link expired. Please try again.";
    if (answer.status >= 300 || answer.status < 200)
        return "The server returned an error (HTTP " + juce::String (answer.status) + ").";
    if (answer.outcome == Outcome::tooLarge)
        return "The file is larger than the catalog said, so it was not saved.";
    if (answer.outcome == Outcome::tooSlow)
        return "The connection was too slow and was stopped. Please try again later.";
    if (answer.outcome == Outcome::interrupted)
        return "The connection was interrupted. Please try again.";
    if (answer.outcome == Outcome::cutShort || answer.received == 0
        || (answer.announced > 0 && answer.announced != answer.received))
        return "The download was incomplete. Please try again.";

    return {};
}
} // namespace

juce::String CloudStore::FetchJob::transfer (Kind kind, const juce::String& url, const juce::File& target,
                                             juce::uint64 key, const std::function<void (double)>& progress,
                                             const std::function<bool()>& shouldStop,
                                             const std::function<bool (const juce::String&)>& allowRedirectTo,
                                             juce::File* savedAs, juce::int64 expectedBytes)
{
    auto part = newPartFile (target);
    PartFile out;
    juce::String writeProblem;

    const auto message = [&]() -> juce::String
    {
        const auto folder = target.getParentDirectory();

        if (! createFolderAlongsideOthers (folder))
            return "Cannot create the folder " + folder.getFullPathName();

        juce::HeapBlock<char> scrambled (kind == Kind::preview ? readChunkBytes : 0);
        Scrambler scrambler (key);
        auto lastReport = juce::Time::getMillisecondCounter();
        juce::int64 received = 0, announced = -1;

        HttpGet request;
        request.url = url;
        request.connectTimeoutMs = connectionTimeoutMs;
        request.maxRedirects = maxRedirects;
        request.minBytesPerSecond = minBytesPerSecond;
        request.slowLimitMs = slowLimitMs.load();
        // A preview is read back whole into memory; a download is the size the catalog
        // gave it, with room for a file that changed a little since.
        request.maxBytes = kind == Kind::preview ? maxPreviewFileBytes
                         : expectedBytes > 0    ? expectedBytes + juce::jmax (expectedBytes / 10, (juce::int64) 1048576)
                                                : maxDownloadBytes;
        request.allowRedirectTo = allowRedirectTo;
        request.shouldStop = shouldStop;
        request.start = [&] (juce::int64 length)
        {
            announced = length;

            const bool opened = out.open ([&target] { return newPartFile (target); });
            part = out.getFile();

            if (! opened)
                writeProblem = "Cannot write to " + part.getFullPathName();

            return out.isOpen();
        };
        request.body = [&] (const char* data, size_t size)
        {
            bool ok = true;

            if (kind == Kind::preview)
            {
                for (size_t done = 0; ok && done < size; done += (size_t) readChunkBytes)
                {
                    const auto n = juce::jmin (size - done, (size_t) readChunkBytes);
                    std::memcpy (scrambled.get(), data + done, n);
                    scrambler.apply (scrambled.get(), n);
                    ok = out.write (scrambled.get(), n);
                }
            }
            else
            {
                ok = out.write (data, size);
            }

            if (! ok)
            {
                writeProblem = "Cannot write to " + part.getFullPathName() + ". Is the disk full?";
                return false;
            }

            received += (juce::int64) size;

            if (kind == Kind::download)
            {
                const auto now = juce::Time::getMillisecondCounter();

                if (now - lastReport >= (juce::uint32) progressIntervalMs)
                {
                    progress (announced > 0 ? (double) received / (double) announced : -1.0);
                    lastReport = now;
                }
            }

            return true;
        };

        const auto answer = request.run();

        if (answer.outcome == HttpGet::Outcome::refused)
            return writeProblem;

        if (const auto problem = answerMessage (answer); problem.isNotEmpty())
            return problem;

        if (const auto problem = out.syncAndClose(); problem.isNotEmpty())
            return "Cannot write to " + part.getFullPathName() + ": " + problem;

        // A download never replaces a file: the library may hold another sound under
        // this name by now (another program, or another process of ours).
        if (kind == Kind::download)
        {
            for (int attempt = 0; attempt < 1000; ++attempt)
            {
                const auto candidate = attempt == 0 ? target : alternativeName (target, attempt);
                const auto moved = moveWithoutReplacing (part, candidate);

                if (moved == 0)
                {
                    if (savedAs != nullptr)
                        *savedAs = candidate;
                    return {};
                }

                if (moved != EEXIST)
                    break;
            }

            return "Cannot save " + target.getFullPathName();
        }

        if (std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return "Cannot save " + target.getFullPathName();

        if (savedAs != nullptr)
            *savedAs = target;
        return {};
    }();

    if (message.isNotEmpty() && out.wasCreated())
    {
        out.close();
        ::unlink (out.getFile().getFullPathName().toRawUTF8()); // only a file this fetch made
    }

    return message;
}
} // namespace tallowmere
