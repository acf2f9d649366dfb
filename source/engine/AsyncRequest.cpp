/*
 * Tracks the requests in existence and posts them to a window. Construction enters a record's
 * address in a set and destruction removes it, both under one mutex, so a bare pointer can be
 * checked from another thread without being dereferenced.
 */
#include "engine/AsyncRequest.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "engine/Notifications.h"

namespace {

// Every record not yet freed, so an answer can be checked before it is trusted.
std::mutex g_LiveRequestsLock;
// Built on first use; callers must hold g_LiveRequestsLock.
std::unordered_set<const CAsyncRequest*>& LiveRequests()
{
    static std::unordered_set<const CAsyncRequest*> requests;
    return requests;
}

} // namespace

CAsyncRequest::CAsyncRequest(int requestType) : m_nRequestType(requestType)
{
    std::lock_guard guard(g_LiveRequestsLock);
    LiveRequests().insert(this);
}

CAsyncRequest::~CAsyncRequest()
{
    std::lock_guard guard(g_LiveRequestsLock);
    LiveRequests().erase(this);
}

bool CAsyncRequest::IsLive(const CAsyncRequest* request)
{
    std::lock_guard guard(g_LiveRequestsLock);
    return LiveRequests().count(request) != 0;
}

// Longer text is cut: of 20480 bytes the first 20479 are kept, leaving room for the zero.
void CPromptRequest::SetText(std::string_view text)
{
    const std::size_t length = std::min(text.size(), kTextSize - 1);
    std::memcpy(m_Text, text.data(), length);
    m_Text[length] = '\0';
}

std::string CPromptRequest::GetText() const
{
    const void* end = std::memchr(m_Text, '\0', kTextSize);
    const std::size_t length = end != nullptr ? static_cast<const char*>(end) - m_Text : kTextSize;
    return std::string(m_Text, length);
}

bool PostAsyncRequest(platform::HWND window, platform::UINT message, std::unique_ptr<CAsyncRequest> request)
{
    if (request == nullptr)
        return false;
    // Read before the call, since `request` may already be emptied while the arguments are
    // evaluated.
    const auto type = static_cast<unsigned>(request->m_nRequestType);
    return PostNotification<NOTIFY_ASYNC_REQUEST>(window, message, std::move(request), type);
}
