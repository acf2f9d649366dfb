/*
 * Decides whether a log line is sent and posts it to the owner window. SendLogMessage filters by
 * type first, then finds the target through the root, so an attached log uses the root's window,
 * message and debug level rather than its own. SetTarget makes a log a root and SetParent attaches
 * it to one; no line leaves until the root has a window.
 */
#include "core/EngineLog.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "StringTable.h"
#include "core/NotifyKinds.h"
#include "platform/Messages.h"

namespace {

constexpr int kFirstDebugType = LOGTYPE_LISTING;
constexpr int kHighestDebugLevel = 4;

} // namespace

bool CEngineLog::SetTarget(platform::HWND window, platform::UINT message)
{
    if (window == platform::kNoWindow)
        return false;
    m_hTargetWnd = window;
    m_nTargetMessage = message;
    m_pParent = nullptr;
    return true;
}

bool CEngineLog::SetParent(CEngineLog* log)
{
    if (log == nullptr)
        return false;
    CEngineLog* root = log;
    while (root->m_pParent != nullptr)
        root = root->m_pParent;
    // A log that became its own parent would make the walk above endless.
    if (root == this)
        return false;
    m_pParent = root;
    m_hTargetWnd = platform::kNoWindow;
    return true;
}

bool CEngineLog::SetDebugLevel(int level)
{
    if (m_pParent != nullptr || level < 0 || level > kHighestDebugLevel)
        return false;
    // Relaxed order is enough, as the level guards no other data.
    m_nDebugLevel.store(level, std::memory_order_relaxed);
    return true;
}

int CEngineLog::GetDebugLevel() const
{
    const CEngineLog* root = m_pParent != nullptr ? m_pParent : this;
    return root->m_nDebugLevel.load(std::memory_order_relaxed);
}

bool CEngineLog::IsFilteredOut(int type) const
{
    // At level 2 the first two debug types pass; the third gives 2 >= 2 and is dropped.
    return type >= kFirstDebugType && type - kFirstDebugType >= GetDebugLevel();
}

bool CEngineLog::SendLogMessage(int type, const std::string& text)
{
    if (IsFilteredOut(type))
        return false;
    const CEngineLog* root = m_pParent != nullptr ? m_pParent : this;
    if (root->m_hTargetWnd == platform::kNoWindow)
        return false;

    auto line = std::make_unique<CLogLine>();
    line->m_Text = text;
    line->m_nType = type;
    line->m_bDelete = 1;
    // False when the window is gone: the line has been freed then.
    return PostNotification<NOTIFY_LOG_LINE>(root->m_hTargetWnd, root->m_nTargetMessage, std::move(line));
}

std::string CEngineLog::LoadFormat(unsigned int stringId) { return resources::LoadString(stringId); }

std::string CEngineLog::SourceLine(const char* sourceFile, int line, const std::string& text) const
{
    std::string file = sourceFile != nullptr ? sourceFile : "";
    const std::size_t lastSeparator = file.find_last_of("/\\");
    if (lastSeparator != std::string::npos)
        file.erase(0, lastSeparator + 1);
    const auto caller = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
    // "0x", eight digits and the NUL take 11 of the 16 bytes.
    char address[16];
    std::snprintf(address, sizeof(address), "0x%08x", caller);
    return file + '(' + std::to_string(line) + "): " + text + "   caller=" + address;
}
