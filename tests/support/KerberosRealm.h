#pragma once

#include "PeerServer.h"

#include <string>
#include <vector>

namespace testsupport {

// A throw-away Kerberos realm: Debian's krb5kdc on a loopback port, with its own database,
// configuration files and keytabs in the fixture's folder. It knows a user with a password,
// the FTP service principal "ftp/localhost" (and "ftp/otherhost", for a server with the
// wrong key) and writes a keytab for each service. Nothing outside the folder is used; the
// tests point the GSS library at the realm through KRB5_CONFIG and KRB5CCNAME.
class KerberosRealm : public PeerServer {
public:
    static constexpr const char* kRealm = "MOROVANTA.TEST";

    KerberosRealm();

    // The krb5.conf of the realm.
    std::string ConfigFile() const { return folder() + "/krb5.conf"; }
    // The keytab holding the key of service principal `service` ("ftp/localhost").
    std::string Keytab(const std::string& service) const;
    // Logs the user on (kinit with the password) into the credential cache `cache`;
    // false with `why` set.
    bool MakeTicket(const std::string& cache, std::string& why) const;
    // "KRB5_CONFIG=...", for processes that use the realm.
    std::vector<std::string> Environment() const;

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    bool CreateDatabase(std::string& why);
    bool AdminCommand(const std::string& query, std::string& why) const;

    bool created_ = false;
};

// The tests' RFC 2228 FTP server (tests/support/gss_ftp_peer.py, python3-gssapi), with the
// key of `service` from the realm. `mode` names one of its hostile behaviours, or "normal".
class GssFtpPeer : public PeerServer {
public:
    GssFtpPeer(const KerberosRealm& realm, std::string service = "ftp/localhost", std::string mode = "normal");

protected:
    bool Prepare(std::string& why) override;
    bool Configure(ProcessPlan& plan, std::string& why) override;

private:
    const KerberosRealm& realm_;
    std::string service_;
    std::string mode_;
};

} // namespace testsupport
