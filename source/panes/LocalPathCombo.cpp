/*
 * Completes typed text from the combo's own list and turns entered text into a folder change. The
 * event filter sees a key press before the line edit does and notes whether it may lead to
 * completion; the edit handler, which runs when that key has changed the text, reads the note.
 * Enter and a pick from the list both end in the virtual OnTextEntered, where the path combo
 * checks the folder and passes it to its handler.
 */
#include "panes/LocalPathCombo.h"

#include "platform/UserInterfaceHooks.h"
#include "ResourceText.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <sys/stat.h>

CAutoCompleteCombo::CAutoCompleteCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // An editable combo gets a completer from Qt, which would compete with the completion in
    // OnEditUpdate. The line edit exists only once setEditable(true) has run, so the filter and
    // connection follow it.
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &CAutoCompleteCombo::OnEditUpdate);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (const QString text = itemText(index); !text.isEmpty())
            OnTextEntered(text);
    });
}

void CAutoCompleteCombo::OnTextEntered(const QString&) {}

bool CAutoCompleteCombo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            lineEdit()->selectAll();
            return true;
        }
        // Without this, Backspace over a completed tail would bring the tail straight back.
        m_bAutoComplete = key->key() != Qt::Key_Delete && key->key() != Qt::Key_Backspace;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (const QString text = lineEdit()->text(); !text.isEmpty())
                OnTextEntered(text);
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void CAutoCompleteCombo::OnEditUpdate(const QString& typed)
{
    if (!m_bAutoComplete || typed.isEmpty())
        return;
    const int cursor = lineEdit()->cursorPosition();
    if (cursor < typed.size())
        return; // typing in the middle: nothing to complete
    for (int i = 0; i < count(); ++i) {
        const QString entry = itemText(i);
        if (entry.startsWith(typed) && entry.size() > typed.size()) {
            // setText does not emit textEdited, so this does not call itself again. With "/ho"
            // typed and "/home/" in the list, the selection starts at 3 and covers the 3
            // characters "me/".
            lineEdit()->setText(entry);
            lineEdit()->setSelection(static_cast<int>(typed.size()), static_cast<int>(entry.size() - typed.size()));
            return;
        }
    }
}

CLocalPathCombo::CLocalPathCombo(QWidget* parent) : CAutoCompleteCombo(parent)
{
    setObjectName(QStringLiteral("LocalPathCombo"));
}

void CLocalPathCombo::OnTextEntered(const QString& text)
{
    std::string path = text.trimmed().toStdString();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) {
        if (m_SetFolder)
            m_SetFolder("");
        return;
    }
    // The folder must exist under exactly this name: letter cases are not guessed.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        platform::ShowMessageBox(resources::LoadString(resources::text::kPathNotFound),
                                 platform::MB_OK | platform::MB_ICONWARNING);
        return;
    }
    // After the stripping above only "/" still ends with a slash, so "/srv//" arrives as "/srv/"
    // and the root stays "/".
    if (path.back() != '/')
        path += '/';
    if (m_SetFolder)
        m_SetFolder(path);
}
