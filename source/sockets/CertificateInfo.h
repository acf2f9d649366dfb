#pragma once

#include <array>
#include <cstdint>
#include <string>

// The peer certificate of a TLS connection as the user is shown it: filled by the TLS
// layer, carried by the certificate question to the user interface as a plain copy.
// Texts are UTF-8; a name part holds at most 255 bytes, the further parts together at
// most 1,023 (cut at a character boundary).
class CCertificateInfo {
public:
    // The parts of a subject or issuer name.
    struct Name {
        std::string m_Organization;    // O
        std::string m_Unit;            // OU
        std::string m_CommonName;      // CN
        std::string m_Mail;            // e-mail address
        std::string m_Country;         // C
        std::string m_StateOrProvince; // ST
        std::string m_Locality;        // L
        std::string m_Other;           // further parts, each "short name=value;"
    };

    struct Date {
        int m_Year = 0;
        int m_Month = 0;
        int m_Day = 0;
        int m_Hour = 0;
        int m_Minute = 0;
        int m_Second = 0;
    };

    Name m_Subject;
    Name m_Issuer;
    Date m_ValidFrom;
    Date m_ValidUntil;
    std::array<std::uint8_t, 20> m_Hash{};   // SHA-1 fingerprint of the whole certificate
    std::array<std::uint8_t, 32> m_Sha256{}; // SHA-256 fingerprint: what trust is keyed on
    int m_nVerificationError = 0;            // first verification error, 0 = none
    int m_nVerificationDepth = 0;            // chain depth at which it occurred
    int m_nTicket = 0;                       // the layer's verification ticket; the answer quotes it
};
