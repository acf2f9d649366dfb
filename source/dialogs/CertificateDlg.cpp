/*
 * Shows a certificate's issuer, subject, validity, fingerprints and verification result, and asks
 * whether to accept it. The constructor builds the widgets with blank fields; DoModal and
 * OpenModeless first fill them from the certificate, host and port members, so those must be set
 * before either call. Value labels are not kept as pointers: each carries a numeric controlId
 * property, and both filling and reading search the child labels for that number. On acceptance
 * the certificate is also stored as trusted for the host and port if the box is ticked.
 */
#include "dialogs/CertificateDlg.h"

#include "ResourceText.h"
#include "dialogs/TrustedCertStore.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The OpenSSL verification codes the dialog explains, with their strings.
struct VerificationText {
    // Compared with the verification error; the table is searched from the front, so entry order
    // is free, but a repeated code would use its first entry.
    int code;
    unsigned int stringId;
};
constexpr VerificationText kVerificationTexts[] = {
    {0, 3023},  {2, 3018},  {4, 3017},  {6, 3016},  {7, 3006},  {9, 3004},    {10, 3003},
    {13, 3010}, {14, 3009}, {18, 3008}, {19, 3015}, {20, 3019}, {21, 3020},   {24, 3011},
    {25, 3014}, {26, 3012}, {27, 3007}, {28, 3005}, {32, 3013}, {3002, 3002},
};
// Shown for a code that is neither in the table nor one of the two name mismatches.
constexpr unsigned int kUnknownVerificationError = 3021;
constexpr unsigned int kErrorDepth = 3022;
// The TLS layer checks the certificate's names against the host name or address connected to.
constexpr int kHostNameMismatch = 62;
constexpr int kAddressMismatch = 64;

// The two mismatch codes are tested before the table because their sentence is written here
// instead of coming from the string resources. Code 10 gives string 3003, 62 gives the fixed
// sentence, and 63 falls through to the unknown-error string.
QString TextOfVerification(int code)
{
    if (code == kHostNameMismatch || code == kAddressMismatch)
        return QStringLiteral("The certificate's name does not match the server's host name.");
    for (const VerificationText& entry : kVerificationTexts)
        if (entry.code == code)
            return resources::Text(entry.stringId);
    return resources::Text(kUnknownVerificationError);
}

// The ids of one name's fields; issuer and subject share the layout.
struct NameIds {
    const char* title;
    // The initializers below are positional, so this order decides which id belongs to which
    // field; swapping two members would compile and show values under the wrong captions.
    int organization, unit, commonName, mail, country, town, state, other;
};
constexpr NameIds kIssuerIds = {"Issuer", 1211, 1215, 1208, 1210, 1209, 1214, 1213, 1212};
// Each subject id is the matching issuer id plus 8, for example organization 1211 and 1219.
constexpr NameIds kSubjectIds = {"Subject", 1219, 1223, 1216, 1218, 1217, 1222, 1221, 1220};

QString FromUtf8(const std::string& text)
{
    // The explicit length converts the whole string, even past an embedded zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CCertificateDlg::CCertificateDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateDlg"));
    setWindowTitle(QStringLiteral("Accept certificate?"));
    Build();
}

// Places a caption in the given column and an empty value label in the next, so a second pair in
// the same row starts at column 2. Only the value label gets the controlId; a caption reads as id
// 0, which is why 0 must not be used for a field. The label is returned for further styling.
QLabel* CCertificateDlg::AddField(QGridLayout* grid, int row, int column, const QString& label, int controlId)
{
    grid->addWidget(new QLabel(label, this), row, column);
    auto* field = new QLabel(this);
    field->setProperty("controlId", controlId);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    field->setMinimumWidth(150);
    grid->addWidget(field, row, column + 1);
    return field;
}

void CCertificateDlg::Build()
{
    auto* column = new QVBoxLayout(this);
    m_pChanged = new QLabel(this);
    m_pChanged->setProperty("controlId", 1271);
    m_pChanged->setWordWrap(true);
    m_pChanged->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden explicitly so that showing the dialog does not reveal it; OnInit shows it when there
    // is a change to report.
    m_pChanged->hide();
    column->addWidget(m_pChanged);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setProperty("controlId", 1264);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* groups = new QVBoxLayout;
    top->addLayout(groups, 1);
    column->addLayout(top);

    for (const NameIds& ids : {kIssuerIds, kSubjectIds}) {
        auto* box = new QGroupBox(QString::fromLatin1(ids.title), this);
        // Installing the grid on the box makes the labels added to it children of the box, not of
        // the dialog. The lookups still find them because findChildren searches recursively.
        auto* grid = new QGridLayout(box);
        AddField(grid, 0, 0, QStringLiteral("Organization:"), ids.organization);
        AddField(grid, 0, 2, QStringLiteral("Unit"), ids.unit);
        AddField(grid, 1, 0, QStringLiteral("Common Name:"), ids.commonName);
        AddField(grid, 1, 2, QStringLiteral("E-Mail:"), ids.mail);
        AddField(grid, 2, 0, QStringLiteral("Country:"), ids.country);
        AddField(grid, 2, 2, QStringLiteral("Town:"), ids.town);
        AddField(grid, 3, 0, QStringLiteral("State / Province:"), ids.state);
        AddField(grid, 4, 0, QStringLiteral("Other:"), ids.other);
        groups->addWidget(box);
    }
    auto* valid = new QGroupBox(QStringLiteral("Valid"), this);
    auto* validGrid = new QGridLayout(valid);
    AddField(validGrid, 0, 0, QStringLiteral("From:"), 1225);
    AddField(validGrid, 0, 2, QStringLiteral("Until:"), 1226);
    groups->addWidget(valid);

    auto* facts = new QGridLayout;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    AddField(facts, 0, 0, QStringLiteral("Fingerprint (SHA1):"), 1269)->setFont(fixed);
    AddField(facts, 1, 0, QStringLiteral("Fingerprint (SHA-256):"), 1270)->setFont(fixed);
    QLabel* summary = AddField(facts, 2, 0, QStringLiteral("Summary:"), 1224);
    summary->setWordWrap(true);
    // Reserves three lines, since the label is still empty while the layout is built.
    summary->setMinimumHeight(summary->fontMetrics().lineSpacing() * 3);
    facts->setColumnStretch(1, 1);
    groups->addLayout(facts);

    column->addWidget(new QLabel(QStringLiteral("Do you want to trust this certificate?"), this));
    m_pAlwaysTrust = new QCheckBox(QStringLiteral("Always trust this certificate"), this);
    m_pAlwaysTrust->setProperty("controlId", 1207);
    column->addWidget(m_pAlwaysTrust);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_pAccept = new QPushButton(QStringLiteral("Accept"), this);
    m_pAccept->setProperty("controlId", 1);
    m_pReject = new QPushButton(QStringLiteral("Reject"), this);
    m_pReject->setProperty("controlId", 2);
    buttons->addWidget(m_pAccept);
    buttons->addWidget(m_pReject);
    column->addLayout(buttons);
    connect(m_pAccept, &QPushButton::clicked, this, &CCertificateDlg::accept);
    connect(m_pReject, &QPushButton::clicked, this, &CCertificateDlg::reject);
}

// Looks at labels only, so the ids of the checkbox and buttons yield an empty string, as does an
// unknown id.
QString CCertificateDlg::FieldText(int controlId) const
{
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->property("controlId").toInt() == controlId)
            return label->text();
    return {};
}

QString CCertificateDlg::FormatValidity(const CCertificateInfo::Date& date)
{
    const QDate day(date.m_Year, date.m_Month, date.m_Day);
    const QTime time(date.m_Hour, date.m_Minute, date.m_Second);
    // An unfilled date such as month 0 fails here and gives the fixed text instead of a misleading
    // date.
    if (!day.isValid() || !time.isValid())
        return QStringLiteral("Invalid date/time");
    // The fields are taken as UTC and not converted to local time, which the GMT suffix relies on.
    const QDateTime moment(day, time, Qt::UTC);
    return QLocale::system().toString(moment, QLocale::ShortFormat) + QStringLiteral(" GMT");
}

QString CCertificateDlg::FormatSummary(int verificationError, int depth)
{
    QString text = TextOfVerification(verificationError) + QLatin1Char('\n');
    // The resource string holds a C-style %d, which QString::arg does not handle, so it is
    // replaced by hand. Depth counts from 0 but is shown from 1: depth 2 appears as 3. Without an
    // error the text ends after the line break.
    if (verificationError != 0)
        text += resources::Text(kErrorDepth).replace(QStringLiteral("%d"), QString::number(depth + 1));
    return text;
}

void CCertificateDlg::OnInit()
{
    // Takes UTF-8, so the QString values below make a round trip through toStdString without loss.
    const auto set = [this](int id, const std::string& text) {
        for (QLabel* label : findChildren<QLabel*>())
            if (label->property("controlId").toInt() == id)
                label->setText(FromUtf8(text));
    };
    const auto setName = [&](const NameIds& ids, const CCertificateInfo::Name& name) {
        set(ids.organization, name.m_Organization);
        set(ids.unit, name.m_Unit);
        set(ids.commonName, name.m_CommonName);
        set(ids.mail, name.m_Mail);
        set(ids.country, name.m_Country);
        set(ids.town, name.m_Locality);
        set(ids.state, name.m_StateOrProvince);
        set(ids.other, name.m_Other);
    };
    setName(kIssuerIds, m_CertInfo.m_Issuer);
    setName(kSubjectIds, m_CertInfo.m_Subject);
    set(1225, FormatValidity(m_CertInfo.m_ValidFrom).toStdString());
    set(1226, FormatValidity(m_CertInfo.m_ValidUntil).toStdString());
    set(1269, FormatFingerprint(m_CertInfo.m_Hash).toStdString());
    // Two rows of 16 bytes keep the dialog narrow.
    set(1270, FormatFingerprint(m_CertInfo.m_Sha256).insert(48, QLatin1Char('\n')).toStdString());
    set(1224, FormatSummary(m_CertInfo.m_nVerificationError, m_CertInfo.m_nVerificationDepth).toStdString());

    // A server whose trusted certificate was replaced: say so, with what was trusted before.
    std::vector<CTrustedCertStore::Fingerprint> before = CTrustedCertStore::TrustedFor(m_Host, m_nPort);
    // Drops the presented certificate, leaving only other fingerprints. If A was trusted and A is
    // presented, nothing remains and no warning appears; if B is presented, A remains and is shown
    // as the earlier one.
    std::erase(before, m_CertInfo.m_Sha256);
    if (!before.empty()) {
        m_pChanged->setText(
            QStringLiteral("The server's certificate has changed since you trusted it for %1:%2. It may have been "
                           "renewed, or someone may be between you and the server.\nTrusted before (SHA-256): %3")
                .arg(FromUtf8(m_Host))
                .arg(m_nPort)
                .arg(FormatFingerprint(before.back()).trimmed()));
        m_pChanged->show();
        setWindowTitle(QStringLiteral("Certificate changed"));
    }
    // Trust for good needs a server to bind it to.
    m_pAlwaysTrust->setChecked(m_bAlwaysTrust && !m_Host.empty());
    // With an empty host the box is cleared and disabled, so accept() reads it as unticked and
    // does not call the store.
    m_pAlwaysTrust->setEnabled(!m_Host.empty());
    // A certificate that failed verification is not accepted by a stray Enter.
    QPushButton* preferred = m_CertInfo.m_nVerificationError == 0 ? m_pAccept : m_pReject;
    QPushButton* other = preferred == m_pAccept ? m_pReject : m_pAccept;
    other->setDefault(false);
    // Push buttons in a dialog are auto-default, so one that gains focus would take over Enter.
    // Turning this off keeps Enter on the preferred button even after tabbing to the other.
    other->setAutoDefault(false);
    preferred->setAutoDefault(true);
    preferred->setDefault(true);
    preferred->setFocus();
}

int CCertificateDlg::DoModal()
{
    // Must precede exec(), which blocks until the dialog closes and returns its result.
    OnInit();
    return exec();
}

void CCertificateDlg::OpenModeless()
{
    OnInit();
    // Returns at once, so the outcome has to be taken from the dialog's signals or its later
    // state.
    show();
}

void CCertificateDlg::accept()
{
    // Writes the choice back to the member, where the caller can read it after the dialog closes.
    m_bAlwaysTrust = m_pAlwaysTrust->isChecked();
    if (m_bAlwaysTrust) {
        std::string why;
        if (!CTrustedCertStore::Trust(m_Host, m_nPort, m_CertInfo.m_Sha256, why)) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Morovanta"),
                            QStringLiteral("The certificate could not be stored as trusted (%1). "
                                           "It is accepted for this connection only.")
                                .arg(QString::fromStdString(why)),
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("MessageBox"));
            box.exec();
            // A failed store does not cancel acceptance: the flag is cleared so the caller does
            // not see lasting trust, and the dialog still closes as accepted.
            m_bAlwaysTrust = false;
        }
    }
    QDialog::accept();
}
