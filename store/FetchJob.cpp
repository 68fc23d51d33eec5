#include "store/CloudStore.h"

#include "store/StoreFiles.h"

namespace tallowmere
{
using namespace storefiles;

CloudStore::FetchJob::FetchJob (CloudStore& owner, Kind kindToUse, juce::String sampleId, juce::String address,
                                juce::File targetFile, juce::uint64 scrambleKey)
    : juce::ThreadPoolJob ("Tallowmere fetch " + sampleId),
      store (&owner),
      kind (kindToUse),
      id (std::move (sampleId)),
      url (std::move (address)),
      target (std::move (targetFile)),
      key (scrambleKey)
{
}

juce::File CloudStore::FetchJob::partFile() const
{
    return target.getSiblingFile (target.getFileName() + ".part");
}

juce::ThreadPoolJob::JobStatus CloudStore::FetchJob::runJob()
{
    const auto message = transfer (kind, url, target, key,
                                   [this] (double fraction) { postProgress (fraction); },
                                   [this] { return shouldExit(); });
    post (message);
    return jobHasFinished;
}

void CloudStore::FetchJob::post (const juce::String& message)
{
    juce::MessageManager::callAsync ([weak = store, k = kind, sampleId = id, file = target, message]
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
} // namespace

juce::String CloudStore::FetchJob::transfer (Kind kind, const juce::String& url, const juce::File& target,
                                             juce::uint64 key, const std::function<void (double)>& progress,
                                             const std::function<bool()>& shouldStop)
{
    const auto part = target.getSiblingFile (target.getFileName() + ".part");

    const auto message = [&]() -> juce::String
    {
        const auto folder = target.getParentDirectory();

        if (! createFolderAlongsideOthers (folder))
            return "Cannot create the folder " + folder.getFullPathName();

        int status = 0;
        auto stream = juce::URL::createWithoutParsing (url).createInputStream (
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                .withConnectionTimeoutMs (connectionTimeoutMs)
                .withNumRedirectsToFollow (maxRedirects)
                .withStatusCode (&status));

        if (status == 403)
            return "The download link expired. Please try again.";
        if (status >= 300)
            return "The server returned an error (HTTP " + juce::String (status) + ").";
        // A 2xx status without a stream means the server answered and the body then
        // broke off before the first read (a short body that closed at once), which is
        // not a connection problem.
        if (stream == nullptr && status >= 200 && status <= 299)
            return "The download was incomplete. Please try again.";
        if (stream == nullptr)
            return "Could not connect. Check your internet connection.";
        if (status < 200)
            return "The server returned an error (HTTP " + juce::String (status) + ").";

        const auto announced = stream->getTotalLength();
        part.deleteFile(); // a fetch never resumes

        juce::int64 received = 0;
        {
            juce::FileOutputStream out (part, partWriteBufferBytes);

            if (! out.openedOk())
                return "Cannot write to " + part.getFullPathName();

            juce::HeapBlock<char> buffer (readChunkBytes);
            auto lastReport = juce::Time::getMillisecondCounter();
            Scrambler scrambler (key);

            for (;;)
            {
                if (shouldStop())
                    return "Cancelled";

                const auto count = stream->read (buffer.get(), readChunkBytes);

                if (count < 0)
                    return "The connection was interrupted. Please try again.";
                if (count == 0)
                    break;

                if (kind == Kind::preview)
                    scrambler.apply (buffer.get(), (size_t) count);

                if (! out.write (buffer.get(), (size_t) count))
                    return "Cannot write to " + part.getFullPathName() + ". Is the disk full?";

                received += count;

                if (kind == Kind::download)
                {
                    const auto now = juce::Time::getMillisecondCounter();

                    if (now - lastReport >= (juce::uint32) progressIntervalMs)
                    {
                        progress (announced > 0 ? (double) received / (double) announced : -1.0);
                        lastReport = now;
                    }
                }
            }

            out.flush();

            if (out.getStatus().failed())
                return "Cannot write to " + part.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        }

        if (received == 0 || (announced > 0 && announced != received))
            return "The download was incomplete. Please try again.";

        if (target.exists() && ! target.deleteFile())
            return "Cannot replace " + target.getFullPathName();

        if (! part.moveFileTo (target))
            return "Cannot save " + target.getFullPathName();

        return {};
    }();

    if (message.isNotEmpty())
        part.deleteFile();

    return message;
}
} // namespace tallowmere
