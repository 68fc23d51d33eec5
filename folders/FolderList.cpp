/*
 * Keeps the list of sample folders in memory and mirrors every change to a JSON file with
 * `version`, `nextId` and `folders` keys. The constructor loads it once, `add` and `remove` change
 * the vector and then rewrite the whole file through `save`, and `save` writes through
 * `writeFileAtomically`, which other code can also call. Ids only grow: `nextId` is stored with
 * the list, so an id that was removed is not handed out again.
 */
#include "folders/FolderList.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tallowmere::folders
{
bool writeFileAtomically (const juce::File& target, const void* bytes, size_t size)
{
    const auto dir = target.getParentDirectory();
    // createDirectory can fail when the folder already exists or another thread made it first;
    // only a path that is still not a folder after that counts as failure.
    if (! dir.createDirectory() && ! dir.isDirectory()) // another thread may make it at the same time
        return false;
    // The temporary file sits in the target's own folder, so the POSIX rename below stays within
    // one file system and replaces the target in a single step.
    const auto temp = dir.getChildFile (target.getFileName() + ".tmp");
    const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    auto* p = static_cast<const char*> (bytes);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0)
    {
        // write may store fewer bytes than asked, so the loop keeps going from where it stopped;
        // EINTR retries, and a return of 0 counts as failure so the loop cannot spin.
        const auto n = ::write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
        {
            p += n;
            left -= (size_t) n;
        }
    }
    ok = ok && ::fsync (fd) == 0;
    // close runs even after a failed write or fsync, so the descriptor is always released; its own
    // failure also fails the write.
    ok = (::close (fd) == 0) && ok;
    if (ok)
        ok = ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
    {
        // On any failure the target is left as it was and only the temporary file goes.
        temp.deleteFile();
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is ignored because the
    // new content is already in place.
    if (const int dfd = ::open (dir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0)
    {
        ::fsync (dfd);
        ::close (dfd);
    }
    return true;
}

FolderList::FolderList (juce::File f) : file (std::move (f))
{
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    if (auto* list = parsed["folders"].getArray())
    {
        for (const auto& item : *list)
        {
            // Entries with an id of 0 or less, or with a relative path, are dropped without
            // notice.
            FolderEntry e { (juce::int64) item["id"], item["path"].toString() };
            if (e.id > 0 && juce::File::isAbsolutePath (e.path))
            {
                folders.push_back (e);
                nextId = std::max (nextId, e.id + 1);
            }
        }
    }
    // nextId ends up above every loaded id and at least the stored value: ids 3 and 7 with a
    // stored nextId of 5 give 8.
    nextId = std::max (nextId, (juce::int64) parsed["nextId"]);
}

const FolderEntry* FolderList::find (juce::int64 id) const
{
    for (const auto& f : folders)
        if (f.id == id)
            return &f;
    return nullptr;
}

juce::int64 FolderList::add (const juce::File& folder, juce::String& error)
{
    error.clear();
    if (! folder.isDirectory())
    {
        error = "Not a folder: " + folder.getFullPathName();
        return 0;
    }
    const auto path = folder.getFullPathName();
    // Nesting is refused both ways, so no file can belong to two listed folders.
    for (const auto& f : folders)
    {
        const juce::File other (f.path);
        if (other == folder)
            error = "This folder is already in the list.";
        else if (folder.isAChildOf (other))
            error = "This folder is inside " + f.path + ", which is already in the list.";
        else if (other.isAChildOf (folder))
            error = "This folder holds " + f.path + ", which is already in the list; remove that one first.";
        if (error.isNotEmpty())
            return 0;
    }
    // The id is taken before the save; if the save fails the entry is undone, but nextId stays
    // advanced.
    const FolderEntry entry { nextId++, path };
    folders.push_back (entry);
    if (! save())
    {
        folders.pop_back();
        error = "The folder list could not be saved in " + file.getParentDirectory().getFullPathName();
        return 0;
    }
    return entry.id;
}

bool FolderList::remove (juce::int64 id)
{
    const auto before = folders.size();
    std::erase_if (folders, [id] (const FolderEntry& f) { return f.id == id; });
    // save runs only when an entry was actually erased, so an unknown id writes nothing.
    return folders.size() != before && save();
}

bool FolderList::save()
{
    juce::Array<juce::var> list;
    for (const auto& f : folders)
    {
        // The var takes over the reference-counted DynamicObject, so no delete is needed.
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", f.id);
        o->setProperty ("path", f.path);
        list.add (juce::var (o));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("nextId", nextId);
    root->setProperty ("folders", list);
    const auto text = juce::JSON::toString (juce::var (root)).toStdString();
    return writeFileAtomically (file, text.data(), text.size());
}
} // namespace tallowmere::folders
