// Operations of the FTP connection that this build does not carry yet. Each one ends at
// once, with REPLY_ERROR and REPLY_NOT_SUPPORTED, so that an engine never waits on it;
// each moves to a file of its own when it is built.
#include "FtpControlSocket.h"

#include "AsyncRequest.h"
#include "EngineCommand.h"

void CFtpControlSocket::AnswerRequest(int nAction, CAsyncRequest* pRequest)
{
    if (pRequest && pRequest->m_nRequestType == ASYNCREQ_FILE_EXISTS) {
        ApplyFileExistsAnswer(nAction, static_cast<CFileExistsRequest*>(pRequest));
        return;
    }
    // The Kerberos questions of the logon; the other answers are not handled yet.
    if (!AnswerGssRequest(nAction, pRequest))
        AnswerOtherRequest(nAction, pRequest);
}
