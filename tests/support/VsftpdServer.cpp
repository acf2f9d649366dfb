/*
 * Runs vsftpd as a test peer. Prepare requires root and the test account, takes over that
 * account's login, and makes the empty helper folder and, if TLS is wanted, a certificate.
 * Configure then writes a vsftpd.conf that names those paths, so it needs Prepare to have run.
 */
#include "VsftpdServer.h"

#include "PeerAccount.h"

#include <sys/stat.h>

namespace testsupport {

VsftpdServer::VsftpdServer(Options options) : PeerServer("vsftpd", options.family), options_(std::move(options)) {}

bool VsftpdServer::Prepare(std::string& why)
{
    if (!RequireRootAndAccount(why)) {
        return false;
    }
    user_ = TestAccount().name;
    password_ = TestAccount().password;
    // The folder vsftpd locks its unprivileged helper into: empty and not writable.
    mkdir((folder() + "/empty").c_str(), 0555);
    AddLogFile(folder() + "/vsftpd.log");
    return options_.tls == Tls::None || MakeCertificate(why);
}

bool VsftpdServer::Configure(ProcessPlan& plan, std::string& why)
{
    const auto yesNo = [](bool value) { return value ? "YES" : "NO"; };
    std::string config;
    // vsftpd does not accept listen and listen_ipv6 both set to YES, so the family picks one.
    if (options_.family == Loopback::V6) {
        config += "listen=NO\nlisten_ipv6=YES\nlisten_address6=" + host() + "\n";
    } else {
        config += "listen=YES\nlisten_address=" + host() + "\n";
    }
    config += "listen_port=" + std::to_string(port()) + "\n";
    // background=NO keeps the started process as the server itself. Without allow_writeable_chroot
    // vsftpd would refuse a login whose root() is writable by the user. The PAM service is the one
    // SshdServer reaches through the name of its link.
    config += "background=NO\n"
              "anonymous_enable=NO\n"
              "local_enable=YES\n"
              "write_enable=YES\n"
              "local_umask=022\n"
              "local_root=" +
              root() +
              "\n"
              "chroot_local_user=YES\n"
              "allow_writeable_chroot=YES\n"
              "pam_service_name=morovanta-peer\n"
              "secure_chroot_dir=" +
              folder() +
              "/empty\n"
              "seccomp_sandbox=NO\n"
              "connect_from_port_20=NO\n"
              "delay_failed_login=0\n"
              "xferlog_enable=YES\n"
              "xferlog_std_format=NO\n"
              "log_ftp_protocol=YES\n"
              "vsftpd_log_file=" +
              folder() +
              "/vsftpd.log\n"
              "nopriv_user=nobody\n";
    config += std::string("pasv_enable=") + yesNo(options_.passive) + "\n";
    config += std::string("port_enable=") + yesNo(options_.active) + "\n";
    if (options_.utf8Filesystem) {
        config += "utf8_filesystem=YES\n";
    }
    if (options_.tls != Tls::None) {
        // With both force settings, a client that does not switch to TLS can neither log in nor
        // transfer data.
        config += "ssl_enable=YES\n"
                  "rsa_cert_file=" +
                  certificateFile() +
                  "\n"
                  "rsa_private_key_file=" +
                  keyFile() +
                  "\n"
                  "force_local_logins_ssl=YES\n"
                  "force_local_data_ssl=YES\n";
        // Implicit mode expects the handshake right after connecting, before any FTP command.
        if (options_.tls == Tls::Implicit) {
            config += "implicit_ssl=YES\n";
        }
        // vsftpd by default demands that data connections reuse the control connection's TLS
        // session, so only the NO case is written.
        if (!options_.requireSslReuse) {
            config += "require_ssl_reuse=NO\n";
        }
    }
    // The last value given for a setting counts in vsftpd, so these lines can override the ones
    // above.
    for (const std::string& line : options_.extraConfig) {
        config += line + "\n";
    }
    const std::string configFile = folder() + "/vsftpd.conf";
    // vsftpd refuses a configuration file that others may write.
    if (!WriteWholeFile(configFile, config, 0600)) {
        why = "cannot write " + configFile;
        return false;
    }
    plan.argv = {"/usr/sbin/vsftpd", configFile};
    return true;
}

} // namespace testsupport
