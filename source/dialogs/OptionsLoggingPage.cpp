/*
 * Adds a row with the current font and a button to the table's controls. Family and size live in
 * the page's value maps under kFontNameId and kFontSizeId; ShowFont fills in what is missing and
 * refreshes the label, and OnSelectFont replaces both after the dialog was accepted.
 */
#include "dialogs/OptionsLoggingPage.h"

#include "dialogs/OptionsPages.h"

#include <QApplication>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

COptionsLoggingPage::COptionsLoggingPage() : COptionsPage(optionpages::Logging()) {}

void COptionsLoggingPage::BuildExtra(QWidget* window, QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Current Font:"), window));
    m_pFont = new QLabel(window);
    m_pFont->setProperty("controlId", kFontNameId);
    row->addWidget(m_pFont, 1);
    auto* select = new QPushButton(QStringLiteral("&Select font..."), window);
    select->setProperty("controlId", 1278);
    row->addWidget(select);
    // Index 1 is right below the custom font check, the first control of the table; the two font
    // fields after it create no widgets.
    layout->insertLayout(1, row);
    QObject::connect(select, &QPushButton::clicked, window, [this] { OnSelectFont(); });
    ShowFont();
}

void COptionsLoggingPage::ShowFont()
{
    // Without a stored font the page shows, and keeps, the default GUI font.
    const QFont standard = QApplication::font();
    if (Number(kFontSizeId) == 0)
        SetNumber(kFontSizeId, standard.pointSize());
    if (Text(kFontNameId).isEmpty())
        SetText(kFontNameId, standard.family());
    m_pFont->setText(FontText());
}

QString COptionsLoggingPage::FontText() const
{
    return QStringLiteral("%1, %2pt").arg(Text(kFontNameId)).arg(Number(kFontSizeId));
}

void COptionsLoggingPage::OnSelectFont()
{
    // Stores what the controls show before the dialog opens. This page has no number field, so
    // nothing can be refused.
    UpdateData(true);
    QFont start = QApplication::font();
    if (Number(kFontSizeId) != 0)
        start.setPointSize(Number(kFontSizeId));
    if (!Text(kFontNameId).isEmpty())
        start.setFamily(Text(kFontNameId).left(31));
    bool chosen = false;
    const QFont font = QFontDialog::getFont(&chosen, start, Window());
    if (!chosen)
        return;
    SetText(kFontNameId, font.family());
    SetNumber(kFontSizeId, font.pointSize());
    ShowFont();
}
