#pragma once

// Certificates made on the spot for the TLS tests: a test CA, server certificates it
// signs (for the loopback addresses, another host, or already expired), and self-signed
// ones, written as PEM files for the servers and for the client's CA file.
#include "sockets/SslHandles.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace testcerts {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct Issued {
    KeyPtr key;
    X509Ptr certificate;
};

struct Request {
    std::vector<std::pair<std::string, std::string>> subject = {}; // e.g. {"CN", "localhost"}
    std::string subjectAltName = {};                               // e.g. "DNS:localhost,IP:127.0.0.1"; empty: none
    long validFromSeconds = -3600;                                 // relative to now
    long validUntilSeconds = 7 * 24 * 3600;
    bool authority = false; // a CA certificate
};

inline void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension != nullptr) {
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// A certificate for `request`, signed by `issuer` (none: self-signed).
inline Issued Issue(const Request& request, const Issued* issuer = nullptr)
{
    static long serial = 1000;
    Issued made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.certificate.reset(X509_new());
    X509* certificate = made.certificate.get();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), request.validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), request.validUntilSeconds);
    X509_NAME* name = X509_get_subject_name(certificate);
    for (const auto& [field, value] : request.subject) {
        // Stored as given, without the length limits of the name tables, so tests can
        // make over-long parts.
        X509_NAME_add_entry_by_txt(name, field.c_str(), V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    X509* signer = issuer != nullptr ? issuer->certificate.get() : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    X509_set_pubkey(certificate, made.key.get());
    AddExtension(certificate, signer, NID_basic_constraints, request.authority ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) {
        AddExtension(certificate, signer, NID_authority_key_identifier, "keyid");
    }
    if (request.authority) {
        AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (!request.subjectAltName.empty()) {
        AddExtension(certificate, signer, NID_subject_alt_name, request.subjectAltName);
    }
    X509_sign(certificate, issuer != nullptr ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

inline bool WritePem(const std::string& path, X509* certificate, EVP_PKEY* key = nullptr)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    bool ok = certificate == nullptr || PEM_write_X509(file, certificate) == 1;
    if (key != nullptr) {
        ok = ok && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    return std::fclose(file) == 0 && ok;
}

} // namespace testcerts
