#pragma once

// The steps of the FTP logon (m_Operation.OpState of the OPMODE_CONNECT operation).
// Negative values are phases; values 0 and above are positions in the firewall logon
// sequence (FtpLogonSequence.h). The numbers show in the debug log.
//
// After the logon sequence: SYST, FEAT, then CLNT (when announced) and OPTS UTF8 ON while
// UTF-8 is on and the server is not one of ours, then PBSZ 0 and PROT P on a TLS
// connection, then "Connected".
enum class LogonState : int {
    AwaitWelcome = -1,     // welcome, then the first logon command
    AwaitWelcomeGss = -2,  // welcome, then Kerberos authentication
    AwaitGssResult = -3,   // the Kerberos layer's result
    AwaitGssCwd = -4,      // reply to "CWD ." after Kerberos
    AskedGssFailed = -5,   // answer to ASYNCREQ_GSS_FAILED
    AskedGssPassword = -6, // answer to ASYNCREQ_GSS_PASSWORD
    AskedGssUser = -7,     // answer to ASYNCREQ_GSS_USER
    AwaitWelcomeAuth = -8, // welcome, then AUTH (explicit TLS)
    AwaitAuth = -9,        // reply to AUTH TLS / AUTH SSL
    AwaitHandshake = -10,  // end of the TLS handshake
    AwaitPbsz = -11,       // reply to PBSZ 0
    AwaitProt = -12,       // reply to PROT P
    AwaitFeat = -13,       // reply to FEAT
    AwaitSyst = -14,       // reply to SYST
    AwaitOptsUtf8 = -15,   // reply to OPTS UTF8 ON
    AwaitClnt = -16,       // reply to CLNT
    FirstSequenceStep = 0, // the first position of the logon sequence
};
