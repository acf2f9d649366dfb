/*
 * Passes a heap request to a window inside a posted message, with ownership moving from
 * PostAsyncRequest to whoever calls TakeAsyncRequest, and keeps a prompt's text in a fixed buffer.
 */
#include "AsyncRequest.h"

#include <algorithm>
#include <cstring>

#include "core/NotifyKinds.h"
#include "platform/Messages.h"

void CPromptRequest::SetText(std::string_view text)
{
    // One byte stays free for the NUL; longer text is cut.
    const std::size_t length = std::min(text.size(), kTextSize - 1);
    std::memcpy(m_Text, text.data(), length);
    m_Text[length] = '\0';
}

std::string CPromptRequest::GetText() const
{
    // A buffer without a NUL yields all kTextSize bytes.
    const void* end = std::memchr(m_Text, '\0', kTextSize);
    const std::size_t length = end != nullptr ? static_cast<const char*>(end) - m_Text : kTextSize;
    return std::string(m_Text, length);
}

bool PostAsyncRequest(platform::HWND window, platform::UINT message, std::unique_ptr<CAsyncRequest> request)
{
    if (request == nullptr)
        return false;
    const platform::WPARAM wParam =
        MakeNotifyParam(NOTIFY_ASYNC_REQUEST, static_cast<unsigned>(request->m_nRequestType));
    if (!platform::PostMessage(window, message, wParam, reinterpret_cast<platform::LPARAM>(request.get())))
        return false; // freed here as `request` goes out of scope
    request.release(); // the owner window frees it
    return true;
}

std::unique_ptr<CAsyncRequest> TakeAsyncRequest(platform::LPARAM lParam)
{
    // Call once per message: a second owner would delete the request twice.
    return std::unique_ptr<CAsyncRequest>(reinterpret_cast<CAsyncRequest*>(lParam));
}
