// The file-exists question of an FTP transfer and the answer to it (the decisions are
// in FileExistsCheck.h).
#include "engine/ftp/FtpControlSocket.h"

#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "engine/ftp/FtpTransferData.h"
#include "engine/MainThread.h"
#include "StringTable.h"

namespace text = resources::text;

// Returns 0 if the transfer may go on, or else the bits to end it with. On 0 the state is either
// Type or AwaitFileExistsAnswer. No command is sent here, so TYPE is left to the caller.
int CFtpControlSocket::CheckFileExists()
{
    CFtpTransferData* data = m_Operation.DataAs<CFtpTransferData>();
    if (!data)
        return REPLY_ERROR;
    const fileexists::RemoteFacts remote =
        fileexists::FindRemoteFacts(m_pDirectoryListing.get(), data->m_TransferFile.m_RemoteFile,
                                    data->m_pRemoteSize.get(), data->m_pRemoteTime.get());
    fileexists::CheckResult result = fileexists::Check(data->m_TransferFile, remote);
    if (result.endBits)
        return result.endBits;
    if (!result.question) {
        m_Operation.SetState(TransferState::Type);
        return 0;
    }
    // The number has to be set now, because the request is moved away in the next statement.
    result.question->m_nRequestID = m_pOwner->NextRequestID();
    if (!PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(result.question)))
        return REPLY_ERROR;
    // No command time-out while the user decides.
    m_bCheckForTimeout = false;
    m_Operation.SetState(TransferState::AwaitFileExistsAnswer);
    return 0;
}

// Takes an answer only while the transfer is waiting for one; a late or unexpected answer changes
// nothing.
void CFtpControlSocket::ApplyFileExistsAnswer(int nAction, CFileExistsRequest* pRequest)
{
    CFtpTransferData* data = m_Operation.DataAs<CFtpTransferData>();
    if (!pRequest || !(m_Operation.nOpMode & OPMODE_TRANSFER) ||
        !m_Operation.IsIn(TransferState::AwaitFileExistsAnswer) || !data)
        return;
    // A resume has to come from this answer, so an earlier setting is cleared first.
    data->m_TransferData.m_bResume = 0;
    m_bCheckForTimeout = true;
    const fileexists::AnswerOutcome outcome =
        fileexists::ApplyAnswer(nAction, *pRequest, data->m_TransferFile, m_pDirectoryListing.get());
    using Kind = fileexists::AnswerOutcome::Kind;
    switch (outcome.kind) {
    case Kind::GoOn:
        data->m_TransferData.m_bResume = outcome.resume ? 1 : 0;
        if (outcome.autoResume)
            data->m_bAutoResume = true;
        if (!outcome.newLocalFile.empty())
            data->m_TransferFile.m_LocalFile = outcome.newLocalFile;
        if (!outcome.newRemoteFile.empty())
            data->m_TransferFile.m_RemoteFile = outcome.newRemoteFile;
        // The call below lands in TransferReplyStep, still in the waiting state.
        // GoOnAfterFileExistsAnswer then enters the state stored here, which sends TYPE.
        data->m_NextState = TransferState::Type;
        FileTransfer(nullptr, false, 0);
        break;
    case Kind::Done:
        ResetOperation(REPLY_OK);
        break;
    case Kind::NameTaken:
        ShowStatusId(text::kEnterDifferentFilename, LOGTYPE_ERROR);
        ResetOperation(REPLY_CRITICAL | REPLY_ERROR);
        break;
    // m_NextState is not set here. If it is still NotStarted, the call ends the transfer with an
    // error.
    case Kind::NotAnAction:
        FileTransfer(nullptr, false, 0);
        break;
    }
}
