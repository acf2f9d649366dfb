#pragma once

#include "sockets/CertificateInfo.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

// Turns a peer certificate into the record the user is shown: the name parts of subject
// and issuer, the validity dates and the SHA-1 fingerprint. The verification result and
// ticket are the TLS layer's to add.
class CCertificateReader {
public:
    // Longest text of a single name part and of the further parts, in bytes.
    static constexpr std::size_t kPartLimit = 255;
    static constexpr std::size_t kOtherLimit = 1023;

    // Fills `info` (cleared first) from `certificate`. False when a validity date cannot
    // be read; the fields read up to then stay filled.
    static bool Read(X509* certificate, CCertificateInfo& info);

    // The name parts of `name` into `out`: a later part of the same kind replaces an
    // earlier one; kinds without a field of their own are appended to m_Other.
    static void ReadName(const X509_NAME* name, CCertificateInfo::Name& out);

    // A UTCTime or GeneralizedTime into `date`; false (date untouched) when malformed.
    static bool ReadTime(const ASN1_TIME* time, CCertificateInfo::Date& date);
};
