/*
 * Exchanges messages with the SFTP helper process through two shared memory blocks, one for each
 * direction, with events that say whose turn it is. The calls have an order: Init, then the
 * handles for starting the helper, then WaitForClient, and Send after that, since a send fails
 * while no process is set. An outgoing message goes from Send through GetSendBuffer to SendBuffer;
 * an incoming one goes from ReaderLoop as a posted copy to WindowProc and on to the owner. A block
 * holds the id at offset 0, the length at offset 4 and the data after the header.
 */
#include "engine/sftp/SftpChannel.h"

#include "core/LogLine.h"
#include "platform/Messages.h"

#include "StringTable.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace platform;

namespace {

constexpr const char* kWindowClass = "CSFtpIpc Helper Window";

} // namespace

CSFtpIpc::CSFtpIpc(Owner& owner) : m_Owner(owner) {}

CSFtpIpc::~CSFtpIpc()
{
    // The reader is stopped before the window goes, because it posts to that window. A thread
    // still suspended could not see the event, so it has to be resumed first.
    m_Stop.Set();
    if (m_ReaderThread) {
        if (!m_bReaderStarted)
            m_ReaderThread.Resume(); // it sees the stop event at once
        m_ReaderThread.Wait(1000);
    }
    if (m_hWnd != kNoWindow) {
        // Messages of the helper not yet handled are dropped with the window; their copies
        // are freed here.
        MSG msg;
        while (PeekMessage(&msg, m_hWnd, kMessage, kMessage, PM_REMOVE))
            delete[] reinterpret_cast<char*>(msg.lParam);
        DestroyWindow(m_hWnd);
    }
    if (m_nOwnProcess >= 0)
        close(m_nOwnProcess);
}

// A failure part way leaves the members made so far in place; the destructor tests the thread, the
// window and the descriptor separately, so it copes with each stage.
bool CSFtpIpc::Init()
{
    if (!RegisterClass(kWindowClass, &CSFtpIpc::WindowProc))
        return false;
    m_hWnd = CreateWindow(kWindowClass, kWindowClass);
    if (m_hWnd == kNoWindow)
        return false;
    // WindowProc finds the channel through this value; until it is set, channel messages are
    // dropped there.
    SetWindowLongPtr(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!m_ReceiveBlock.Create(sftpwire::kBlockSize) || !m_ReceiveReady.Create(false) || !m_ReceiveFree.Create(true))
        return false;
    if (!m_SendBlock.Create(sftpwire::kBlockSize) || !m_SendReady.Create(false) || !m_SendAcknowledge.Create(false))
        return false;
    if (!m_Stop.Create(false) || !m_Descriptors.Create())
        return false;
    // Suspended because the loop reads the process pointer once at its start, and WaitForClient
    // sets that pointer only later.
    m_ReaderThread = CreateThread([this] { return ReaderLoop(); }, CREATE_SUSPENDED);
    if (!m_ReaderThread)
        return false;
    m_nOwnProcess = OpenOwnProcessDescriptor();
    return m_nOwnProcess >= 0;
}

std::vector<int> CSFtpIpc::GetHandles() const
{
    // The command line carries bare numbers, so position alone tells them apart. Take the list
    // before WaitForClient, which closes the peer descriptor.
    return {m_ReceiveBlock.Descriptor(),
            m_ReceiveReady.Descriptor(),
            m_ReceiveFree.Descriptor(),
            m_SendBlock.Descriptor(),
            m_SendReady.Descriptor(),
            m_SendAcknowledge.Descriptor(),
            m_nOwnProcess,
            m_Descriptors.PeerDescriptor()};
}

std::string CSFtpIpc::GetHandleString() const
{
    std::string text;
    for (const int handle : GetHandles()) {
        if (!text.empty())
            text += ' ';
        // Descriptors 5 and 6 would give "5 6". An unset -1 would come out as a huge unsigned
        // number, so Init must have succeeded.
        text += std::to_string(static_cast<unsigned>(handle));
    }
    return text;
}

bool CSFtpIpc::WaitForClient(ProcessHandle& process)
{
    // Only the address is kept: the process handle must outlive the reader, which waits on its end
    // event.
    m_pClientProcess = &process;
    m_Descriptors.ClosePeer(); // the helper has its copy
    // The acknowledgement is not reset here, so the first GetSendBuffer finds it set and goes
    // ahead at once. On failure the reader stays suspended, and the destructor deals with that.
    if (WaitForEvents({&m_SendAcknowledge, &process.EndEvent()}, sftpwire::kResponseMilliseconds) != WAIT_OBJECT_0)
        return false;
    m_bReaderStarted = true;
    m_ReaderThread.Resume();
    return true;
}

DWORD CSFtpIpc::ReaderLoop()
{
    const HWND window = m_hWnd;
    const auto* block = static_cast<const char*>(m_ReceiveBlock.View());
    // Without a process the stop event fills this place too, so index 1 then means stop and the
    // loop ends without posting anything.
    const SharedEvent* ended = m_pClientProcess ? &m_pClientProcess->EndEvent() : &m_Stop;
    for (;;) {
        const DWORD woken = WaitForEvents({&m_ReceiveReady, ended, &m_Stop}, INFINITE);
        if (woken == WAIT_OBJECT_0 + 2 || (woken == WAIT_OBJECT_0 + 1 && ended == &m_Stop))
            return 0;
        if (woken == WAIT_OBJECT_0 + 1) {
            PostMessage(window, kHelperEnded, reinterpret_cast<WPARAM>(this), static_cast<LPARAM>(window));
            return 0;
        }
        if (woken != WAIT_OBJECT_0) {
            PostMessage(window, kWaitFailed, reinterpret_cast<WPARAM>(this), static_cast<LPARAM>(window));
            return 0;
        }
        auto copy = std::make_unique_for_overwrite<char[]>(sftpwire::kBlockSize);
        std::memcpy(copy.get(), block, sftpwire::kHeaderSize);
        std::int32_t length = sftpwire::GetInt(block + 4);
        // The limit keeps the copy inside both blocks. The copied header is not corrected, so
        // WindowProc still sees a bad length there and reports error 3.
        if (length < 0 || static_cast<std::size_t>(length) > sftpwire::kMaxData)
            length = static_cast<std::int32_t>(sftpwire::kMaxData);
        std::memcpy(copy.get() + sftpwire::kHeaderSize, block + sftpwire::kHeaderSize,
                    static_cast<std::size_t>(length));
        const int id = sftpwire::GetInt(block);
        // Ownership passes to the message only if posting worked; otherwise the unique_ptr frees
        // the copy.
        if (PostMessage(window, kMessage, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(copy.get())))
            copy.release(); // the window procedure frees it
        // Leaves without setting the free event, so the helper is not told that the block can be
        // written again.
        if (id == sftpwire::HELPER_FATAL || id == sftpwire::HELPER_FAILED)
            return 0;
        // Reset comes before Set. The other way round, the helper could write and signal a new
        // message in between, and the reset would wipe out that signal.
        m_ReceiveReady.Reset();
        m_ReceiveFree.Set();
    }
}

LRESULT CSFtpIpc::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // System messages, including those sent while the window is being created and no channel is
    // attached, get the default handling.
    if (message < WM_USER)
        return DefWindowProc(hwnd, message, wParam, lParam);
    auto* self = reinterpret_cast<CSFtpIpc*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message == kMessage) {
        // Taken over before the checks, so the copy is freed on every way out, also when the
        // message is dropped.
        std::unique_ptr<char[]> block(reinterpret_cast<char*>(lParam));
        if (self == nullptr || reinterpret_cast<CSFtpIpc*>(wParam) != self || !block)
            return 0;
        const int id = sftpwire::GetInt(block.get());
        const std::int32_t length = sftpwire::GetInt(block.get() + 4);
        if (id == 0 || length < 0 || static_cast<std::size_t>(length) > sftpwire::kMaxData)
            self->m_Owner.OnClientError(3);
        else
            self->m_Owner.OnClientMessage(id, length, block.get() + sftpwire::kHeaderSize);
        return 0;
    }
    // The code is the distance from WM_USER: kHelperEnded gives 1 and kWaitFailed gives 2.
    if (self != nullptr && reinterpret_cast<CSFtpIpc*>(wParam) == self && static_cast<HWND>(lParam) == hwnd)
        self->m_Owner.OnClientError(static_cast<int>(message - WM_USER));
    return 0;
}

std::string CSFtpIpc::CommandLine(int id, int length, const char* data)
{
    // A negative length is read as no data. The reader moves forward with each call, so fields
    // must be taken in the order they were written.
    sftpwire::FieldReader reader(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    std::string first;
    std::string second;
    std::int32_t number = 0;
    switch (id) {
    case sftpwire::ENGINE_CONNECT: {
        std::string host;
        std::string user;
        // The port comes between host and user in the data but last in the text: "h", 22, "u"
        // becomes "CONNECT u@h:22".
        reader.Text(host);
        reader.Int(number);
        reader.Text(user);
        // The password that follows is never logged.
        return "CONNECT " + user + "@" + host + ":" + std::to_string(number);
    }
    case sftpwire::ENGINE_PWD:
        return "PWD";
    case sftpwire::ENGINE_LIST:
        return "LIST";
    case sftpwire::ENGINE_CD:
        reader.Text(first);
        return "CD " + first;
    case sftpwire::ENGINE_MKD:
        reader.Text(first);
        return "MKD " + first;
    case sftpwire::ENGINE_DELE:
        reader.Text(first);
        return "DELE " + first;
    case sftpwire::ENGINE_RMD:
        reader.Text(first);
        return "RMD " + first;
    case sftpwire::ENGINE_GET:
    case sftpwire::ENGINE_PUT:
        reader.Text(first);
        reader.Text(second);
        reader.Int(number);
        // The flag tells a resumed transfer from a new one; only a resume is named.
        return std::string(id == sftpwire::ENGINE_GET ? "GET " : "PUT ") + first + " " + second +
               (number ? " (resume)" : "");
    case sftpwire::ENGINE_RENAME:
        reader.Text(first);
        reader.Text(second);
        return "RENAME " + first + " " + second;
    case sftpwire::ENGINE_CHMOD:
        reader.Text(first);
        reader.Text(second);
        return "CHMOD " + first + " " + second;
    default:
        return "";
    }
}

bool CSFtpIpc::WaitForAcknowledge()
{
    if (m_pClientProcess == nullptr) {
        m_Owner.ShowChannelStatus(resources::LoadString(resources::text::kSftpHelperNotResponding), LOGTYPE_ERROR);
        return false;
    }
    // Index 0 is the acknowledgement and index 1 the helper's end, which shows text 2145; a
    // timeout or a failed wait shows 2147.
    const DWORD woken =
        WaitForEvents({&m_SendAcknowledge, &m_pClientProcess->EndEvent()}, sftpwire::kResponseMilliseconds);
    if (woken == WAIT_OBJECT_0)
        return true;
    m_Owner.ShowChannelStatus(resources::LoadString(woken == WAIT_OBJECT_0 + 1 ? 2145 : 2147), LOGTYPE_ERROR);
    return false;
}

char* CSFtpIpc::GetSendBuffer()
{
    if (!m_SendBlock || !WaitForAcknowledge())
        return nullptr;
    // The wait after the previous message left the event set, which is what let this one start. It
    // must be cleared before SendBuffer signals, or the old acknowledgement would pass for the new
    // one.
    m_SendAcknowledge.Reset();
    return static_cast<char*>(m_SendBlock.View()) + sftpwire::kHeaderSize;
}

bool CSFtpIpc::SendBuffer(int id, int length)
{
    if (length < 0 || static_cast<std::size_t>(length) > sftpwire::kMaxData)
        return false;
    auto* block = static_cast<char*>(m_SendBlock.View());
    sftpwire::PutInt(block, id);
    sftpwire::PutInt(block + 4, length);
    // Signalled last, when data and header are complete, since the helper may read the block from
    // here on.
    m_SendReady.Set();
    return WaitForAcknowledge();
}

bool CSFtpIpc::SendSocket(SOCKET socket)
{
    if (m_Descriptors.SendSocket(socket))
        return true;
    m_Owner.ShowChannelStatus(resources::LoadString(2147), LOGTYPE_ERROR);
    return false;
}

bool CSFtpIpc::Send(int id, int length, const void* data)
{
    // Shown before anything is sent, so the command stands above any error text the send brings
    // up.
    const std::string line = CommandLine(id, length, static_cast<const char*>(data));
    if (!line.empty())
        m_Owner.ShowChannelStatus(line, LOGTYPE_COMMAND);
    // Nothing is ever written beyond the block.
    if (length < 0 || static_cast<std::size_t>(length) > sftpwire::kMaxData || (length > 0 && data == nullptr))
        return false;
    char* area = GetSendBuffer();
    if (area == nullptr)
        return false;
    if (length > 0)
        std::memcpy(area, data, static_cast<std::size_t>(length));
    return SendBuffer(id, length);
}

bool CSFtpIpc::SendString(int id, const char* text)
{
    if (text == nullptr)
        return Send(id, 0, nullptr);
    // The terminating zero is sent too: "abc" has length 4 and an empty text length 1, which keeps
    // it distinct from null with length 0.
    return Send(id, static_cast<int>(std::strlen(text) + 1), text);
}
