/*
 * Follows question objects to another thread and back, with ownership moving along at each step.
 * MakeRequest builds one on the test thread, which plays the protocol thread; PostAsyncRequest
 * sends it to a window on a second thread, where OwnerProcedure takes it out of the message, has
 * AnswerAsOwner fill it in and posts it back as a thread message. Further tests cover a post that
 * fails and the limits of the prompt's fixed text buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/AsyncRequest.h"
#include "engine/Notifications.h"
#include "platform/Messages.h"
#include "platform/Thread.h"

using namespace platform;

namespace {

constexpr UINT kReplyMessage = WM_APP + 21;
constexpr UINT kAnswerMessage = WM_APP + 22; // the protocol thread's answer message

// What the owner window does with each question: answer it as a user would, then hand
// it back to the protocol thread, which owns it from then on.
void AnswerAsOwner(CAsyncRequest& request)
{
    // m_nRequestType alone decides the downcast, so it must match the object's real class. The
    // changes are recognisable, such as report.pdf becoming report.pdf.1, so the test can tell
    // that the edited data came back.
    switch (request.m_nRequestType) {
    case ASYNCREQ_FILE_EXISTS: {
        auto& fileExists = static_cast<CFileExistsRequest&>(request);
        fileExists.m_nAnswer = 4; // rename
        fileExists.m_ExistingName = fileExists.m_ExistingName + ".1";
        break;
    }
    case ASYNCREQ_CERTIFICATE:
        request.m_nAnswer = 2;
        break;
    case ASYNCREQ_GSS_PASSWORD:
        static_cast<CGssPasswordRequest&>(request).m_Password = "kerberos secret";
        request.m_nAnswer = 1;
        break;
    case ASYNCREQ_GSS_USER:
        static_cast<CGssUserRequest&>(request).m_User = "alice";
        request.m_nAnswer = 1;
        break;
    case ASYNCREQ_HOSTKEY_UNKNOWN:
    case ASYNCREQ_HOSTKEY_CHANGED:
        request.m_nAnswer = -1;
        break;
    case ASYNCREQ_PROMPT: {
        auto& prompt = static_cast<CPromptRequest&>(request);
        prompt.SetText("answer to " + prompt.GetText());
        prompt.m_nAnswer = 1;
        break;
    }
    default:
        request.m_nAnswer = 7;
    }
}

// The window handle is atomic because the test thread polls it while the owner thread sets it. The
// params vector needs no lock: only the owner thread writes it, and the test reads it after that
// thread has ended.
struct OwnerState {
    std::atomic<HWND> window{kNoWindow};
    ThreadId protocolThread = 0;
    std::vector<WPARAM> params; // wParam of every question, in arrival order
};

LRESULT OwnerProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until SetWindowLongPtr has run, so it is used only past the check for kReplyMessage,
    // which is posted after the handle is published.
    auto* state = reinterpret_cast<OwnerState*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message != kReplyMessage)
        return DefWindowProc(hwnd, message, wParam, lParam);
    std::unique_ptr<CAsyncRequest> request = TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(wParam, lParam);
    state->params.push_back(wParam);
    AnswerAsOwner(*request);
    // Ownership leaves this thread with the message, so the request must not be touched
    // afterwards.
    PostThreadMessage(state->protocolThread, kAnswerMessage, 0, std::move(request));
    return 0;
}

std::unique_ptr<CAsyncRequest> MakeRequest(int type)
{
    switch (type) {
    case ASYNCREQ_FILE_EXISTS: {
        auto request = std::make_unique<CFileExistsRequest>();
        request->m_ExistingName = "report.pdf";
        request->m_NewName = "report.pdf";
        request->m_ExistingPath = "/home/u/";
        request->m_NewPath = "/pub";
        request->m_nExistingSize = 10;
        request->m_pExistingTime = std::make_unique<CTime>(1700000000);
        request->m_pNewTime = std::make_unique<CTime>(1700000100);
        request->m_pTransferFile = std::make_unique<CTransferFileInfo>();
        request->m_pTransferFile->m_LocalFile = "/home/u/report.pdf";
        return request;
    }
    case ASYNCREQ_CERTIFICATE: {
        auto request = std::make_unique<CCertificateRequest>();
        request->m_pCertificate = std::make_unique<CCertificateInfo>();
        request->m_pCertificate->m_Subject.m_CommonName = "ftp.example.org";
        request->m_pCertificate->m_nTicket = 3;
        return request;
    }
    case ASYNCREQ_GSS_PASSWORD:
        return std::make_unique<CGssPasswordRequest>();
    case ASYNCREQ_GSS_USER:
        return std::make_unique<CGssUserRequest>();
    case ASYNCREQ_HOSTKEY_UNKNOWN: {
        auto request = std::make_unique<CUnknownHostKeyRequest>();
        request->m_HostKey = "ssh-ed25519 AAAA";
        return request;
    }
    case ASYNCREQ_HOSTKEY_CHANGED:
        return std::make_unique<CChangedHostKeyRequest>();
    case ASYNCREQ_PROMPT: {
        auto request = std::make_unique<CPromptRequest>();
        request->SetText("Password:");
        return request;
    }
    // ASYNCREQ_GSS_FAILED ends up here, so a default-constructed base has to report that type: the
    // test asserts it before posting.
    default:
        return std::make_unique<CAsyncRequest>();
    }
}

} // namespace

// Every kind of question travels to the owner on another thread with its type in wParam,
// comes back with its answer and its number, and is freed on the protocol thread.
TEST(AsyncRequest, QuestionsTravelToTheOwnerAndComeBackAnswered)
{
    // The records are deleted through unique_ptr<CAsyncRequest>, which would be undefined
    // behaviour for the derived types without a virtual destructor.
    static_assert(std::has_virtual_destructor_v<CAsyncRequest>);
    OwnerState state;
    state.protocolThread = GetCurrentThreadId();
    ASSERT_TRUE(RegisterClass("Request Owner", OwnerProcedure));
    ThreadHandle ownerThread = CreateThread([&state]() -> DWORD {
        const HWND window = CreateWindow("Request Owner", "owner");
        // Must come before the handle is published: the test may post as soon as it sees the
        // handle, and OwnerProcedure would then follow a null pointer.
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
        state.window = window;
        MSG msg;
        while (GetMessage(msg, kNoWindow, 0, 0) > 0)
            DispatchMessage(msg);
        return 0;
    });
    while (state.window == kNoWindow)
        Sleep(1);

    // The order matters, because the checks at the end pick answers by index, for example 2 for
    // ASYNCREQ_GSS_FAILED and 6 for ASYNCREQ_PROMPT.
    const int types[] = {ASYNCREQ_FILE_EXISTS,     ASYNCREQ_CERTIFICATE,     ASYNCREQ_GSS_FAILED, ASYNCREQ_GSS_PASSWORD,
                         ASYNCREQ_HOSTKEY_UNKNOWN, ASYNCREQ_HOSTKEY_CHANGED, ASYNCREQ_PROMPT,     ASYNCREQ_GSS_USER};
    // Incremented before use, so the eight requests are numbered 42 to 49, matching 42 + i in the
    // checks.
    std::uint64_t nextId = 41;
    for (int type : types) {
        std::unique_ptr<CAsyncRequest> request = MakeRequest(type);
        ASSERT_EQ(request->m_nRequestType, type);
        request->m_nRequestID = ++nextId;
        ASSERT_TRUE(PostAsyncRequest(state.window, kReplyMessage, std::move(request)));
    }

    std::vector<std::unique_ptr<CAsyncRequest>> answered;
    MSG msg;
    while (answered.size() < std::size(types)) {
        // The filter admits only thread messages with this number, so no other message's lParam is
        // taken for a request pointer.
        ASSERT_EQ(GetMessage(msg, kThreadMessagesOnly, kAnswerMessage, kAnswerMessage), 1);
        answered.emplace_back(reinterpret_cast<CAsyncRequest*>(msg.lParam));
    }
    PostThreadMessage(GetWindowThreadId(state.window), WM_QUIT, 0, 0);
    // Once the wait succeeds the owner thread has ended, so params can be read without a lock and
    // nothing uses the captured state any more.
    ASSERT_EQ(ownerThread.Wait(10000), WAIT_OBJECT_0);

    for (std::size_t i = 0; i < std::size(types); ++i) {
        // The high word holds the notification kind, 5, and the low word the request type, so a
        // type of 3 would give 0x50003.
        EXPECT_EQ(state.params[i], 0x50000u + types[i]);
        EXPECT_EQ(answered[i]->m_nRequestType, types[i]);
        EXPECT_EQ(answered[i]->m_nRequestID, 42 + i);
    }
    const auto& fileExists = static_cast<const CFileExistsRequest&>(*answered[0]);
    EXPECT_EQ(fileExists.m_nAnswer, 4);
    EXPECT_EQ(fileExists.m_ExistingName, "report.pdf.1");
    EXPECT_EQ(fileExists.m_pNewTime->GetTime(), 1700000100);
    EXPECT_EQ(fileExists.m_pTransferFile->m_LocalFile, "/home/u/report.pdf");
    const auto& certificate = static_cast<const CCertificateRequest&>(*answered[1]);
    EXPECT_EQ(certificate.m_nAnswer, 2);
    EXPECT_EQ(certificate.m_pCertificate->m_Subject.m_CommonName, "ftp.example.org");
    EXPECT_EQ(answered[2]->m_nAnswer, 7);
    EXPECT_EQ(static_cast<const CGssPasswordRequest&>(*answered[3]).m_Password, "kerberos secret");
    EXPECT_EQ(answered[4]->m_nAnswer, -1);
    EXPECT_EQ(static_cast<const CUnknownHostKeyRequest&>(*answered[4]).m_HostKey, "ssh-ed25519 AAAA");
    EXPECT_EQ(static_cast<const CPromptRequest&>(*answered[6]).GetText(), "answer to Password:");
    EXPECT_EQ(static_cast<const CGssUserRequest&>(*answered[7]).m_User, "alice");
    // The records, with what each owns, are freed here through the base (the sanitizer
    // build's leak checker would report anything left).
}

TEST(AsyncRequest, FailedPostFreesTheRequest)
{
    ASSERT_TRUE(RegisterClass("Request Owner Gone", DefWindowProc));
    const HWND window = CreateWindow("Request Owner Gone", "gone");
    ASSERT_TRUE(DestroyWindow(window));
    // The request has already been moved into the call when the post fails, so PostAsyncRequest
    // has to free it. Only the false result is checked here; a leak would need a leak checker to
    // show.
    EXPECT_FALSE(PostAsyncRequest(window, kReplyMessage, MakeRequest(ASYNCREQ_FILE_EXISTS)));
    EXPECT_FALSE(PostAsyncRequest(window, kReplyMessage, MakeRequest(ASYNCREQ_CERTIFICATE)));
    EXPECT_FALSE(PostAsyncRequest(window, kReplyMessage, nullptr));
}

TEST(AsyncRequest, PromptTextAlwaysEndsInsideItsBuffer)
{
    CPromptRequest prompt;
    EXPECT_EQ(prompt.GetText(), "");

    // 30000 has to exceed kTextSize for this to test anything; the text is cut to kTextSize - 1
    // characters to leave room for the zero.
    prompt.SetText(std::string(30000, 'a'));
    EXPECT_EQ(prompt.GetText(), std::string(CPromptRequest::kTextSize - 1, 'a'));
    EXPECT_EQ(prompt.m_Text[CPromptRequest::kTextSize - 1], '\0');

    // The longest text that is stored uncut.
    prompt.SetText(std::string(CPromptRequest::kTextSize - 1, 'b'));
    EXPECT_EQ(prompt.GetText().size(), CPromptRequest::kTextSize - 1);

    // An owner that wrote into the buffer directly and left no zero: reading stops at
    // the buffer's end.
    std::fill(std::begin(prompt.m_Text), std::end(prompt.m_Text), 'c');
    // One character more than SetText can store, because no place is taken by a zero.
    EXPECT_EQ(prompt.GetText(), std::string(CPromptRequest::kTextSize, 'c'));
}
