#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/TransferFileInfo.h"
#include "platform/Time.h"
#include "platform/Types.h"
#include "sockets/CertificateInfo.h"

// Questions the engine asks the user.
//
// THE WAY OF A REQUEST. A control connection (protocol thread) creates the record,
// numbers it with the thread's next request number and posts it to the owner window
// with NOTIFY_ASYNC_REQUEST (PostAsyncRequest); from then on the owner window owns it and
// takes it with TakeNotificationRecord<NOTIFY_ASYNC_REQUEST> (engine/Notifications.h).
// The owner writes the answer into m_nAnswer (and the fields the type fills in) and moves
// the record into CMorovantaApi::AnswerAsyncRequest, which always takes it: it posts it
// to the protocol thread (the thread then owns it) or refuses and frees it. The protocol
// thread applies the answer only while the record's number is still its newest, and
// frees the record either way. A record whose message is dropped undelivered is freed by
// the queue. Every record can be freed through a CAsyncRequest pointer; each subclass
// frees what it owns.

// Request types (CAsyncRequest::m_nRequestType), sent in the low word of wParam.
inline constexpr int ASYNCREQ_FILE_EXISTS = 1;     // CFileExistsRequest; answer: a FILEEXISTS_ action
inline constexpr int ASYNCREQ_CERTIFICATE = 2;     // CCertificateRequest; 0 reject, 1 accept, 2 accept and trust
inline constexpr int ASYNCREQ_GSS_FAILED = 3;      // CAsyncRequest; nonzero go on unprotected, 0 stop
inline constexpr int ASYNCREQ_GSS_PASSWORD = 4;    // CGssPasswordRequest; nonzero with the password, 0 stop
inline constexpr int ASYNCREQ_HOSTKEY_UNKNOWN = 5; // CUnknownHostKeyRequest; 1 trust and store, 0 this time, -1 refuse
inline constexpr int ASYNCREQ_HOSTKEY_CHANGED = 6; // CChangedHostKeyRequest; as for an unknown key
inline constexpr int ASYNCREQ_PROMPT = 7;          // CPromptRequest; nonzero with the answer, 0 cancel
inline constexpr int ASYNCREQ_GSS_USER = 8;        // CGssUserRequest; nonzero with the user, 0 stop

class CAsyncRequest {
public:
    // The bare record serves ASYNCREQ_GSS_FAILED.
    explicit CAsyncRequest(int requestType = ASYNCREQ_GSS_FAILED);
    virtual ~CAsyncRequest();

    // True while `request` designates a record that has not been freed; reads nothing
    // through the pointer.
    static bool IsLive(const CAsyncRequest* request);

    CAsyncRequest(const CAsyncRequest&) = delete;
    CAsyncRequest& operator=(const CAsyncRequest&) = delete;

    int m_nRequestType;
    std::uint64_t m_nRequestID = 0; // the protocol thread's request number when posted
    int m_nAnswer = 0;
};

// The target of a transfer exists.
class CFileExistsRequest : public CAsyncRequest {
public:
    CFileExistsRequest() : CAsyncRequest(ASYNCREQ_FILE_EXISTS) {}

    std::string m_ExistingName;        // the existing file; the new name on FILEEXISTS_RENAME
    std::string m_NewName;             // the source file
    std::string m_ExistingPath;        // folder of the existing file, as text
    std::string m_NewPath;             // folder of the source file, as text
    std::int64_t m_nExistingSize = -1; // -1: no size at hand
    std::int64_t m_nNewSize = -1;
    std::unique_ptr<platform::CTime> m_pExistingTime; // none: no time at hand
    std::unique_ptr<platform::CTime> m_pNewTime;
    std::unique_ptr<CTransferFileInfo> m_pTransferFile; // the transfer concerned, a copy
};

// A server certificate could not be verified. A request without a certificate cannot be
// answered.
class CCertificateRequest : public CAsyncRequest {
public:
    CCertificateRequest() : CAsyncRequest(ASYNCREQ_CERTIFICATE) {}

    std::unique_ptr<CCertificateInfo> m_pCertificate;
};

// The Kerberos logon needs a password.
class CGssPasswordRequest : public CAsyncRequest {
public:
    CGssPasswordRequest() : CAsyncRequest(ASYNCREQ_GSS_PASSWORD) {}

    std::string m_Password; // filled in by the answer
    int m_nOldOpState = 0;  // the logon state to resume at
};

// The Kerberos logon needs a user name.
class CGssUserRequest : public CAsyncRequest {
public:
    CGssUserRequest() : CAsyncRequest(ASYNCREQ_GSS_USER) {}

    std::string m_User;    // filled in by the answer
    int m_nOldOpState = 0; // the logon state to resume at
};

// The SSH server's host key is not known yet.
class CUnknownHostKeyRequest : public CAsyncRequest {
public:
    CUnknownHostKeyRequest() : CAsyncRequest(ASYNCREQ_HOSTKEY_UNKNOWN) {}

    std::string m_HostKey; // as the SFTP helper reported it
};

// The SSH server's host key differs from the stored one.
class CChangedHostKeyRequest : public CAsyncRequest {
public:
    CChangedHostKeyRequest() : CAsyncRequest(ASYNCREQ_HOSTKEY_CHANGED) {}

    std::string m_HostKey; // as the SFTP helper reported it
};

// The SSH server asks a keyboard-interactive question. m_Text holds the prompt on the
// way out and the user's answer on the way back, always NUL-terminated within the
// buffer when written through SetText.
class CPromptRequest : public CAsyncRequest {
public:
    static constexpr std::size_t kTextSize = 20480;

    CPromptRequest() : CAsyncRequest(ASYNCREQ_PROMPT) { m_Text[0] = '\0'; }

    // Stores at most kTextSize - 1 bytes of `text` and the terminating zero.
    void SetText(std::string_view text);

    // The text up to its zero, or the whole buffer when a writer left none.
    std::string GetText() const;

    char m_Text[kTextSize];
};

// Posts `request` to the owner window on `message` with NOTIFY_ASYNC_REQUEST and the
// request's type. True: the window owns the record now. False: the post failed and the
// record has been freed.
bool PostAsyncRequest(platform::HWND window, platform::UINT message, std::unique_ptr<CAsyncRequest> request);
