/*
 * Shows each message in the log control and, when file logging is on, adds it to an RTF file that
 * is a complete document between writes. OpenLogFile sets up that file from the settings,
 * continuing a document that ends in a brace and otherwise starting a new one. ShowStatus then
 * writes each line over the closing brace. Both hold the file's lock while they touch it, and a
 * null m_pLogFile means that only the control gets the lines.
 */
#include "mainwindow/StatusView.h"

#include "ResourceText.h"
#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/RtfLogText.h"
#include "platform/UserInterfaceHooks.h"

#include <QTextBlock>
#include <QVBoxLayout>

#include <ctime>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

// The open log file. It is created readable by its owner only, since the log shows server
// names, users and folders. Several instances may log to the same file: each takes the
// file's lock for every change, so the lines of each land whole in one document.
class CStatusView::CLogFile {
public:
    static std::unique_ptr<CLogFile> Open(const std::string& path)
    {
        // Without O_TRUNC an existing log keeps its content, so OpenLogFile can continue it. The
        // mode applies only when the file is created.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        struct stat status {};
        // Size, LastByte and Write need a seekable file, so pipes, devices and folders are turned
        // away here.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<CLogFile>(new CLogFile(fd));
    }
    ~CLogFile() { ::close(m_Fd); }
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Holds the file's lock for one change.
    class CLock {
    public:
        explicit CLock(const CLogFile& file) : m_Fd(file.m_Fd)
        {
            // Waits until the other holder lets go; a signal that interrupts the wait only makes
            // it start again.
            while (::flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ~CLock() { ::flock(m_Fd, LOCK_UN); }
        CLock(const CLock&) = delete;
        CLock& operator=(const CLock&) = delete;

    private:
        int m_Fd;
    };

    // Asked anew each time, because another instance may have made the file longer. Moving the
    // file offset does not matter: reads and writes pass their own positions.
    off_t Size() const { return ::lseek(m_Fd, 0, SEEK_END); }
    int LastByte() const
    {
        unsigned char byte = 0;
        return ::pread(m_Fd, &byte, 1, Size() - 1) == 1 ? byte : -1;
    }
    void Truncate() { (void)::ftruncate(m_Fd, 0); }
    // Writes at the end, or over the last byte (the document's closing brace).
    void Write(const std::string& text, bool overLastByte)
    {
        // In a file of 100 bytes, overLastByte starts the text at offset 99, where the brace was.
        // The caller must hold the lock, or the end could move before the write.
        off_t at = Size();
        if (overLastByte && at > 0)
            --at;
        std::size_t done = 0;
        while (done < text.size()) {
            // A write may be short: if 40 of 60 bytes land from offset 99, the next round writes
            // the other 20 at 139.
            const ssize_t written =
                ::pwrite(m_Fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
            if (written <= 0)
                return; // a failing log file is not reported
            done += static_cast<std::size_t>(written);
        }
    }

private:
    explicit CLogFile(int fd) : m_Fd(fd) {}
    int m_Fd;
};

CStatusView::CStatusView(QWidget* parent) : CPaneView("CStatusView", parent), m_pLogCtrl(new CStatusLogCtrl(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_pLogCtrl);
    setFocusProxy(m_pLogCtrl);
    // Comes last because it also uses m_pLogCtrl.
    OpenLogFile();
}

// Defined here, where CLogFile is complete; the header only declares it, and unique_ptr needs the
// whole type to delete it.
CStatusView::~CStatusView() = default;

void CStatusView::FocusLogCtrl() { m_pLogCtrl->setFocus(); }

void CStatusView::ShowStatus(const std::string& text, int logType)
{
    m_pLogCtrl->AddLine(text, logType);
    if (!m_pLogFile)
        return;
    // Taken before waiting for the lock, so a wait for another instance does not delay the stamp.
    const std::string stamp = CSettingsStore::GetNumber(OPTION_LOGTIMESTAMPS) ? rtflog::TimeStamp() : std::string();
    const CLogFile::CLock lock(*m_pLogFile);
    m_pLogFile->Write(rtflog::FileLine(text, logType, stamp), true);
}

void CStatusView::OpenLogFile()
{
    // Closes the old file first, so switching logging off or failing to open the new path leaves
    // none open.
    m_pLogFile.reset();
    if (CSettingsStore::GetNumber(OPTION_DEBUGLOGTOFILE) != 0) {
        const std::string path = CSettingsStore::GetText(OPTION_DEBUGLOGFILE);
        m_pLogFile = CLogFile::Open(path);
        if (!m_pLogFile) {
            platform::ShowMessageBox(QString::fromStdString(resources::LoadString(resources::text::kCannotOpenLogFile))
                                         .replace(QStringLiteral("%s"), QString::fromStdString(path))
                                         .toStdString(),
                                     platform::MB_ICONWARNING | platform::MB_OK);
        } else {
            // Covers the check and both writes, so two instances that start on the same empty file
            // cannot both add a header.
            const CLogFile::CLock lock(*m_pLogFile);
            const int indent =
                CSettingsStore::GetNumber(OPTION_LOGTIMESTAMPS) ? rtflog::kIndentWithTime : rtflog::kIndent;
            const bool empty = m_pLogFile->Size() == 0;
            const bool continues = !empty && m_pLogFile->LastByte() == '}';
            if (!continues) {
                // An empty file gets a new document; anything not ending like ours is replaced.
                if (!empty)
                    m_pLogFile->Truncate();
                m_pLogFile->Write(rtflog::Header(rtflog::DefaultFace(), rtflog::DefaultHalfPoints(), indent, empty),
                                  false);
            }
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            char started[64] = "";
            // The format gives 19 characters, well within the buffer. If the local time cannot be
            // had, the parentheses stay empty.
            if (::localtime_r(&now, &local) != nullptr)
                std::strftime(started, sizeof started, "%m/%d/%Y %H:%M:%S", &local);
            // After a fresh header this is appended, since there is no closing brace to replace
            // yet; its own brace completes the document.
            m_pLogFile->Write(std::string("\\cf8Morovanta started (") + started + ")\\par}", continues);
        }
    }
    m_pLogCtrl->BuildRtfHeader();
}

QStringList CStatusView::Lines() const
{
    // A QTextDocument has at least one block even when empty, so without this check an empty log
    // would return one blank line.
    if (!m_pLogCtrl->HasLines())
        return {};
    QStringList lines;
    for (QTextBlock block = m_pLogCtrl->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}
