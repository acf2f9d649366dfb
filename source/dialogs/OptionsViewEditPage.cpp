/*
 * Shows the custom file associations as editable lines and converts them to and from one
 * semicolon-separated string. BuildExtra fills the editor from the stored text, and
 * RebuildStoredText turns the edited lines back into it. Both conversions drop what they cannot
 * read instead of reporting it, so the text that comes back may hold fewer associations than were
 * typed.
 */
#include "dialogs/OptionsViewEditPage.h"

#include "dialogs/OptionsPages.h"
#include "platform/UserInterfaceHooks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

constexpr int kListId = 1120;
constexpr int kDefaultProgramId = 1121;

// Appends the text before the next ";" of `rest`; a "; " stands for a ";" of the text.
// Returns false when the text is complete, true when it goes on after an escaped ";".
bool TakePart(QString& rest, QString& part, int separator)
{
    // For rest "a; b;c" and separator 1, part gains "a;", rest becomes "b;c" and the result is
    // true; the next call, again with separator 1, adds "b", leaves "c" and returns false.
    part += rest.left(separator);
    rest.remove(0, separator + 1);
    if (!rest.startsWith(' '))
        return false;
    part += ';';
    rest.remove(0, 1);
    return true;
}

} // namespace

QString AssociationLinesFromStored(const QString& stored)
{
    QString text;
    QString extension;
    QString program;
    bool readingExtension = true;
    QString rest = stored;
    while (!rest.isEmpty()) {
        const int at = rest.indexOf(';');
        // A ";" at the very end has no text after it and ends the reading in either state; the
        // lines finished so far are still returned.
        const bool last = at == rest.size() - 1;
        if (readingExtension) {
            if (at <= 0 || last)
                break;
            readingExtension = TakePart(rest, extension, at);
            continue;
        }
        if (at == 0 || last)
            break;
        if (at < 0) {
            program += rest;
            rest.clear();
        } else if (TakePart(rest, program, at) && !rest.isEmpty()) {
            // An escaped ";" that used up the text falls through instead, since the loop would end
            // before the program was added: "txt;a; " gives the program "a;".
            continue;
        }
        text += extension.contains(' ') ? '"' + extension + "\" " : extension + ' ';
        text += program + "\r\n";
        extension.clear();
        program.clear();
        readingExtension = true;
    }
    return text;
}

QString StoredFromAssociationLines(const QString& lines)
{
    QString stored;
    for (const QString& raw : lines.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        const QString line = raw.trimmed();
        const int blank = line.indexOf(' ');
        const int quote = line.indexOf('"');
        if (line.isEmpty() || blank < 0)
            continue;
        QString extension;
        QString program;
        // A quote after the first blank belongs to the program: in txt "/opt/my editor" the blank
        // is at 3 and the quote at 4, so the extension is txt and the program keeps its quotes.
        if (quote < 0 || blank < quote) {
            extension = line.left(blank);
            program = line.mid(blank + 1);
        } else if (quote == 0) {
            const int closing = line.indexOf('"', 1);
            if (closing < 0)
                continue;
            extension = line.mid(1, closing - 1).trimmed();
            program = line.mid(closing + 1);
        } else {
            continue;
        }
        // A blank left in front of the program would follow the separator in the stored text and
        // be read back as an escaped ";".
        while (program.startsWith(' '))
            program.remove(0, 1);
        extension.replace(';', QStringLiteral("; "));
        program.replace(';', QStringLiteral("; "));
        if (!program.isEmpty())
            stored += extension + ';' + program + ';';
    }
    // The last separator goes, because AssociationLinesFromStored would take a final ";" as an
    // incomplete pair and drop it.
    while (stored.endsWith(';'))
        stored.chop(1);
    return stored;
}

COptionsViewEditPage::COptionsViewEditPage() : COptionsPage(optionpages::ViewEdit()) {}

void COptionsViewEditPage::BuildExtra(QWidget* window, QVBoxLayout* layout)
{
    auto* browse = new QPushButton(QStringLiteral("&Browse"), window);
    browse->setProperty("controlId", 1122);
    layout->addWidget(browse, 0, Qt::AlignRight);
    QObject::connect(browse, &QPushButton::clicked, window, [this] { OnBrowse(); });
    layout->addWidget(new QLabel(
        QStringLiteral(
            "Each line represents one file association. Every line begins with the file extension followed by a space. "
            "Then the program that will be used to view or edit the file follows. Quote extensions if they contain "
            "spaces "
            "itself. Invalid lines will be removed."),
        window));
    layout->itemAt(layout->count() - 1)->widget()->setProperty("wordWrap", true);
    layout->addWidget(new QLabel(QStringLiteral("Example:\ntxt /usr/bin/gedit"), window));
    auto* label = new QLabel(QStringLiteral("&Custom file associations:"), window);
    m_pLines = new QPlainTextEdit(window);
    m_pLines->setProperty("controlId", kListId);
    m_pLines->setLineWrapMode(QPlainTextEdit::NoWrap);
    label->setBuddy(m_pLines);
    layout->addWidget(label);
    layout->addWidget(m_pLines);
    m_pLines->setPlainText(AssociationLinesFromStored(Text(kListId)));
}

void COptionsViewEditPage::OnBrowse()
{
    UpdateData(true);
    platform::FileDialogCall call;
    call.open = true;
    call.filter = "All files|*||";
    if (const auto chosen = platform::ShowFileDialog(call)) {
        SetText(kDefaultProgramId, QString::fromStdString(*chosen));
        UpdateData(false);
    }
}

QString COptionsViewEditPage::StoredAssociations() const
{
    return StoredFromAssociationLines(m_pLines ? m_pLines->toPlainText() : QString());
}

void COptionsViewEditPage::RebuildStoredText()
{
    // Without a window there are no lines to read, and the empty result would replace the stored
    // associations.
    if (WindowExists())
        SetText(kListId, StoredAssociations());
}
