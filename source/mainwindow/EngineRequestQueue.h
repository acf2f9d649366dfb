#pragma once

#include <cstddef>
#include <memory>
#include <string>

class CAsyncRequest;
class CMorovantaApi;

// The questions of every engine of the program, asked one at a time.
//
// THE WAY OF A QUESTION. The main frame hands over the questions of the main engine and the
// transfer queue those of its slot engines, each with the engine that asked. A question
// that a decision already covers is answered at once: a file-exists question by the
// remembered file-exists action, a certificate from the trusted-certificate file or (for
// the queue's engines) accepted earlier in this run for the same server, an unknown host
// key trusted earlier in this run for the same server (queue engines only), a server's
// login prompt answered earlier in this run for the same server and user (queue engines
// only, and never twice to one engine: asked again, the answer was wrong). Every other
// question waits in order of arrival for its dialog. Dialogs run their own event loops, so
// questions keep arriving while one is open; they only queue up. After each dialog the
// waiting questions that the new decision covers are answered without a dialog.
//
// WHAT IS NEVER REMEMBERED. A changed host key is always asked, with Cancel as the default.
// A certificate or host key accepted for one server is never taken as accepted for another.
//
// ANSWERS go back to the engine that asked, with the request record, which the engine then
// owns. An engine that has gone meanwhile gets nothing; its question's record is freed.
// Everything runs on the GUI thread.
class CEngineRequestQueue {
public:
    // The entry for every question of every engine. bAutoAnswer: the decisions taken
    // earlier in this run may answer it (the transfer queue's engines); the main engine
    // passes false. A null request is ignored; without an engine the record is freed.
    static void AddRequest(std::unique_ptr<CAsyncRequest> pRequest, CMorovantaApi* pApi, bool bAutoAnswer);

    // Sends `nAnswer` with the record to `pApi`. False, with the record freed, when the
    // engine no longer exists or did not take the answer.
    static bool SendReply(int nAnswer, CMorovantaApi* pApi, std::unique_ptr<CAsyncRequest> pRequest);

    // An engine that is about to be destroyed: its waiting questions are dropped (their
    // records freed) and an open dialog of its question will answer nothing.
    static void DropRequestsOf(const CMorovantaApi* pApi);

    // Questions waiting for their dialog (not counting an open one).
    static std::size_t PendingCount();
    // True while a question's dialog is open.
    static bool IsProcessing();

    // Forgets the certificates and host keys accepted in this run; for tests.
    static void ForgetRunDecisionsForTesting();

    struct PendingRequest;

private:
    static bool TryAutoAnswer(PendingRequest& entry);
    static void Ask(PendingRequest& entry);
    static void AskCertificate(PendingRequest& entry);
    static void AskHostKey(PendingRequest& entry);
    static void AskText(PendingRequest& entry);
    static void Sweep();
};

// One waiting question. The request's record is owned here until it goes back to the
// engine; the engine is not owned.
struct CEngineRequestQueue::PendingRequest {
    std::unique_ptr<CAsyncRequest> m_pRequest;
    CMorovantaApi* m_pApi = nullptr;
    bool m_bAutoAnswer = false;
    // The server the engine was talking to when it asked; empty when it could not say.
    std::string m_Host;
    int m_nPort = 0;
    std::string m_User;
};
