// Operations of the FTP connection that this build does not carry yet. Each one ends at
// once, with REPLY_ERROR and REPLY_NOT_SUPPORTED, so that an engine never waits on it;
// each moves to a file of its own when it is built.
#include "FtpControlSocket.h"

#include "EngineCommand.h"

namespace {

constexpr int kNotBuilt = REPLY_ERROR | REPLY_NOT_SUPPORTED;

} // namespace

void CFtpControlSocket::Connect(const CServerInfo& server)
{
    m_Operation.nOpMode = OPMODE_CONNECT;
    SetCurrentServer(server);
    DoClose(kNotBuilt);
}

void CFtpControlSocket::ContinueLogon(bool)
{
    DoClose(kNotBuilt);
}

void CFtpControlSocket::List(bool, int, const CRemotePath&, const std::string&, int)
{
    m_Operation.nOpMode = OPMODE_LIST;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::FileTransfer(const CTransferFileInfo*, bool, int)
{
    m_Operation.nOpMode = OPMODE_TRANSFER;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::Delete(const std::string&, const CRemotePath&)
{
    m_Operation.nOpMode = OPMODE_DELETE;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::Rename(const std::string&, const std::string&, const CRemotePath&, const CRemotePath&)
{
    m_Operation.nOpMode = OPMODE_RENAME;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::MakeDir(const CRemotePath&)
{
    m_Operation.nOpMode = OPMODE_MAKEDIR;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::RemoveDir(const std::string&, const CRemotePath&)
{
    m_Operation.nOpMode = OPMODE_REMOVEDIR;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::Chmod(const std::string&, const CRemotePath&, int)
{
    m_Operation.nOpMode = OPMODE_CHMOD;
    ResetOperation(kNotBuilt);
}

void CFtpControlSocket::AnswerRequest(int, CAsyncRequest*) {}

void CFtpControlSocket::OnTimerTick() {}

bool CFtpControlSocket::IsReadyForCommand()
{
    return !m_bKeepAliveActive;
}
