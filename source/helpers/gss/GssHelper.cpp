// The GSS helper library over MIT Kerberos GSS-API.
//
// One session per context cell: the client context, the server's name and where the logon
// exchange stands. The exchange: "AUTH GSSAPI" (334), "ADAT <token>" until the server
// answers 235 with the context complete, then, protected, "PBSZ" and "PROT P" (falling
// back to "PROT S" when the server refuses privacy). Commands go out as "ENC <base64>"
// when the context offers confidentiality, else as "MIC <base64>"; replies come as 631
// (integrity), 632 (confidentiality and integrity) or 633 (confidentiality) lines, and
// one that does not verify, or claims a protection its token does not have, is refused.
// Data blocks are sealed when the protection level is P and signed when it is S.

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/GssLibraryInterface.h"
#include "helpers/gss/Base64.h"

using namespace gsslib;
using gsshelper::DecodeBase64;
using gsshelper::EncodeBase64;

namespace {

constexpr const char* kBufferSize = "PBSZ 65536";

// Names the reply that ProcessReply waits for. Idle, Done and Failed wait for none, so a reply
// arriving then is answered with 0. EncryptMessage, EncryptData and DecryptData work only in Done.
enum class Stage { Idle, AwaitAuth, AwaitAdat, AwaitPbsz, AwaitProt, Done, Failed };

// Owns the GSS context and the imported server name from InitGSS until KillGSS. The layer pointer
// is only handed back to the callback, never followed here.
struct Session {
    Callback callback = nullptr;
    void* layer = nullptr;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
    Stage stage = Stage::Idle;
    bool confidential = false; // the context seals
    char protection = 'P';     // the level asked for, then in force

    // GSS-API objects are not freed by C++, so they are released here. Either may still be unset
    // when the session ends before the logon got that far.
    ~Session()
    {
        OM_uint32 minor = 0;
        if (context != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
        if (target != GSS_C_NO_NAME)
            gss_release_name(&minor, &target);
    }

    void Status(const std::string& text) const
    {
        if (callback)
            callback(layer, GSS_CALLBACK_STATUS, text.c_str(), nullptr);
    }
    // The last callback argument is null because the command goes out as it reads; SendProtected
    // passes the readable form there.
    void SendPlain(const std::string& command) const
    {
        if (callback)
            callback(layer, GSS_CALLBACK_SEND_COMMAND, command.c_str(), nullptr);
    }
};

// Holds a buffer that GSS-API allocated and gives it back to the library on every way out of the
// scope. Text() copies by length, so tokens with zero bytes survive.
struct Buffer {
    gss_buffer_desc value{0, nullptr};
    ~Buffer()
    {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &value);
    }
    std::string Text() const { return std::string(static_cast<const char*>(value.value), value.length); }
};

std::mutex g_Lock;
std::map<std::int32_t, std::unique_ptr<Session>> g_Sessions;
// Handles count up from 1, so the 0 that KillGSS leaves in a cell does not lead to a session.
std::int32_t g_NextHandle = 1;

// Looks up the session behind a cell, null for a null cell or an unknown handle. The map keeps
// ownership, so the pointer holds only until KillGSS removes the session.
Session* Find(const std::int32_t* cell)
{
    if (cell == nullptr)
        return nullptr;
    std::lock_guard guard(g_Lock);
    const auto found = g_Sessions.find(*cell);
    return found == g_Sessions.end() ? nullptr : found->second.get();
}

// One status code can stand for several messages. The library moves `context` on with each call
// and sets it back to 0 after the last one; the messages are joined with "; ".
std::string StatusText(OM_uint32 code, int type)
{
    std::string text;
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        Buffer message;
        if (GSS_ERROR(gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &message.value)))
            break;
        if (!text.empty())
            text += "; ";
        text += message.Text();
    } while (context != 0);
    return text;
}

// Reports the general GSS error and, in brackets, the mechanism's own detail. A minor code of 0
// carries no detail and is left out.
void ReportError(const Session& session, const std::string& what, OM_uint32 major, OM_uint32 minor)
{
    std::string text = what + ": " + StatusText(major, GSS_C_GSS_CODE);
    const std::string detail = StatusText(minor, GSS_C_MECH_CODE);
    if (minor != 0 && !detail.empty())
        text += " (" + detail + ")";
    session.Status(text);
}

// Reads the three digits a reply starts with, so "334 ok" gives 3 * 100 + 3 * 10 + 4 = 334.
// Anything shorter or not numeric gives 0, which matches no code the callers accept.
int ReplyCode(const char* reply)
{
    if (std::strlen(reply) < 3)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (reply[i] < '0' || reply[i] > '9')
            return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

// Wraps `plain`; false (reported) when the library refuses.
bool Wrap(Session& session, bool seal, const std::string& plain, std::string& token)
{
    // The C interface takes a non-const pointer even for input it only reads, hence the cast.
    gss_buffer_desc input{plain.size(), const_cast<char*>(plain.data())};
    Buffer output;
    int sealed = 0;
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_wrap(&minor, session.context, seal ? 1 : 0, GSS_C_QOP_DEFAULT, &input, &sealed, &output.value);
    // The library may succeed yet only sign when the mechanism cannot seal. When sealing was asked
    // for, that counts as a failure, so the text does not go out readable.
    if (GSS_ERROR(major) || (seal && !sealed)) {
        ReportError(session, "gss_wrap", major, minor);
        return false;
    }
    token = output.Text();
    return true;
}

// Unwraps `token`; false when it does not verify or its sealing is not the one demanded.
bool Unwrap(Session& session, bool mustBeSealed, const std::string& token, std::string& plain)
{
    gss_buffer_desc input{token.size(), const_cast<char*>(token.data())};
    Buffer output;
    int sealed = 0;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_unwrap(&minor, session.context, &input, &output.value, &sealed, nullptr);
    if (GSS_ERROR(major)) {
        ReportError(session, "gss_unwrap", major, minor);
        return false;
    }
    // A token that is only signed verifies as well, so the sealing has to be checked separately
    // from the result of gss_unwrap.
    if (mustBeSealed && !sealed) {
        session.Status("A protected reply claims privacy that its token does not have");
        return false;
    }
    plain = output.Text();
    return true;
}

// Sends a command protected, showing its plain form.
bool SendProtected(Session& session, const std::string& command)
{
    std::string token;
    // The line end belongs to the protected command and is wrapped with it; the outer ENC or MIC
    // line is handed over without one.
    if (!Wrap(session, session.confidential, command + "\r\n", token))
        return false;
    const std::string line = (session.confidential ? "ENC " : "MIC ") + EncodeBase64(token);
    if (session.callback)
        session.callback(session.layer, GSS_CALLBACK_SEND_COMMAND, line.c_str(), command.c_str());
    return true;
}

// One step of the context with the server's token (none at first); sends the next ADAT
// when there is a token to send. -1 more to come, 1 complete, 0 failed.
int StepContext(Session& session, const std::string* serverToken)
{
    gss_buffer_desc input{0, nullptr};
    if (serverToken) {
        input.length = serverToken->size();
        input.value = const_cast<char*>(serverToken->data());
    }
    Buffer output;
    OM_uint32 minor = 0;
    OM_uint32 flags = 0;
    // The first call creates session.context and later calls carry it on, so the same field must
    // be passed each time. The default credentials are used, and the target name must have been
    // imported by DoClientAuth.
    const OM_uint32 major =
        gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &session.context, session.target, GSS_C_NO_OID,
                             GSS_C_MUTUAL_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
                             serverToken ? &input : GSS_C_NO_BUFFER, nullptr, &output.value, &flags, nullptr);
    if (GSS_ERROR(major)) {
        ReportError(session, "gss_init_sec_context", major, minor);
        return 0;
    }
    // What counts is what the context grants, not what was requested. This flag later chooses
    // between ENC and MIC for commands.
    session.confidential = (flags & GSS_C_CONF_FLAG) != 0;
    // A token can be due even on the step that completes the context, because the server may still
    // need it; so this is sent before the result is looked at.
    if (output.value.length > 0)
        session.SendPlain("ADAT " + EncodeBase64(output.Text()));
    return (major & GSS_S_CONTINUE_NEEDED) ? -1 : 1;
}

// The token of "ADAT=<base64>" in a reply, or none.
bool AdatToken(const std::string& reply, std::string& token, bool& present)
{
    // A reply without "ADAT=" is no error: the result is true with `present` false. False means
    // only that the token could not be decoded. In "235 ADAT=QUJD" the marker is at 4 and the
    // token runs from 9 up to 13.
    const std::size_t at = reply.find("ADAT=");
    present = at != std::string::npos;
    if (!present)
        return true;
    std::size_t end = at + 5;
    while (end < reply.size() && reply[end] != '\r' && reply[end] != '\n' && reply[end] != ' ')
        ++end;
    const auto decoded = DecodeBase64(reply.substr(at + 5, end - at - 5));
    if (!decoded)
        return false;
    token = *decoded;
    return true;
}

// Reports the reason and ends the exchange for good. It returns 0, the failure value of
// ProcessReply, so that callers can return it directly.
int Fail(Session& session, const std::string& why)
{
    session.Status(why);
    session.stage = Stage::Failed;
    return 0;
}

// Handles the server's answer to an ADAT command: 335 asks for another round, 235 ends the
// exchange. Any token in the reply is fed to the context before the code is judged.
int OnAdatReply(Session& session, int code, const std::string& reply)
{
    if (code != 235 && code != 335)
        return Fail(session, "The server refused the security data");
    std::string token;
    bool present = false;
    if (!AdatToken(reply, token, present))
        return Fail(session, "The server's security data is not base64");
    // Without a token there is no step to take, and 1 stands for "nothing more to do from this
    // side". That suits a 235 whose context was completed by an earlier step, but makes a bare 335
    // fail below.
    int step = 1;
    if (present)
        step = StepContext(session, &token);
    if (step == 0)
        return Fail(session, "The Kerberos exchange failed");
    if (code == 335) {
        // With -1 the context still expects a server token, and StepContext has already sent the
        // answer it produced, so only waiting remains.
        if (step != -1)
            return Fail(session, "The server wants more security data than the exchange has");
        return -1;
    }
    int complete = 0;
    OM_uint32 minor = 0;
    // A 235 alone proves nothing, since `step` is also 1 when the reply had no token. The library
    // is therefore asked whether the context is really open before any command is protected with
    // it.
    if (step != 1 ||
        GSS_ERROR(gss_inquire_context(&minor, session.context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &complete)) ||
        !complete)
        return Fail(session, "The server ended the exchange before the context was complete");
    session.Status("GSSAPI authentication succeeded");
    // From here on commands go out protected. PBSZ has to come before PROT, as the FTP security
    // extensions require.
    session.stage = Stage::AwaitPbsz;
    return SendProtected(session, kBufferSize) ? -1 : Fail(session, "Could not protect PBSZ");
}

} // namespace

#define GSSHELPER_EXPORT extern "C" __attribute__((visibility("default")))

// Registers a new session and writes its handle into the caller's cell; the other exported
// functions find the session through that cell. The callback may be null, in which case nothing is
// reported or sent. Returns 1, or 0 for a null cell.
GSSHELPER_EXPORT int InitGSS(std::int32_t* cell, Callback callback, void* layer, int)
{
    if (cell == nullptr)
        return 0;
    auto session = std::make_unique<Session>();
    session->callback = callback;
    session->layer = layer;
    std::lock_guard guard(g_Lock);
    const std::int32_t handle = g_NextHandle++;
    g_Sessions[handle] = std::move(session);
    *cell = handle;
    return 1;
}

// Ends the session and zeroes the cell. A second call finds no session and does nothing.
GSSHELPER_EXPORT void KillGSS(std::int32_t* cell)
{
    if (cell == nullptr)
        return;
    // Declared outside the locked block so that the session, and with it the GSS context, is
    // destroyed after the lock is released.
    std::unique_ptr<Session> session;
    {
        std::lock_guard guard(g_Lock);
        const auto found = g_Sessions.find(*cell);
        if (found == g_Sessions.end())
            return;
        session = std::move(found->second);
        g_Sessions.erase(found);
    }
    *cell = 0;
}

// Starts the logon: imports the server's name and sends AUTH. The rest is driven by ProcessReply,
// which must be given each reply of the server.
GSSHELPER_EXPORT int DoClientAuth(std::int32_t* cell, const char* host, const void*, const void*, int, int)
{
    Session* session = Find(cell);
    if (session == nullptr || host == nullptr)
        return 0;
    // A host-based service name is written service@host, so the ticket asked for is that of the
    // "ftp" service on this host.
    const std::string service = std::string("ftp@") + host;
    gss_buffer_desc name{service.size(), const_cast<char*>(service.data())};
    OM_uint32 minor = 0;
    // A repeated call would otherwise leak the name imported before.
    if (session->target != GSS_C_NO_NAME)
        gss_release_name(&minor, &session->target);
    const OM_uint32 major = gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &session->target);
    if (GSS_ERROR(major)) {
        ReportError(*session, "gss_import_name", major, minor);
        return 0;
    }
    session->stage = Stage::AwaitAuth;
    session->SendPlain("AUTH GSSAPI");
    return kAuthContinues;
}

// Moves the logon on by one reply: -1 means another command went out and its reply is awaited,
// kAuthenticated that the logon is done, 0 that it failed or no reply was expected.
GSSHELPER_EXPORT int ProcessReply(std::int32_t* cell, const char* reply)
{
    Session* session = Find(cell);
    if (session == nullptr || reply == nullptr)
        return 0;
    const int code = ReplyCode(reply);
    switch (session->stage) {
    case Stage::AwaitAuth:
        if (code != 334)
            return Fail(*session, "The server does not take AUTH GSSAPI");
        session->stage = Stage::AwaitAdat;
        // Mutual authentication needs an answer from the server, so the first step must ask for
        // more. A context that is complete already is treated as a failure.
        return StepContext(*session, nullptr) == -1 ? -1 : Fail(*session, "The Kerberos exchange failed");
    case Stage::AwaitAdat:
        return OnAdatReply(*session, code, reply);
    case Stage::AwaitPbsz:
        if (code / 100 != 2)
            return Fail(*session, "The server refused PBSZ");
        session->stage = Stage::AwaitProt;
        session->protection = 'P';
        return SendProtected(*session, "PROT P") ? -1 : Fail(*session, "Could not protect PROT");
    case Stage::AwaitProt:
        if (code / 100 == 2) {
            session->stage = Stage::Done;
            return kAuthenticated;
        }
        // The level is lowered before PROT S is sent, so the refusal of that command no longer
        // enters this branch and ends the logon. When the server accepts, `protection` holds the
        // level in force for the data blocks.
        if (session->protection == 'P') {
            session->protection = 'S';
            return SendProtected(*session, "PROT S") ? -1 : Fail(*session, "Could not protect PROT");
        }
        return Fail(*session, "The server refused to protect the data connections");
    default:
        return 0;
    }
}

// Replaces a command in place with its protected line. The text is wrapped exactly as given, and
// the buffer must have room for LineCapacity(length) bytes. On failure the result is 0 and the
// text is unchanged.
GSSHELPER_EXPORT int EncryptMessage(std::int32_t* cell, char* text, char*)
{
    Session* session = Find(cell);
    if (session == nullptr || text == nullptr || session->stage != Stage::Done)
        return 0;
    const std::size_t length = std::strlen(text);
    std::string token;
    if (!Wrap(*session, session->confidential, std::string(text, length), token))
        return 0;
    const std::string line = (session->confidential ? "ENC " : "MIC ") + EncodeBase64(token);
    // The extra byte is the terminating zero, which is copied along.
    if (line.size() + 1 > LineCapacity(length))
        return 0;
    std::memcpy(text, line.c_str(), line.size() + 1);
    return 1;
}

// Replaces a protected reply in place with its plain text. It asks for a context rather than for
// Done, because the replies to PBSZ and PROT already come protected while the logon is still
// running.
GSSHELPER_EXPORT int DecryptMessage(std::int32_t* cell, char* line, char*)
{
    Session* session = Find(cell);
    if (session == nullptr || line == nullptr || session->context == GSS_C_NO_CONTEXT)
        return 0;
    const std::string text(line);
    const int code = ReplyCode(line);
    // Five characters are the least possible: three digits, a separator and some token text. The
    // separator '-' marks a line of a multi-line reply and is accepted like a space.
    if ((code != 631 && code != 632 && code != 633) || text.size() < 5 || (text[3] != ' ' && text[3] != '-'))
        return 0;
    const auto token = DecodeBase64(text.substr(4));
    std::string plain;
    // 631 promises integrity only, so an unsealed token will do; 632 and 633 promise
    // confidentiality and must be sealed.
    if (!token || !Unwrap(*session, code != 631, *token, plain))
        return 0;
    // The caller's buffer is known to hold only the old line and its zero, so the plain text may
    // be at most as long as that line.
    if (plain.size() > text.size())
        return 0; // never: a token is longer than its text
    std::memcpy(line, plain.data(), plain.size());
    line[plain.size()] = '\0';
    return 1;
}

// Protects one data block in place and returns its new size, prefix included, or 0 on failure. The
// buffer must have kProtectionOverhead bytes of room beyond `length`. A length of 0 is valid and
// still yields a token.
GSSHELPER_EXPORT int EncryptData(std::int32_t* cell, char* data, int length, char*)
{
    Session* session = Find(cell);
    if (session == nullptr || data == nullptr || length < 0 || length > kMaxDataChunk || session->stage != Stage::Done)
        return 0;
    std::string token;
    // The data is copied and wrapped first, so the block is overwritten only once the whole token
    // exists and fits.
    if (!Wrap(*session, session->protection == 'P', std::string(data, static_cast<std::size_t>(length)), token))
        return 0;
    if (token.size() + 4 > static_cast<std::size_t>(length) + kProtectionOverhead)
        return 0;
    // The token is preceded by its length in four bytes, highest first: 300 is 0x012C and becomes
    // 00 00 01 2C.
    const std::uint32_t size = static_cast<std::uint32_t>(token.size());
    data[0] = static_cast<char>(size >> 24);
    data[1] = static_cast<char>(size >> 16);
    data[2] = static_cast<char>(size >> 8);
    data[3] = static_cast<char>(size);
    std::memcpy(data + 4, token.data(), token.size());
    return static_cast<int>(token.size() + 4);
}

// Opens one data block in place and returns the plain length. The block must be the bare token,
// without the four length bytes that EncryptData puts in front. Failure is -1, since 0 is the
// valid length of an empty block.
GSSHELPER_EXPORT int DecryptData(std::int32_t* cell, char* block, int length, char*)
{
    Session* session = Find(cell);
    if (session == nullptr || block == nullptr || length <= 0 || session->stage != Stage::Done)
        return -1;
    std::string plain;
    // At level P a block that is only signed is refused; at level S the signature is enough.
    if (!Unwrap(*session, session->protection == 'P', std::string(block, static_cast<std::size_t>(length)), plain))
        return -1;
    if (plain.size() > static_cast<std::size_t>(length))
        return -1;
    std::memcpy(block, plain.data(), plain.size());
    return static_cast<int>(plain.size());
}

// Finds the user name for the logon, from the session's context if that can name its initiator,
// else from the default credentials. This also works before the logon has begun.
GSSHELPER_EXPORT int GetUserFromKrbTicket(std::int32_t* cell, char* user)
{
    Session* session = Find(cell);
    if (session == nullptr || user == nullptr)
        return 0;
    OM_uint32 minor = 0;
    gss_name_t name = GSS_C_NO_NAME;
    // Starting as a failure sends a session without a context straight to the credentials.
    OM_uint32 major = GSS_S_FAILURE;
    if (session->context != GSS_C_NO_CONTEXT)
        major =
            gss_inquire_context(&minor, session->context, &name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
        major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE, &credential,
                                 nullptr, nullptr);
        if (!GSS_ERROR(major)) {
            major = gss_inquire_cred(&minor, credential, &name, nullptr, nullptr, nullptr);
            // The name is a separate object and stays valid after the credential is released; it
            // is released once its text has been taken.
            gss_release_cred(&minor, &credential);
        }
    }
    if (GSS_ERROR(major))
        return 0;
    Buffer display;
    major = gss_display_name(&minor, name, &display.value, nullptr);
    gss_release_name(&minor, &name);
    if (GSS_ERROR(major))
        return 0;
    std::string principal = display.Text();
    // Only the first part of the principal is the user: "alice/admin@REALM" becomes "alice".
    // Without either separator the whole name is kept.
    principal = principal.substr(0, principal.find_first_of("/@"));
    // kUserCapacity includes the terminating zero. A name that is too long is refused rather than
    // cut, as a cut name could be another user's.
    if (principal.empty() || principal.size() + 1 > kUserCapacity)
        return 0;
    std::memcpy(user, principal.c_str(), principal.size() + 1);
    return 1;
}

// Takes no part in commands: the text is left as it is and the answer is 0 whatever is passed.
GSSHELPER_EXPORT int ProcessCommand(std::int32_t*, char*) { return 0; }
