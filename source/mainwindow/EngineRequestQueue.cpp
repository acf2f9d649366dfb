/*
 * Takes an engine's question, answers it from a decision already on record or else through a
 * dialog, and sends the result back. AddRequest notes the server, tries TryAutoAnswer and then
 * queues the entry; the outermost call runs the loop of Ask and Sweep, while calls made from
 * inside a dialog's event loop just add to the queue. The Ask functions write new decisions into
 * the one shared QueueState, and TryAutoAnswer reads them back. The record travels by unique_ptr,
 * so anything needed from it must be read before SendReply takes it.
 */
#include "mainwindow/EngineRequestQueue.h"

#include "ResourceText.h"
#include "core/ServerInfo.h"
#include "dialogs/CertificateDlg.h"
#include "dialogs/InputDlg.h"
#include "dialogs/TargetExistsDlg.h"
#include "dialogs/TrustedCertStore.h"
#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "engine/MorovantaApi.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <deque>
#include <optional>
#include <map>
#include <set>
#include <tuple>

namespace {

constexpr unsigned int kPasswordCaption = 2704;
constexpr unsigned int kPasswordPrompt = 2705;
constexpr unsigned int kPromptCaption = 2708;
constexpr unsigned int kUserCaption = 2709;
constexpr unsigned int kUserPrompt = 2710;

const char* const kGssFailedText =
    "Authentication failed, often this means that\nyou do not have a Kerberos version 5 ticket.\n"
    "Consider running Leash32 first.\nDo you wish to send all data in the clear,\n"
    "and potentially expose your password to hundreds\nof people?";

// The %s is filled in by QString::replace in AskHostKey, not by a printf-style call, and the text
// is read as Latin-1. The changed-key text below works the same way.
const char* const kUnknownHostKeyText =
    "The server's host key is not among the known hosts\n(sftp_known_hosts). You have no guarantee that the server is "
    "the "
    "computer you\nthink it is.\n\nThe server's key fingerprint is:\n%s\n\nIf you trust this host, select "
    "'Yes' to add the key to\nthe cache and carry on connecting.\nIf you want to carry on connecting just "
    "once, without\nadding the key to the cache, select 'No'.\nIf you do not trust this host, select "
    "'Cancel' to abandon the\nconnection.\n\nStore key in cache?";

const char* const kChangedHostKeyText =
    "WARNING - POTENTIAL SECURITY BREACH!\nThe server's host key does not match the one previously\ncached "
    "among the known hosts (sftp_known_hosts). This means that either the\nserver administrator has changed the host "
    "key, or you\n"
    "have actually connected to another computer pretending\nto be the server.\nThe new key fingerprint "
    "is:\n%s\nIf you were expecting this change and trust the new key,\nselect 'Yes' to update the cache "
    "and continue connecting.\nIf you want to carry on connecting but without updating\nthe cache, select "
    "'No'.\nIf you want to abandon the connection completely, click on\n'Cancel'. Selecting 'Cancel' is "
    "the ONLY guaranteed\nsafe choice.\nUpdate cached key?";

// A decision of this run, bound to the server it was taken for.
using AcceptedCertificate = std::tuple<std::string, int, CTrustedCertStore::Fingerprint>;
using AcceptedHostKey = std::tuple<std::string, int, std::string>;
// A login prompt of a server: host, port, user and the prompt's text.
using PromptKey = std::tuple<std::string, int, std::string, std::string>;

// Shared by all calls without a lock, which holds only as long as everything stays on one thread.
// Decisions are recorded whichever engine asked; m_bAutoAnswer matters when they are read.
struct QueueState {
    std::deque<CEngineRequestQueue::PendingRequest> pending;
    // Host, port and fingerprint must all match, so a server that presents a different certificate
    // is asked about again.
    std::set<AcceptedCertificate> acceptedCertificates;
    // Unknown keys that the user let through with 'No', that is, without adding them to the cache.
    std::set<AcceptedHostKey> acceptedHostKeys;
    // A newer answer to the same prompt replaces the older one, so a corrected answer reaches the
    // engines that ask later.
    std::map<PromptKey, std::string> promptAnswers;
    // The engines a remembered prompt answer was given to; asked again, they get a dialog.
    std::set<std::pair<const CMorovantaApi*, PromptKey>> promptAnswered;
    // Set while an AddRequest call further up the stack runs the loop; it keeps a nested call from
    // opening a second dialog over the first.
    bool processing = false;
    // The engine whose question's dialog is open, cleared when that engine goes.
    CMorovantaApi** asking = nullptr;
};

QueueState& State()
{
    static QueueState state;
    return state;
}

// Null when no window of the program is active; the dialog then opens without a parent.
QWidget* DialogParent() { return QApplication::activeWindow(); }

// A menu left open would sit above the dialog or take its input.
void CloseOpenMenus()
{
    // A loop, because closing a submenu can leave its parent menu as the active popup. A popup
    // that refuses to close must end it, or it would spin for ever.
    while (QWidget* popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
}

// Null for a record of another type and also for a certificate request that carries no
// certificate. The pointer leads into the record, so it must not be used after the record has gone
// to SendReply.
const CCertificateInfo* CertificateOf(const CAsyncRequest& request)
{
    const auto* certificate = dynamic_cast<const CCertificateRequest*>(&request);
    return certificate != nullptr ? certificate->m_pCertificate.get() : nullptr;
}

// The host-key text of an unknown or changed key question, or nothing for another record.
std::optional<std::string> HostKeyOf(const CAsyncRequest& request)
{
    if (const auto* unknown = dynamic_cast<const CUnknownHostKeyRequest*>(&request))
        return unknown->m_HostKey;
    if (const auto* changed = dynamic_cast<const CChangedHostKeyRequest*>(&request))
        return changed->m_HostKey;
    return std::nullopt;
}

// An empty host means the server is not known; matching on it would let a decision for one unknown
// server cover another.
bool IsRememberedCertificate(const CEngineRequestQueue::PendingRequest& entry, const CCertificateInfo& certificate)
{
    return entry.m_bAutoAnswer && !entry.m_Host.empty() &&
           State().acceptedCertificates.count({entry.m_Host, entry.m_nPort, certificate.m_Sha256}) != 0;
}

bool IsRememberedHostKey(const CEngineRequestQueue::PendingRequest& entry, const std::string& key)
{
    return entry.m_bAutoAnswer && !entry.m_Host.empty() &&
           State().acceptedHostKeys.count({entry.m_Host, entry.m_nPort, key}) != 0;
}

// Must be called while the prompt still holds the server's question, before SetText puts the
// answer there. The user is part of the key, so another login on the same server is not given this
// one's answer.
PromptKey PromptKeyOf(const CEngineRequestQueue::PendingRequest& entry, const CPromptRequest& prompt)
{
    return {entry.m_Host, entry.m_nPort, entry.m_User, prompt.GetText()};
}

int AskYesNoCancel(const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preferred)
{
    CloseOpenMenus();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Morovanta"), text, buttons, DialogParent());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setDefaultButton(preferred);
    // Esc counts as Cancel where that is offered and as No otherwise, so dismissing the box is
    // never taken as a Yes.
    box.setEscapeButton(buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::No);
    return box.exec();
}

} // namespace

void CEngineRequestQueue::AddRequest(std::unique_ptr<CAsyncRequest> pRequest, CMorovantaApi* pApi, bool bAutoAnswer)
{
    if (!pRequest || !pApi)
        return; // a record without an engine is freed here
    PendingRequest entry{std::move(pRequest), pApi, bAutoAnswer, {}, 0, {}};
    CServerInfo server;
    // Noted now, since the engine may be gone by the time the dialog opens. If it cannot name its
    // server, m_Host stays empty, which turns off the run's memory for this question.
    if (CMorovantaApi::IsValid(pApi) && pApi->GetCurrentServer(server) == REPLY_OK) {
        entry.m_Host = server.m_Host;
        entry.m_nPort = server.m_nPort;
        entry.m_User = server.m_User;
    }
    // Comes before the queue, so a covered question is answered at once even while a dialog is
    // open, ahead of older ones still waiting.
    if (TryAutoAnswer(entry))
        return;
    QueueState& state = State();
    state.pending.push_back(std::move(entry));
    if (state.processing)
        return; // the loop further up the stack reaches it
    state.processing = true;
    while (!state.pending.empty()) {
        // Moved out of the deque first: while the dialog is open, AddRequest and DropRequestsOf
        // change the deque, and the record on show must not be freed by them.
        PendingRequest current = std::move(state.pending.front());
        state.pending.pop_front();
        // Lets DropRequestsOf null this entry's engine during the dialog. It points into a local
        // variable, so it has to be cleared before `current` goes out of scope.
        state.asking = &current.m_pApi;
        Ask(current);
        state.asking = nullptr;
        Sweep();
    }
    state.processing = false;
}

bool CEngineRequestQueue::SendReply(int nAnswer, CMorovantaApi* pApi, std::unique_ptr<CAsyncRequest> pRequest)
{
    // Checked at the last moment because the engine may have been destroyed during the dialog;
    // pApi is null if DropRequestsOf was told of it. The record is then freed with the parameter.
    if (!pRequest || !pApi || !CMorovantaApi::IsValid(pApi))
        return false;
    return pApi->AnswerAsyncRequest(nAnswer, std::move(pRequest)) == REPLY_OK;
}

void CEngineRequestQueue::DropRequestsOf(const CMorovantaApi* pApi)
{
    QueueState& state = State();
    std::erase_if(state.pending, [&](const PendingRequest& entry) { return entry.m_pApi == pApi; });
    // The dialog itself stays open. What the user decides there can still be remembered, but
    // SendReply finds a null engine and sends nothing.
    if (state.asking != nullptr && *state.asking == pApi)
        *state.asking = nullptr;
}

std::size_t CEngineRequestQueue::PendingCount() { return State().pending.size(); }

bool CEngineRequestQueue::IsProcessing() { return State().processing; }

// Also clears the prompt answers and the note of which engines received them. Waiting questions
// and an open dialog are left alone.
void CEngineRequestQueue::ForgetRunDecisionsForTesting()
{
    State().acceptedCertificates.clear();
    State().acceptedHostKeys.clear();
    State().promptAnswers.clear();
    State().promptAnswered.clear();
}

// True means the record has been given to SendReply and the entry is spent, so the caller must
// discard it, even if the engine did not take the answer. False leaves the record in place for
// Ask. Types without a case here, such as the GSS questions, go to a dialog.
bool CEngineRequestQueue::TryAutoAnswer(PendingRequest& entry)
{
    CAsyncRequest& request = *entry.m_pRequest;
    switch (request.m_nRequestType) {
    case ASYNCREQ_FILE_EXISTS: {
        auto* fileExists = dynamic_cast<CFileExistsRequest*>(&request);
        if (fileExists == nullptr)
            return false;
        const std::optional<int> action = CTargetExistsDlg::ProcessRequest(*fileExists, true);
        if (!action)
            return false;
        SendReply(*action, entry.m_pApi, std::move(entry.m_pRequest));
        return true;
    }
    case ASYNCREQ_CERTIFICATE: {
        const CCertificateInfo* certificate = CertificateOf(request);
        if (certificate == nullptr)
            return false;
        // The trusted-certificate file is consulted for both kinds of engine, the run's own memory
        // only when m_bAutoAnswer is set.
        if (!IsRememberedCertificate(entry, *certificate) &&
            !CTrustedCertStore::IsTrusted(entry.m_Host, entry.m_nPort, certificate->m_Sha256))
            return false;
        SendReply(1, entry.m_pApi, std::move(entry.m_pRequest));
        return true;
    }
    case ASYNCREQ_HOSTKEY_UNKNOWN: {
        // A changed key is never answered from memory.
        const std::optional<std::string> key = HostKeyOf(request);
        if (!key || !IsRememberedHostKey(entry, *key))
            return false;
        // 0 is what AskHostKey sends for 'No': connect, but leave the key out of the cache.
        SendReply(0, entry.m_pApi, std::move(entry.m_pRequest));
        return true;
    }
    case ASYNCREQ_PROMPT: {
        auto* prompt = dynamic_cast<CPromptRequest*>(&request);
        if (prompt == nullptr || !entry.m_bAutoAnswer || entry.m_Host.empty())
            return false;
        const PromptKey key = PromptKeyOf(entry, *prompt);
        const auto answer = State().promptAnswers.find(key);
        // The insert fails when this engine already had an answer to the prompt. Say engine A was
        // answered by dialog: B asks the same and gets A's text, but if B asks again the pair is
        // already there and B gets a dialog. The lookup goes first, so an engine is not marked
        // when there is nothing to give it.
        if (answer == State().promptAnswers.end() || !State().promptAnswered.insert({entry.m_pApi, key}).second)
            return false;
        prompt->SetText(answer->second);
        SendReply(1, entry.m_pApi, std::move(entry.m_pRequest));
        return true;
    }
    default:
        return false;
    }
}

void CEngineRequestQueue::Sweep()
{
    // If three transfer engines meet the same new certificate, the first gets the dialog and, once
    // it is accepted, the two waiting ones are answered here.
    std::erase_if(State().pending, [](PendingRequest& entry) { return TryAutoAnswer(entry); });
}

// Blocks until the dialog is closed. A record that no branch sends is freed with the caller's
// entry, and the engine is not told.
void CEngineRequestQueue::Ask(PendingRequest& entry)
{
    CAsyncRequest& request = *entry.m_pRequest;
    switch (request.m_nRequestType) {
    case ASYNCREQ_FILE_EXISTS:
        if (auto* fileExists = dynamic_cast<CFileExistsRequest*>(&request)) {
            CloseOpenMenus();
            const std::optional<int> action = CTargetExistsDlg::ProcessRequest(*fileExists, false, DialogParent());
            SendReply(action.value_or(FILEEXISTS_SKIP), entry.m_pApi, std::move(entry.m_pRequest));
        }
        break;
    case ASYNCREQ_CERTIFICATE:
        AskCertificate(entry);
        break;
    case ASYNCREQ_GSS_FAILED: {
        // No is the default and the Esc choice, so sending data in the clear takes a deliberate
        // Yes.
        const int button =
            AskYesNoCancel(QString::fromLatin1(kGssFailedText), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        SendReply(button == QMessageBox::Yes ? 1 : 0, entry.m_pApi, std::move(entry.m_pRequest));
        break;
    }
    case ASYNCREQ_HOSTKEY_UNKNOWN:
    case ASYNCREQ_HOSTKEY_CHANGED:
        AskHostKey(entry);
        break;
    case ASYNCREQ_GSS_PASSWORD:
    case ASYNCREQ_GSS_USER:
    case ASYNCREQ_PROMPT:
        AskText(entry);
        break;
    default:
        break; // not a question of ours: dropped unanswered
    }
}

// Sends 0 for a refusal, 1 for acceptance and 2 when the user also chose to trust the certificate
// always. Both kinds of acceptance are remembered for the run.
void CEngineRequestQueue::AskCertificate(PendingRequest& entry)
{
    const CCertificateInfo* certificate = CertificateOf(*entry.m_pRequest);
    if (certificate == nullptr)
        return; // nothing to show, and the engine could not take an answer
    CloseOpenMenus();
    CCertificateDlg dialog(DialogParent());
    dialog.m_CertInfo = *certificate;
    dialog.m_Host = entry.m_Host;
    dialog.m_nPort = entry.m_nPort;
    if (dialog.DoModal() != QDialog::Accepted) {
        SendReply(0, entry.m_pApi, std::move(entry.m_pRequest));
        return;
    }
    // Has to precede SendReply, because `certificate` points into the record that is moved away
    // there.
    if (!entry.m_Host.empty())
        State().acceptedCertificates.insert({entry.m_Host, entry.m_nPort, certificate->m_Sha256});
    SendReply(dialog.m_bAlwaysTrust ? 2 : 1, entry.m_pApi, std::move(entry.m_pRequest));
}

void CEngineRequestQueue::AskHostKey(PendingRequest& entry)
{
    const std::optional<std::string> key = HostKeyOf(*entry.m_pRequest);
    if (!key)
        return;
    const bool changed = entry.m_pRequest->m_nRequestType == ASYNCREQ_HOSTKEY_CHANGED;
    const QString text = QString::fromLatin1(changed ? kChangedHostKeyText : kUnknownHostKeyText)
                             .replace(QStringLiteral("%s"), QString::fromStdString(*key));
    // Abandoning the connection is the safe answer to a changed key.
    const int button = AskYesNoCancel(text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                      changed ? QMessageBox::Cancel : QMessageBox::Yes);
    // Stands for Cancel and Esc, which abandon the connection; 'Yes' turns it into 1 and 'No' into
    // 0.
    int answer = -1;
    if (button == QMessageBox::Yes) {
        answer = 1;
    } else if (button == QMessageBox::No) {
        answer = 0;
        if (!changed && !entry.m_Host.empty())
            State().acceptedHostKeys.insert({entry.m_Host, entry.m_nPort, *key});
    }
    SendReply(answer, entry.m_pApi, std::move(entry.m_pRequest));
}

void CEngineRequestQueue::AskText(PendingRequest& entry)
{
    CAsyncRequest& request = *entry.m_pRequest;
    auto* password = dynamic_cast<CGssPasswordRequest*>(&request);
    auto* user = dynamic_cast<CGssUserRequest*>(&request);
    auto* prompt = dynamic_cast<CPromptRequest*>(&request);
    std::unique_ptr<CInputDlg> dialog;
    if (password != nullptr)
        dialog = std::make_unique<CInputDlg>(kPasswordCaption, kPasswordPrompt, '*', DialogParent());
    else if (user != nullptr)
        dialog = std::make_unique<CInputDlg>(kUserCaption, kUserPrompt, '*', DialogParent());
    else if (prompt != nullptr)
        // The server's prompt names neither itself nor the user: the dialog does, since
        // several connections may ask.
        dialog = std::make_unique<CInputDlg>(
            kPromptCaption,
            (entry.m_Host.empty() ? QString()
                                  : QStringLiteral("%1@%2:%3\n")
                                        .arg(QString::fromStdString(entry.m_User), QString::fromStdString(entry.m_Host))
                                        .arg(entry.m_nPort)) +
                QString::fromStdString(prompt->GetText()),
            '*', DialogParent());
    else
        return; // the record does not match its type: dropped unanswered
    CloseOpenMenus();
    // Cancelling stores nothing, so other engines waiting with the same prompt still get a dialog
    // of their own.
    if (dialog->DoModal() != QDialog::Accepted) {
        SendReply(0, entry.m_pApi, std::move(entry.m_pRequest));
        return;
    }
    const std::string text = dialog->m_String.toStdString();
    if (password != nullptr)
        password->m_Password = text;
    else if (user != nullptr)
        user->m_User = text;
    else {
        if (!entry.m_Host.empty()) { // the prompt's text is the key, before the answer replaces it
            const PromptKey key = PromptKeyOf(entry, *prompt);
            State().promptAnswers[key] = text;
            State().promptAnswered.insert({entry.m_pApi, key});
        }
        prompt->SetText(text);
    }
    SendReply(1, entry.m_pApi, std::move(entry.m_pRequest));
}
