// Feeds arbitrary certificates to the reader of the fields the user is shown: whole DER
// certificates when the input starts like one, and otherwise certificates built here
// whose name parts (any string type, any bytes) and validity times (any text, either time
// type) come from the input, which reaches every branch a DER parse seldom would. Beyond
// memory safety it checks that every text is well-formed UTF-8 within its limit, and that
// a date that was read lies in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "core/Utf8.h"
#include "sockets/CertificateReader.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct NameFree {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct TimeFree {
    void operator()(ASN1_TIME* time) const { ASN1_TIME_free(time); }
};

constexpr int kNids[] = {NID_organizationName,
                         NID_organizationalUnitName,
                         NID_commonName,
                         NID_pkcs9_emailAddress,
                         NID_countryName,
                         NID_stateOrProvinceName,
                         NID_localityName,
                         NID_serialNumber,
                         NID_title,
                         NID_domainComponent};
constexpr int kStringTypes[] = {V_ASN1_UTF8STRING, V_ASN1_PRINTABLESTRING, V_ASN1_IA5STRING,    V_ASN1_T61STRING,
                                V_ASN1_BMPSTRING,  V_ASN1_UNIVERSALSTRING, V_ASN1_OCTET_STRING, V_ASN1_BIT_STRING};

// Takes one field: a length byte and that many bytes (fewer at the end of the input).
std::string Take(const std::uint8_t*& data, std::size_t& size)
{
    if (size == 0)
        return {};
    std::size_t length = data[0];
    if (length == 255 && size >= 3)
        length = static_cast<std::size_t>(data[1]) << 8 | data[2], data += 2, size -= 2;
    ++data, --size;
    length = std::min(length, size);
    std::string field(reinterpret_cast<const char*>(data), length);
    data += length, size -= length;
    return field;
}

std::unique_ptr<ASN1_TIME, TimeFree> Time(const std::string& text, bool generalized)
{
    std::unique_ptr<ASN1_TIME, TimeFree> time(ASN1_TIME_new());
    ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
    time->type = generalized ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME;
    return time;
}

void CheckName(const CCertificateInfo::Name& name)
{
    for (const std::string* part : {&name.m_Organization, &name.m_Unit, &name.m_CommonName, &name.m_Mail,
                                    &name.m_Country, &name.m_StateOrProvince, &name.m_Locality}) {
        Check(part->size() <= CCertificateReader::kPartLimit);
        Check(IsValidUtf8(*part));
    }
    Check(name.m_Other.size() <= CCertificateReader::kOtherLimit);
    Check(IsValidUtf8(name.m_Other));
}

void CheckDate(const CCertificateInfo::Date& date)
{
    Check(date.m_Month >= 1 && date.m_Month <= 12 && date.m_Day >= 1 && date.m_Day <= 31);
    Check(date.m_Hour >= 0 && date.m_Hour <= 23 && date.m_Minute >= 0 && date.m_Minute <= 59);
    Check(date.m_Second >= 0 && date.m_Second <= 60);
}

void ReadAndCheck(X509* certificate)
{
    CCertificateInfo info;
    const bool complete = CCertificateReader::Read(certificate, info);
    CheckName(info.m_Subject);
    CheckName(info.m_Issuer);
    if (complete) {
        CheckDate(info.m_ValidFrom);
        CheckDate(info.m_ValidUntil);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == 0x30) {
        const unsigned char* der = data;
        std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &der, static_cast<long>(size)));
        if (certificate)
            ReadAndCheck(certificate.get());
        return 0;
    }

    const std::uint8_t flags = data[0];
    ++data, --size;
    std::unique_ptr<X509, X509Free> certificate(X509_new());
    const std::string from = Take(data, size);
    const std::string until = Take(data, size);
    X509_set1_notBefore(certificate.get(), Time(from, flags & 1).get());
    X509_set1_notAfter(certificate.get(), Time(until, flags & 2).get());
    std::unique_ptr<X509_NAME, NameFree> subject(X509_NAME_new());
    std::unique_ptr<X509_NAME, NameFree> issuer(X509_NAME_new());
    for (int part = 0; size >= 2 && part < 64; ++part) {
        const int nid = kNids[data[0] % std::size(kNids)];
        const int type = kStringTypes[(data[0] >> 4) % std::size(kStringTypes)];
        X509_NAME* name = (data[1] & 1) ? issuer.get() : subject.get();
        data += 2, size -= 2;
        const std::string value = Take(data, size);
        X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    }
    X509_set_subject_name(certificate.get(), subject.get());
    X509_set_issuer_name(certificate.get(), issuer.get());
    ReadAndCheck(certificate.get());

    CCertificateInfo::Date date;
    if (CCertificateReader::ReadTime(Time(from, flags & 4).get(), date))
        CheckDate(date);
    return 0;
}
