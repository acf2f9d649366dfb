/*
 * Opens finished downloads in a viewer or editor and offers their saved changes for upload. Open
 * records an entry per local file and watches its folder; an inotify event leads through a short
 * timer to CheckForChange, which posts a message whose item comes back through OfferUpload.
 * Uploaded then compares the sent state with the file as it is now. The flags unsent, asking and
 * uploading decide together, in RemoveIfSent, when the copy may be deleted, whether the upload,
 * the program's end or Finish comes last. Entry pointers are valid until Remove erases the entry.
 */
#include "queue/ViewEditWatcher.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/ViewEditPrograms.h"
#include "platform/UserInterfaceHooks.h"
#include "StringTable.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a file with the desktop's program for its type (found on PATH), as documents are
// opened from the local list.
constexpr const char* kDesktopLauncher = "xdg-open";

// Ownership of the item travels in lParam, so a message that is discarded instead of handled would
// leak it without this.
void FreeDroppedItem(const platform::MSG& msg) { CViewEditWatcher::TakeChangedItem(msg.lParam).reset(); }

// Fills the "%s" places from left to right. The search resumes behind the inserted value, so a
// "%s" inside a file name is left alone: "%s: %s" with "a%sb" and "c" gives "a%sb: c". Surplus
// values are ignored.
std::string Format(unsigned int id, const std::vector<std::string>& values)
{
    std::string text = resources::LoadString(id);
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = text.find("%s", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

void Warn(const std::string& text) { platform::ShowMessageBox(text, platform::MB_OK | platform::MB_ICONWARNING); }

// A file name that stays inside the folder it is put in.
std::string SafeFileName(const std::string& remoteFile)
{
    std::string name = remoteFile;
    std::replace(name.begin(), name.end(), '/', '_');
    // A NUL inside the name would end the path early once it is passed on as a C string.
    std::replace(name.begin(), name.end(), '\0', '_');
    // "." and ".." would name the subfolder itself or its parent instead of a file in it.
    if (name.empty() || name == "." || name == "..")
        name = "file";
    return name;
}

// The file has to go first because rmdir removes only an empty folder. Failures are ignored, so a
// folder in which the editor left another file stays.
void RemoveFileAndFolder(const std::string& file, const std::string& folder)
{
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

} // namespace

// Call this once per message: a second call with the same lParam would make a second owner of one
// object.
std::unique_ptr<CQueueItem> CViewEditWatcher::TakeChangedItem(platform::LPARAM lParam)
{
    return std::unique_ptr<CQueueItem>(reinterpret_cast<CQueueItem*>(lParam));
}

// Mode is part of the comparison, so a change of permissions alone counts as a change too. The
// nanoseconds tell apart two saves within one second that leave the size equal.
bool CViewEditWatcher::FileState::operator==(const FileState& other) const
{
    return valid == other.valid && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && size == other.size && mode == other.mode;
}

CViewEditWatcher::CViewEditWatcher(platform::HWND mainWindow, Hooks hooks)
    : m_MainWindow(mainWindow), m_Hooks(std::move(hooks))
{
    platform::SetDroppedMessageHandler(WM_VIEWEDIT_FILECHANGED, FreeDroppedItem);
    m_InotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without inotify, files still open, but a change is then looked for only when the program
    // ends.
    if (m_InotifyFd >= 0) {
        m_pNotifier = std::make_unique<QSocketNotifier>(m_InotifyFd, QSocketNotifier::Read);
        connect(m_pNotifier.get(), &QSocketNotifier::activated, this, [this] { OnInotifyReadable(); });
    }
}

CViewEditWatcher::~CViewEditWatcher()
{
    // Files with unsent changes stay where they are; the others go.
    for (auto& [file, entry] : m_Entries) {
        if (!entry.unsent)
            RemoveFileAndFolder(file, entry.folder);
    }
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number.
    m_pNotifier.reset();
    if (m_InotifyFd >= 0)
        ::close(m_InotifyFd);
    // This fails, as intended, while a subfolder with an unsent file is still inside.
    if (!m_RunFolder.empty())
        ::rmdir(m_RunFolder.c_str());
}

bool CViewEditWatcher::EnsureRunFolder()
{
    if (!m_RunFolder.empty())
        return true;
    // mkdtemp writes the final name over the X's in place; m_RunFolder is set only on success, so
    // a later call can try again.
    std::string pattern = QDir::tempPath().toStdString() + "/morovanta-edit-XXXXXX";
    if (!::mkdtemp(pattern.data())) // mode 0700
        return false;
    m_RunFolder = pattern;
    return true;
}

// The counter is raised before use: the first download of a/b.txt gets <run folder>/1/a_b.txt.
// Equal remote names thus do not collide.
std::string CViewEditWatcher::MakeLocalPath(const std::string& remoteFile)
{
    if (!EnsureRunFolder())
        return {};
    // mkdir fails on anything already there, so the subfolder is ours alone.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string folder = m_RunFolder + "/" + std::to_string(++m_nNextFolder);
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder + "/" + SafeFileName(remoteFile);
        if (errno != EEXIST)
            return {};
    }
    return {};
}

std::string CViewEditWatcher::FindProgram(const std::string& localFile, const std::string& customPrograms,
                                          const std::string& defaultProgram)
{
    return viewedit::FindProgram(localFile, customPrograms, defaultProgram);
}

CViewEditWatcher::FileState CViewEditWatcher::ReadState(const std::string& path)
{
    FileState state;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return state;
    state.valid = true;
    state.modified = info.st_mtim;
    state.size = static_cast<long long>(info.st_size);
    state.mode = info.st_mode;
    return state;
}

void CViewEditWatcher::Open(const CQueueItem& item)
{
    const std::string& file = item.m_LocalFile;
    // Read before the program starts, so that even a save made right after the start differs from
    // entry.seen.
    const FileState state = ReadState(file);
    if (!state.valid) {
        Warn(resources::LoadString(resources::text::kViewEditFileMissing));
        return;
    }
    if (item.m_nOpenMode != OPENMODE_VIEWEDIT)
        return;
    std::string program = FindProgram(file, CSettingsStore::GetText(OPTION_CUSTOMVIEWEDITPROGS),
                                      CSettingsStore::GetText(OPTION_DEFAULTVIEWEDITPROG));
    // No program chosen: the desktop's program for the file's type, as a download is opened.
    const bool launched = program.empty();
    if (launched)
        program = kDesktopLauncher;
    // This must come before the new watch is added: inotify returns the same number for a folder
    // already watched, and removing the old entry afterwards would end the new watch.
    Remove(file); // a file opened again replaces its old entry
    const size_t slash = file.rfind('/');
    Entry entry;
    entry.item = item;
    entry.folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    entry.seen = state;
    entry.launched = launched;
    // The folder is watched rather than the file, since many editors save by renaming a new file
    // over the old one, which a watch on the old file would not follow.
    if (m_InotifyFd >= 0) {
        entry.watch = ::inotify_add_watch(m_InotifyFd, entry.folder.c_str(),
                                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_CREATE);
    }
    // The callback only queues OnViewerEnded, because that method destroys the CViewerProcess,
    // which must not happen while its callback is still running.
    entry.viewer = std::make_unique<CViewerProcess>(viewedit::CommandFor(program, file), [this, file] {
        QMetaObject::invokeMethod(
            this, [this, file] { OnViewerEnded(file); }, Qt::QueuedConnection);
    });
    // The entry is not in the map yet, so the watch and the files are undone here by hand.
    if (!entry.viewer->Started()) {
        if (entry.watch >= 0)
            ::inotify_rm_watch(m_InotifyFd, entry.watch);
        Warn(Format(resources::text::kViewEditCannotStart, {program, file}));
        RemoveFileAndFolder(file, entry.folder);
        return;
    }
    if (entry.watch >= 0)
        m_ByWatch[entry.watch] = file;
    m_Entries[file] = std::move(entry);
}

void CViewEditWatcher::OnInotifyReadable()
{
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t length = ::read(m_InotifyFd, buffer.data(), buffer.size());
        // The descriptor is non-blocking: once the events are used up, read returns -1 and the
        // loop ends.
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Events vary in length, as the name follows the fixed part: a 16-byte header with len
            // 16 puts the next event 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto watched = m_ByWatch.find(event->wd);
            // Events of a watch already removed may still be in the buffer, and an event without a
            // name concerns the folder itself.
            if (watched == m_ByWatch.end() || event->len == 0)
                continue;
            const std::string& file = watched->second;
            if (file.substr(file.rfind('/') + 1) != event->name)
                continue;
            // Several events of one save are looked at once, after they settled.
            QTimer::singleShot(100, this, [this, file] { CheckForChange(file); });
        }
    }
}

// Of several timers started by one save, the first finds the new state and stores it in seen; the
// later ones find it equal and return. One question at a time is posted, with asking set until
// OfferUpload has the answer.
void CViewEditWatcher::CheckForChange(const std::string& localFile)
{
    Entry* entry = FindEntry(localFile);
    if (!entry || entry->done)
        return;
    const FileState state = ReadState(localFile);
    if (!state.valid || state == entry->seen)
        return;
    entry->seen = state;
    entry->unsent = true;
    if (entry->asking) {
        entry->changedWhileAsking = true;
        return;
    }
    entry->asking = true;
    if (!platform::PostMessage(m_MainWindow, WM_VIEWEDIT_FILECHANGED, 0, std::make_unique<CQueueItem>(entry->item)))
        entry->asking = false; // stays unsent; offered again on the next save
}

void CViewEditWatcher::OfferUpload(std::unique_ptr<CQueueItem> item)
{
    if (!item || !item->m_bDownload)
        return;
    Entry* entry = FindEntry(item->m_LocalFile);
    if (!entry)
        return;
    const std::string file = item->m_LocalFile;
    // Taken before the question is shown: a save made while it is open then differs from
    // entry->queued, and Uploaded does not clear unsent for it.
    const FileState state = ReadState(file);
    const std::string question = Format(resources::text::kFileModified, {file});
    const bool yes =
        platform::ShowMessageBox(question, platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
    entry = FindEntry(file); // the question ran a message loop
    if (!entry)
        return;
    entry->asking = false;
    if (yes) {
        CQueueItem upload = *item;
        upload.m_bDownload = 0;
        upload.m_nSize = state.valid ? state.size : -1;
        upload.m_nPriority = QUEUEPRIO_NOW;
        upload.m_nOpenMode = OPENMODE_DELETETEMP;
        upload.m_nRetryCount = 0;
        if (m_Hooks.queueUpload && m_Hooks.queueUpload(upload)) {
            entry->queued = state;
            ++entry->uploading;
        } else
            Warn(Format(resources::text::kViewEditUploadNotQueued, {file}));
    }
    if (entry->changedWhileAsking) {
        entry->changedWhileAsking = false;
        entry->seen = FileState{}; // the next look reports the latest state
        CheckForChange(file);
    }
}

void CViewEditWatcher::Uploaded(const CQueueItem& upload)
{
    Entry* entry = FindEntry(upload.m_LocalFile);
    if (!entry)
        return;
    entry->uploading = std::max(0, entry->uploading - 1);
    // The change counts as sent only if the file still looks as it did when queued. Queued with 10
    // bytes and saved again with 12 during the upload, it stays unsent.
    if (entry->queued.valid && entry->queued == ReadState(upload.m_LocalFile))
        entry->unsent = false;
    if (entry->done || entry->viewerEnded)
        RemoveIfSent(*entry, upload.m_LocalFile);
}

void CViewEditWatcher::OnViewerEnded(const std::string& localFile)
{
    Entry* entry = FindEntry(localFile);
    if (!entry)
        return;
    entry->viewer.reset();
    if (entry->launched)
        return; // only the launcher ended; the file stays open in the program it started
    entry->viewerEnded = true;
    // A save just before the end is looked at now, not after the copy is gone.
    CheckForChange(localFile);
    entry = FindEntry(localFile);
    if (entry && !entry->done)
        RemoveIfSent(*entry, localFile);
}

// On success both entry and file are gone, so the caller must not use the entry reference
// afterwards.
bool CViewEditWatcher::RemoveIfSent(Entry& entry, const std::string& localFile)
{
    if (entry.unsent || entry.asking || entry.uploading > 0)
        return false;
    RemoveFileAndFolder(localFile, entry.folder);
    Remove(localFile);
    return true;
}

void CViewEditWatcher::Finish(const std::string& localFile)
{
    Entry* entry = FindEntry(localFile);
    if (!entry)
        return;
    // The watch ends at once, and CheckForChange ignores entries that are done, so saves from here
    // on are not offered.
    if (entry->watch >= 0) {
        ::inotify_rm_watch(m_InotifyFd, entry->watch);
        m_ByWatch.erase(entry->watch);
        entry->watch = -1;
    }
    entry->done = true;
    if (!entry->unsent) {
        RemoveIfSent(*entry, localFile); // else Uploaded removes it after the running upload
        return;
    }
    // An upload still running may send it yet; Uploaded removes the file then.
    Warn(Format(resources::text::kViewEditKeptUnsent, {localFile}));
}

void CViewEditWatcher::FinishAll()
{
    // EditedFiles returns a copy of the names, which is needed because Finish may erase from
    // m_Entries during the loop.
    for (const std::string& file : EditedFiles())
        Finish(file);
}

const std::vector<std::string> CViewEditWatcher::EditedFiles() const
{
    std::vector<std::string> files;
    for (const auto& [file, entry] : m_Entries) {
        if (!entry.done)
            files.push_back(file);
    }
    return files;
}

const CViewEditWatcher::Entry* CViewEditWatcher::Find(const std::string& localFile) const
{
    const auto it = m_Entries.find(localFile);
    return it == m_Entries.end() ? nullptr : &it->second;
}

CViewEditWatcher::Entry* CViewEditWatcher::FindEntry(const std::string& localFile)
{
    const auto it = m_Entries.find(localFile);
    return it == m_Entries.end() ? nullptr : &it->second;
}

// Drops the bookkeeping and the viewer object, but leaves the file on disk and the program
// running.
void CViewEditWatcher::Remove(const std::string& localFile)
{
    const auto it = m_Entries.find(localFile);
    if (it == m_Entries.end())
        return;
    if (it->second.watch >= 0) {
        ::inotify_rm_watch(m_InotifyFd, it->second.watch);
        m_ByWatch.erase(it->second.watch);
    }
    m_Entries.erase(it);
}
