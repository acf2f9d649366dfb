/*
 * Builds the whole about box in its constructor: a grid with the program icon on the left, rows of
 * links beside it and an OK button below. The widgets are children of the dialog, so Qt deletes
 * them with it and the member pointers own nothing. The translator row is made like the others and
 * is then either filled or hidden, depending on whether the given line is still the placeholder.
 */
#include "mainwindow/AboutDlg.h"

#include "core/VersionString.h"
#include "mainwindow/HyperLink.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/ProgramIcons.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

CAboutDlg::CAboutDlg(QWidget* parent, const QString& translator) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDlg"));
    setWindowTitle(QStringLiteral("About Morovanta"));
    CHyperLink::SetLinkColours(Qt::blue, Qt::red, Qt::blue, Qt::blue);

    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(programicons::Icon(programicons::Glyph::Program).pixmap(32, 32));
    icon->setProperty("controlId", 1044);
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);

    m_pVersion = new CHyperLink(this, QString::fromStdString(GetVersionString()),
                                QString::fromLatin1(CMorovantaApp::kProjectPage));
    m_pVersion->setProperty("controlId", 1227);
    grid->addWidget(m_pVersion, 0, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Author:"), this), 1, 1);
    m_pAuthor = new CHyperLink(this, QStringLiteral("The Morovanta developers"),
                               QStringLiteral("mailto:developers@morovanta.invalid"));
    m_pAuthor->setProperty("controlId", 1055);
    grid->addWidget(m_pAuthor, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Home page:"), this), 2, 1);
    m_pHomePage = new CHyperLink(this, QString(), QString::fromLatin1(CMorovantaApp::kProjectPage));
    m_pHomePage->setProperty("controlId", 1049);
    grid->addWidget(m_pHomePage, 2, 2);

    m_pTranslatedBy = new QLabel(QStringLiteral("Translated by:"), this);
    m_pTranslatedBy->setProperty("controlId", 1197);
    m_pTranslator = new CHyperLink(this, translator);
    m_pTranslator->setProperty("controlId", 1056);
    grid->addWidget(m_pTranslatedBy, 3, 1);
    grid->addWidget(m_pTranslator, 3, 2);
    // The version link is not in this list and keeps the style it was made with.
    for (CHyperLink* link : {m_pHomePage, m_pAuthor, m_pTranslator})
        link->ChangeLinkStyle(0, CHyperLink::StyleUseHover);

    // The translator line: "name (address)" becomes a mail link to the address.
    if (translator != QLatin1String(kTranslatorPlaceholder)) {
        // With "Name (mail)" the closing bracket is cut first, the opening one is then at 5, the
        // link shows "Name" and its target is "mailto:mail".
        QString text = translator;
        while (text.endsWith(')'))
            text.chop(1);
        const int open = text.indexOf('(');
        if (open >= 0) {
            // The blank before the bracket is dropped too; with the bracket at 0 there is nothing
            // to drop.
            m_pTranslator->SetLinkText(text.left(open).chopped(open > 0 ? 1 : 0));
            m_pTranslator->SetLinkUrl(QStringLiteral("mailto:") + text.mid(open + 1));
        } else {
            m_pTranslator->SetLinkText(text);
        }
    } else {
        // Both go together, so that no label is left without a name beside it.
        m_pTranslatedBy->hide();
        m_pTranslator->hide();
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    grid->addWidget(buttons, 4, 0, 1, 3);
}
