/*
 * Builds a Kerberos realm from files and command-line tools, then plans the KDC process that
 * serves it and an FTP peer that uses one of its service keys. For the realm, Prepare chooses the
 * user, and Configure writes the configuration before it creates the database, because the tools
 * find their settings through those files. The peer holds a reference to the realm and reads its
 * user, configuration and keytabs, so the realm must be set up first and outlive the peer.
 */
#include "KerberosRealm.h"

#include <unistd.h>

namespace testsupport {
namespace {

constexpr const char* kKdc = "/usr/sbin/krb5kdc";
constexpr const char* kDatabaseUtility = "/usr/sbin/kdb5_util";
constexpr const char* kAdmin = "/usr/sbin/kadmin.local";
constexpr const char* kKinit = "/usr/bin/kinit";
constexpr const char* kPython = "/usr/bin/python3";
const char* const kServices[] = {"ftp/localhost", "ftp/otherhost"};

// Turns the slash into an underscore, because the name would otherwise point into a subfolder:
// "ftp/localhost" becomes "ftp_localhost.keytab".
std::string KeytabName(const std::string& service)
{
    std::string name = service;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name + ".keytab";
}

} // namespace

KerberosRealm::KerberosRealm() : PeerServer("krb5kdc", Loopback::V4) {}

std::string KerberosRealm::Keytab(const std::string& service) const { return folder() + "/" + KeytabName(service); }

// KRB5_CONFIG serves clients and tools alike; KRB5_KDC_PROFILE leads the KDC and the admin tools
// to kdc.conf, and so to this realm's database instead of the system's.
std::vector<std::string> KerberosRealm::Environment() const
{
    return {"KRB5_CONFIG=" + ConfigFile(), "KRB5_KDC_PROFILE=" + folder() + "/kdc.conf"};
}

bool KerberosRealm::Prepare(std::string& why)
{
    for (const char* tool : {kKdc, kDatabaseUtility, kAdmin, kKinit}) {
        if (access(tool, X_OK) != 0) {
            why = std::string(tool) + " is not installed (run scripts/install-deps)";
            return false;
        }
    }
    user_ = "alice";
    password_ = RandomText(16);
    // The same path as in the logging section that Configure writes.
    AddLogFile(folder() + "/kdc.log");
    return true;
}

// kadmin.local opens the database directly, so this works before the KDC runs. The query is a
// single argument that kadmin.local splits at spaces itself, so names, passwords and paths put
// into it must not contain any.
bool KerberosRealm::AdminCommand(const std::string& query, std::string& why) const
{
    const CommandResult result = RunAndCapture({kAdmin, "-r", kRealm, "-q", query}, Environment());
    if (!result.ok()) {
        why = "kadmin.local " + query + ": " + result.output;
        return false;
    }
    return true;
}

bool KerberosRealm::CreateDatabase(std::string& why)
{
    // With -s the master key is stored in the stash file, from which the KDC and kadmin.local read
    // it without asking. That is why the random master password need not be kept.
    const CommandResult created =
        RunAndCapture({kDatabaseUtility, "-r", kRealm, "create", "-s", "-P", RandomText(20)}, Environment());
    if (!created.ok()) {
        why = "kdb5_util create: " + created.output;
        return false;
    }
    if (!AdminCommand("addprinc -pw " + password() + " " + user(), why))
        return false;
    // ktadd gives the principal a new random key and writes that same key to the keytab. Running
    // it again for a service would make tickets and keytabs from before stop matching.
    for (const char* service : kServices) {
        if (!AdminCommand(std::string("addprinc -randkey ") + service, why) ||
            !AdminCommand("ktadd -k " + Keytab(service) + " " + service, why))
            return false;
    }
    return true;
}

bool KerberosRealm::Configure(ProcessPlan& plan, std::string& why)
{
    const std::string port = std::to_string(this->port());
    const std::string address = host() + ":" + port;
    // The DNS and rdns settings keep host names as given, so that "localhost" leads to the
    // principal ftp/localhost without a lookup. The limit of 1 makes clients try TCP first, which
    // is where the KDC gets its port below.
    const std::string config = std::string("[libdefaults]\n"
                                           "  default_realm = ") +
                               kRealm +
                               "\n"
                               "  dns_lookup_kdc = false\n"
                               "  dns_lookup_realm = false\n"
                               "  dns_canonicalize_hostname = false\n"
                               "  rdns = false\n"
                               "  udp_preference_limit = 1\n"
                               "[realms]\n  " +
                               kRealm + " = {\n    kdc = " + address +
                               "\n  }\n"
                               "[domain_realm]\n  localhost = " +
                               kRealm + "\n  otherhost = " + kRealm + "\n";
    const std::string kdcConfig = "[kdcdefaults]\n  kdc_ports = \"\"\n  kdc_tcp_ports = " + port +
                                  "\n"
                                  "[realms]\n  " +
                                  std::string(kRealm) +
                                  " = {\n"
                                  "    database_name = " +
                                  folder() +
                                  "/principal\n"
                                  "    key_stash_file = " +
                                  folder() +
                                  "/stash\n"
                                  "    acl_file = " +
                                  folder() +
                                  "/kadm5.acl\n"
                                  "    kdc_listen = \"\"\n"
                                  "    kdc_tcp_listen = " +
                                  address +
                                  "\n"
                                  "  }\n"
                                  "[logging]\n  kdc = FILE:" +
                                  folder() + "/kdc.log\n";
    if (!WriteWholeFile(ConfigFile(), config) || !WriteWholeFile(folder() + "/kdc.conf", kdcConfig) ||
        !WriteWholeFile(folder() + "/kadm5.acl", "")) {
        why = "cannot write the realm's configuration";
        return false;
    }
    // Creating a database that already exists fails, so a repeated Configure rewrites the files,
    // perhaps with another port, but keeps the principals and keys. The flag is set only once
    // every step has succeeded.
    if (!created_) {
        if (!CreateDatabase(why))
            return false;
        created_ = true;
    }
    // -n keeps the KDC in the foreground, so the process started is the server itself and not a
    // parent that exits at once.
    plan.argv = {kKdc, "-n", "-r", kRealm};
    plan.environment = Environment();
    return true;
}

bool KerberosRealm::MakeTicket(const std::string& cache, std::string& why) const
{
    std::vector<std::string> environment = Environment();
    // kinit reads the password from its standard input, ended by the newline. The KDC must already
    // be running to answer it.
    const CommandResult result = RunAndCapture({kKinit, "-c", "FILE:" + cache, user()}, environment,
                                               std::chrono::seconds(20), password() + "\n");
    if (!result.ok()) {
        why = "kinit: " + result.output;
        return false;
    }
    return true;
}

GssFtpPeer::GssFtpPeer(const KerberosRealm& realm, std::string service, std::string mode)
    : PeerServer("gss-ftp-peer", Loopback::V4), realm_(realm), service_(std::move(service)), mode_(std::move(mode))
{}

bool GssFtpPeer::Prepare(std::string& why)
{
    // Importing the module is the test, so a missing interpreter and a missing module both end
    // here, with the output telling which.
    const CommandResult check = RunAndCapture({kPython, "-c", "import gssapi"});
    if (!check.ok()) {
        why = "python3-gssapi is not installed (run scripts/install-deps): " + check.output;
        return false;
    }
    user_ = realm_.user();
    return true;
}

bool GssFtpPeer::Configure(ProcessPlan& plan, std::string& why)
{
    (void)why;
    plan.argv = {kPython, std::string(MOROVANTA_SOURCE_DIR) + "/tests/support/gss_ftp_peer.py",
                 host(),  std::to_string(port()),
                 root(),  "--mode",
                 mode_};
    // The keytab decides which key the peer holds. With "ftp/otherhost" it cannot accept a ticket
    // made for ftp/localhost. The service has to be one of kServices, since no other keytabs are
    // written.
    plan.environment = {"KRB5_CONFIG=" + realm_.ConfigFile(), "KRB5_KTNAME=FILE:" + realm_.Keytab(service_)};
    return true;
}

} // namespace testsupport
