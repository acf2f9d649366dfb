#pragma once

#include "sockets/CertificateInfo.h"

#include <QDialog>
#include <QString>

#include <string>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;

// Shows a server certificate that could not be verified (issuer, subject, validity,
// fingerprints and why verification failed) and lets the user accept it once, accept it
// and trust it from then on for this server, or reject it. A certificate that failed
// verification opens with "Reject" as the default button. Accepting with "Always trust
// this certificate" stores it through CTrustedCertStore; a failed write is reported in a
// message box and the certificate stays accepted for this connection only.
class CCertificateDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCertificateDlg(QWidget* parent = nullptr);

    // Fills the controls from the members and shows the dialog modally: QDialog::Accepted
    // (Accept) or QDialog::Rejected (Reject or closed).
    int DoModal();
    // The same without waiting, for tests.
    void OpenModeless();

    // The validity text: the date and time in the user's locale followed by " GMT", or
    // "Invalid date/time".
    static QString FormatValidity(const CCertificateInfo::Date& date);
    // Two upper-case hex digits and a blank per byte.
    template <std::size_t N>
    static QString FormatFingerprint(const std::array<std::uint8_t, N>& bytes);
    // The verification result as shown under "Summary:".
    static QString FormatSummary(int verificationError, int depth);

    CCertificateInfo m_CertInfo;
    std::string m_Host; // the server it was shown for; no host: it cannot be trusted for good
    int m_nPort = 0;
    bool m_bAlwaysTrust = false;

    QPushButton* AcceptButton() const { return m_pAccept; }
    QPushButton* RejectButton() const { return m_pReject; }
    QCheckBox* AlwaysTrustBox() const { return m_pAlwaysTrust; }
    // The text of the field with the program id `controlId`.
    QString FieldText(int controlId) const;

public slots:
    void accept() override;

private:
    void Build();
    void OnInit();
    QLabel* AddField(QGridLayout* grid, int row, int column, const QString& label, int controlId);

    QLabel* m_pChanged = nullptr; // shown when another certificate was trusted for this server
    QPushButton* m_pAccept = nullptr;
    QPushButton* m_pReject = nullptr;
    QCheckBox* m_pAlwaysTrust = nullptr;
};

template <std::size_t N>
QString CCertificateDlg::FormatFingerprint(const std::array<std::uint8_t, N>& bytes)
{
    QString text;
    for (std::uint8_t byte : bytes)
        text += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}
