/*
 * Tests the store of trusted certificates and the dialog that adds to it, from the records in the
 * trust file up to the texts and buttons a user sees. The store tests also handle the file
 * directly: they read it, cut a record short or put a folder in its place. The dialog tests fill
 * in a made-up certificate, open the dialog modeless so that the test keeps control, and read its
 * fields by control number. The trust file is the state they share, and a test counts on finding
 * none when it begins.
 */
#include "../mainwindow/DialogAnswerer.h"
#include "../mainwindow/GuiTestSupport.h"
#include "SettingsFixture.h"

#include "dialogs/CertificateDlg.h"
#include "dialogs/TrustedCertStore.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <filesystem>

#include "platform/Paths.h"

#include <sys/stat.h>

namespace {

// Consecutive bytes from the seed, wrapping after 255: seed 1 gives 01 02 03 and so on, seed 2
// gives 02 03 04. Two different seeds therefore differ in every byte.
CTrustedCertStore::Fingerprint FingerprintOf(std::uint8_t seed)
{
    CTrustedCertStore::Fingerprint fingerprint{};
    for (std::size_t i = 0; i < fingerprint.size(); ++i)
        fingerprint[i] = static_cast<std::uint8_t>(seed + i);
    return fingerprint;
}

class TrustedCertStoreTest : public testsupport::SettingsFixture {};

TEST_F(TrustedCertStoreTest, TrustHoldsOnlyForTheHostAndPortItWasGivenFor)
{
    const auto mine = FingerprintOf(1);
    std::string why;
    ASSERT_TRUE(CTrustedCertStore::Trust("ftp.example.test", 990, mine, why)) << why;
    ASSERT_TRUE(CTrustedCertStore::Trust("ftp.example.test", 990, mine, why)) << "a second trust adds nothing";

    EXPECT_TRUE(CTrustedCertStore::IsTrusted("ftp.example.test", 990, mine));
    EXPECT_FALSE(CTrustedCertStore::IsTrusted("ftp.example.test", 21, mine));
    EXPECT_FALSE(CTrustedCertStore::IsTrusted("other.example.test", 990, mine));
    EXPECT_FALSE(CTrustedCertStore::IsTrusted("ftp.example.test", 990, FingerprintOf(2)));

    const std::string content = ReadFile(CTrustedCertStore::FilePath());
    // A record ends with one line break, so a single one shows that the repeated trust was not
    // written again.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
    struct stat info {};
    ASSERT_EQ(::stat(CTrustedCertStore::FilePath().c_str(), &info), 0);
    // Only the owner may read or write the file; the mask drops the file type bits from the mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TrustedCertStoreTest, CutOffRecordsAndUnstorableHostsAreNotTrusted)
{
    std::string why;
    // Trusting b in an empty store and reading the file gives its raw record. The file is then
    // removed, so that a's record can be taken alone in the same way.
    ASSERT_TRUE(CTrustedCertStore::Trust("b.example.test", 21, FingerprintOf(2), why)) << why;
    const std::string second = ReadFile(CTrustedCertStore::FilePath());
    std::filesystem::remove(CTrustedCertStore::FilePath());
    ASSERT_TRUE(CTrustedCertStore::Trust("a.example.test", 21, FingerprintOf(1), why)) << why;
    // The second record, cut off before its line break.
    const std::string first = ReadFile(CTrustedCertStore::FilePath());
    // Dropping the last character removes just the line break. All of b's data is still there, yet
    // the record must not count, because an unfinished line may come from an interrupted write.
    WriteFile(CTrustedCertStore::FilePath(), first + second.substr(0, second.size() - 1));
    EXPECT_TRUE(CTrustedCertStore::IsTrusted("a.example.test", 21, FingerprintOf(1)));
    EXPECT_FALSE(CTrustedCertStore::IsTrusted("b.example.test", 21, FingerprintOf(2)));

    // A host that could smuggle a second record into the line is never written.
    EXPECT_FALSE(CTrustedCertStore::Trust("x.test\n" + second, 21, FingerprintOf(3), why));
    // An empty host is refused on writing and is not matched on reading either.
    EXPECT_FALSE(CTrustedCertStore::Trust("", 21, FingerprintOf(3), why));
    EXPECT_FALSE(CTrustedCertStore::IsTrusted("", 21, FingerprintOf(3)));
    // The file still ends in the cut-off record here. The new one must not be joined to that
    // fragment, or c would be unreadable; a must survive as well.
    ASSERT_TRUE(CTrustedCertStore::Trust("c.example.test", 21, FingerprintOf(3), why)) << why;
    EXPECT_TRUE(CTrustedCertStore::IsTrusted("a.example.test", 21, FingerprintOf(1)));
    EXPECT_TRUE(CTrustedCertStore::IsTrusted("c.example.test", 21, FingerprintOf(3)));
}

// A folder where the file should be: no write can replace it, not even as root.
void BlockTheTrustFile()
{
    // No trust has been stored yet, so the configuration folder may not exist, and mkdir does not
    // create parents.
    platform::EnsureFolder(platform::UserConfigFolder());
    ASSERT_EQ(::mkdir(CTrustedCertStore::FilePath().c_str(), 0700), 0);
}

TEST_F(TrustedCertStoreTest, FailedWriteIsReportedAndLeavesNoTemporaryFile)
{
    BlockTheTrustFile();
    std::string why;
    EXPECT_FALSE(CTrustedCertStore::Trust("a.example.test", 21, FingerprintOf(1), why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(CTrustedCertStore::IsTrusted("a.example.test", 21, FingerprintOf(1)));
    // Counts every name that starts with the trust file's name, so a leftover temporary file named
    // after it would make this 2.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(platform::UserConfigFolder()))
        entries += entry.path().filename().string().starts_with(CTrustedCertStore::kFileName) ? 1 : 0;
    EXPECT_EQ(entries, 1) << "only the blocking folder";
}

// --- The dialog ---------------------------------------------------------------------------

class CertificateDlgTest : public testsupport::SettingsFixture {
protected:
    static CCertificateInfo Certificate(int error, int depth)
    {
        CCertificateInfo info;
        info.m_Subject.m_CommonName = "ftp.example.test";
        info.m_Subject.m_Organization = "Example Ltd";
        info.m_Subject.m_Locality = "Springfield";
        info.m_Issuer.m_CommonName = "Example CA";
        info.m_Issuer.m_Other = "serialNumber=42;";
        info.m_ValidFrom = {2026, 1, 2, 3, 4, 5};
        // Month 13 does not exist; it makes the dialog show its text for an invalid date.
        info.m_ValidUntil = {2027, 13, 1, 0, 0, 0};
        // The first two bytes differ from the rest to check the order, the leading zero and the
        // capital letters of the hex output: 0A F0 11.
        info.m_Hash.fill(0x11);
        info.m_Hash[0] = 0x0A;
        info.m_Hash[1] = 0xF0;
        // This is the fingerprint the store keeps and compares, while m_Hash is the one shown in
        // field 1269. Tests that look the certificate up use seed 3 again.
        info.m_Sha256 = FingerprintOf(3);
        info.m_nVerificationError = error;
        info.m_nVerificationDepth = depth;
        return info;
    }
    // Host and port are set before opening, because the dialog needs them to look up an earlier
    // trust.
    void Open(CCertificateDlg& dialog, int error, int depth = 0)
    {
        dialog.m_CertInfo = Certificate(error, depth);
        dialog.m_Host = "ftp.example.test";
        dialog.m_nPort = 990;
        dialog.OpenModeless();
    }
};

TEST_F(CertificateDlgTest, ShowsTheCertificateAndWhyItFailed)
{
    CCertificateDlg dialog;
    Open(dialog, 20, 0);
    EXPECT_EQ(dialog.windowTitle(), "Accept certificate?");
    EXPECT_EQ(dialog.FieldText(1216), "ftp.example.test");
    EXPECT_EQ(dialog.FieldText(1219), "Example Ltd");
    EXPECT_EQ(dialog.FieldText(1222), "Springfield");
    EXPECT_EQ(dialog.FieldText(1208), "Example CA");
    EXPECT_EQ(dialog.FieldText(1212), "serialNumber=42;");
    EXPECT_TRUE(dialog.FieldText(1225).endsWith(" GMT"));
    EXPECT_EQ(dialog.FieldText(1226), "Invalid date/time");
    EXPECT_TRUE(dialog.FieldText(1269).startsWith("0A F0 11 "));
    // Each byte is followed by a space, the last one included, which is why later comparisons of
    // fingerprints trim the text.
    EXPECT_TRUE(dialog.FieldText(1269).endsWith(" "));
    // The depth is stored from 0 but told from 1, so depth 0 reads as "a depth of 1".
    EXPECT_EQ(dialog.FieldText(1224),
              "Unable to get local issuer certificate.\nThe error occurred at a depth of 1 in the certificate chain.");
    EXPECT_TRUE(guitest::SaveScreenshot(dialog, "dialogs-certificate-failed"));
}

TEST_F(CertificateDlgTest, AChangedCertificateIsNamedAsChangedWithTheOneTrustedBefore)
{
    std::string why;
    // Same port but another host: this trust must not make the first dialog speak of a change.
    ASSERT_TRUE(CTrustedCertStore::Trust("other.example.test", 990, FingerprintOf(7), why)) << why;
    {
        CCertificateDlg dialog; // never trusted for this server: a new certificate
        Open(dialog, 18);
        EXPECT_EQ(dialog.windowTitle(), "Accept certificate?");
        EXPECT_TRUE(dialog.FieldText(1271).isEmpty());
    }
    // Now this very server has a trusted fingerprint, seed 9, while the dialog's certificate
    // carries seed 3. That difference is what makes it a changed certificate.
    ASSERT_TRUE(CTrustedCertStore::Trust("ftp.example.test", 990, FingerprintOf(9), why)) << why;
    CCertificateDlg dialog;
    Open(dialog, 18);
    EXPECT_EQ(dialog.windowTitle(), "Certificate changed");
    const QString told = dialog.FieldText(1271);
    EXPECT_TRUE(told.startsWith("The server's certificate has changed since you trusted it for ftp.example.test:990."))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(CCertificateDlg::FormatFingerprint(FingerprintOf(9)).trimmed())) << told.toStdString();
    // The fingerprint trusted for the other host must not be named as this server's earlier one.
    EXPECT_FALSE(told.contains(CCertificateDlg::FormatFingerprint(FingerprintOf(7)).trimmed()));
    EXPECT_TRUE(guitest::SaveScreenshot(dialog, "dialogs-certificate-changed"));
}

TEST_F(CertificateDlgTest, RejectIsTheDefaultUnlessTheCertificateVerified)
{
    struct Case {
        int error;
        const char* summaryStart;
        bool acceptIsDefault;
    };
    // Only error 0 makes Accept the default. Two numbers share the host name text, and 99 stands
    // for a number without a text of its own.
    const Case cases[] = {
        {0, "The certificate seems to be valid.\n", true},
        {18, "Self signed certificate.\n", false},
        {10, "Certificate has expired.\n", false},
        {62, "The certificate's name does not match the server's host name.\n", false},
        {64, "The certificate's name does not match the server's host name.\n", false},
        {3002, "Certificate chain too long.\n", false},
        {99, "Unknown certificate verification error.\n", false},
    };
    // A new dialog for each case, since the Enter key closes it and sets its result.
    for (const Case& c : cases) {
        CCertificateDlg dialog;
        Open(dialog, c.error);
        EXPECT_TRUE(dialog.FieldText(1224).startsWith(QString::fromLatin1(c.summaryStart))) << c.error;
        EXPECT_EQ(dialog.AcceptButton()->isDefault(), c.acceptIsDefault) << c.error;
        EXPECT_EQ(dialog.RejectButton()->isDefault(), !c.acceptIsDefault) << c.error;
        // Enter takes the default button.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), c.acceptIsDefault ? QDialog::Accepted : QDialog::Rejected) << c.error;
    }
}

TEST_F(CertificateDlgTest, OnlyAcceptWithAlwaysTrustStoresTheCertificate)
{
    const CTrustedCertStore::Fingerprint fingerprint = FingerprintOf(3);
    {
        CCertificateDlg dialog;
        Open(dialog, 18);
        dialog.AlwaysTrustBox()->setChecked(true);
        dialog.RejectButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Rejecting must write nothing even with the box ticked, so the file does not even exist.
        EXPECT_FALSE(std::filesystem::exists(CTrustedCertStore::FilePath()));
    }
    {
        CCertificateDlg dialog;
        Open(dialog, 18);
        dialog.AcceptButton()->click();
        // Accepting without the box lets the certificate pass this time only; nothing is stored.
        EXPECT_FALSE(dialog.m_bAlwaysTrust);
        EXPECT_FALSE(CTrustedCertStore::IsTrusted("ftp.example.test", 990, fingerprint));
    }
    CCertificateDlg dialog;
    Open(dialog, 18);
    dialog.AlwaysTrustBox()->setChecked(true);
    dialog.AcceptButton()->click();
    EXPECT_TRUE(dialog.m_bAlwaysTrust);
    EXPECT_TRUE(CTrustedCertStore::IsTrusted("ftp.example.test", 990, fingerprint));
}

TEST_F(CertificateDlgTest, WithoutAServerTheCertificateCannotBeTrustedForGood)
{
    CCertificateDlg dialog;
    // Open() is not used because it would fill in a host. The flag is set beforehand to show that
    // the dialog clears the tick when there is no server to store the trust for.
    dialog.m_CertInfo = Certificate(18, 0);
    dialog.m_bAlwaysTrust = true;
    dialog.OpenModeless();
    EXPECT_FALSE(dialog.AlwaysTrustBox()->isEnabled());
    EXPECT_FALSE(dialog.AlwaysTrustBox()->isChecked());
}

TEST_F(CertificateDlgTest, AFailedTrustIsReportedAndTheCertificateAcceptedOnce)
{
    BlockTheTrustFile();
    guitest::DialogAnswerer answerer;
    QString report;
    // Registered before the click, because the message box opens and is answered while click() is
    // still running.
    answerer.Expect("MessageBox", [&](QWidget& box) {
        // The object name Qt gives to the text label of a QMessageBox.
        report = box.findChild<QLabel*>("qt_msgbox_label")->text();
        qobject_cast<QDialog*>(&box)->accept();
    });
    CCertificateDlg dialog;
    Open(dialog, 18);
    dialog.AlwaysTrustBox()->setChecked(true);
    dialog.AcceptButton()->click();
    EXPECT_TRUE(answerer.Done());
    EXPECT_TRUE(report.contains("could not be stored as trusted")) << report.toStdString();
    // The failed write does not turn the user's answer into a rejection, but the flag goes back to
    // false, so the caller does not take the trust as lasting.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.m_bAlwaysTrust);
}

} // namespace
