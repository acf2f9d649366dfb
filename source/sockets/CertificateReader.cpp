/*
 * Copies what is to be shown of an OpenSSL X509 certificate into a plain record, keeping no state
 * between calls. Read clears the record, then fills subject, issuer, start date, end date and the
 * two digests in that order, and stops at the first step that fails. Names go entry by entry
 * through EntryText, which yields UTF-8 without NUL bytes, then to the field FieldFor picks or
 * into the collected rest, cut to a byte limit either way.
 */
#include "sockets/CertificateReader.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string text, std::size_t limit)
{
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // text[end] is the first byte to be dropped; while it is a continuation byte (10xxxxxx), the
    // cut lies inside a character. With limit 255 and a two-byte character at 254 and 255, end
    // moves to 254 and the whole character goes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

std::string EntryText(const X509_NAME_ENTRY* entry)
{
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the buffer, so it is released with OPENSSL_free once copied. A negative
    // length means the conversion failed, and the entry then counts as empty text.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length < 0) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    // A NUL inside a name part would cut the text wherever it is shown as a C string.
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

std::string* FieldFor(int nid, CCertificateInfo::Name& name)
{
    switch (nid) {
    case NID_organizationName:
        return &name.m_Organization;
    case NID_organizationalUnitName:
        return &name.m_Unit;
    case NID_commonName:
        return &name.m_CommonName;
    case NID_pkcs9_emailAddress:
        return &name.m_Mail;
    case NID_countryName:
        return &name.m_Country;
    case NID_stateOrProvinceName:
        return &name.m_StateOrProvince;
    case NID_localityName:
        return &name.m_Locality;
    default:
        return nullptr;
    }
}

} // namespace

void CCertificateReader::ReadName(const X509_NAME* name, CCertificateInfo::Name& out)
{
    out = {};
    const int count = X509_NAME_entry_count(name);
    for (int index = 0; index < count; ++index) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const std::string value = EntryText(entry);
        if (std::string* field = FieldFor(nid, out)) {
            *field = CutUtf8(value, kPartLimit);
            continue;
        }
        // An unregistered type has no short name and is written by number: "0=value;", where a
        // known one gives "title=Dr;".
        const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        const std::string part =
            (shortName != nullptr ? std::string(shortName) : std::to_string(nid)) + "=" + value + ";";
        out.m_Other = CutUtf8(out.m_Other + part, kOtherLimit);
    }
}

bool CCertificateReader::ReadTime(const ASN1_TIME* time, CCertificateInfo::Date& date)
{
    std::tm calendar{};
    // Reads both UTCTime (years 1950 to 2049) and GeneralizedTime (any year, as used for
    // dates from 2050 on).
    if (time == nullptr || ASN1_TIME_to_tm(time, &calendar) != 1) {
        return false;
    }
    // std::tm counts years from 1900 and months from 0, so March 2031 arrives as 131 and 2.
    date.m_Year = calendar.tm_year + 1900;
    date.m_Month = calendar.tm_mon + 1;
    date.m_Day = calendar.tm_mday;
    date.m_Hour = calendar.tm_hour;
    date.m_Minute = calendar.tm_min;
    date.m_Second = calendar.tm_sec;
    return true;
}

bool CCertificateReader::Read(X509* certificate, CCertificateInfo& info)
{
    info = {};
    if (certificate == nullptr) {
        return false;
    }
    ReadName(X509_get_subject_name(certificate), info.m_Subject);
    ReadName(X509_get_issuer_name(certificate), info.m_Issuer);
    if (!ReadTime(X509_get0_notBefore(certificate), info.m_ValidFrom)) {
        return false;
    }
    if (!ReadTime(X509_get0_notAfter(certificate), info.m_ValidUntil)) {
        return false;
    }
    unsigned int length = 0;
    // The digest must fill the record's array exactly: 20 bytes for SHA-1, 32 for SHA-256.
    if (X509_digest(certificate, EVP_sha1(), info.m_Hash.data(), &length) != 1 || length != info.m_Hash.size()) {
        return false;
    }
    return X509_digest(certificate, EVP_sha256(), info.m_Sha256.data(), &length) == 1 && length == info.m_Sha256.size();
}
