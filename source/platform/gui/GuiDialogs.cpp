/*
 * Shows the platform layer's message boxes and file dialogs as modal Qt dialogs. Two hooks take a
 * call from the asking thread, run it on the application's thread through one helper, and hand the
 * user's answer back to the waiting caller. Small mapping functions translate type bits to Qt's
 * icon and buttons, and the pressed button to a program answer.
 */
#include "platform/gui/GuiDialogs.h"

#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include <optional>

namespace platform::gui {
namespace {

// Bits 4 to 7 of type pick the icon, so the mask keeps the button bits out of the comparison; an
// unlisted value gives a box without an icon.
QMessageBox::Icon IconOf(UINT type)
{
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Bits 0 to 3 pick the buttons; an unlisted value falls back to a single Ok.
QMessageBox::StandardButtons ButtonsOf(UINT type)
{
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

int AnswerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Retry:
        return IDRETRY;
    default:
        return IDCANCEL;
    }
}

// Runs `call` on the GUI thread and returns its result, waiting when called elsewhere.
template <typename Result, typename Call>
Result OnGuiThread(Call call)
{
    QCoreApplication* app = QCoreApplication::instance();
    // On the GUI thread the call must be direct, since a blocking queued call to one's own thread
    // would deadlock.
    if (app == nullptr || QThread::currentThread() == app->thread())
        return call();
    Result result{};
    // The lambda can use call and result by reference because this frame waits until it has run,
    // which needs the GUI thread to be processing events.
    QMetaObject::invokeMethod(
        app, [&] { result = call(); }, Qt::BlockingQueuedConnection);
    return result;
}

std::optional<std::string> ShowQtFileDialog(const FileDialogCall& call)
{
    // "Description|pattern|...||" becomes Qt's "Description (pattern);;..." form.
    QStringList filters;
    // For example "Text|*.txt;*.log||" splits into Text, *.txt;*.log and two empty parts: the
    // first pair becomes "Text (*.txt *.log)", and the empty description after it ends the loop.
    const QStringList parts = QString::fromStdString(call.filter).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString pattern = parts[i + 1];
        pattern.replace(';', ' ');
        filters << QStringLiteral("%1 (%2)").arg(parts[i], pattern);
    }
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setAcceptMode(call.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(call.open && (call.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                     : QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString::fromStdString(call.defaultExtension));
    dialog.selectFile(QString::fromStdString(call.defaultFileName));
    // Qt's option is the reverse of the flag: without OFN_OVERWRITEPROMPT an existing file is
    // accepted without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(call.flags & OFN_OVERWRITEPROMPT));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

} // namespace

int MessageBoxOnGuiThread(QWidget* parent, const QString& text, UINT type, const QString& caption)
{
    QMessageBox box(IconOf(type), caption.isEmpty() ? QStringLiteral("Morovanta") : caption, text, ButtonsOf(type),
                    parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    return AnswerOf(box.exec());
}

void InstallGuiDialogs()
{
    InstallMessageBoxHook([](const MessageBoxCall& call) {
        return OnGuiThread<int>([&] {
            return MessageBoxOnGuiThread(QApplication::activeWindow(), QString::fromStdString(call.text), call.type);
        });
    });
    InstallFileDialogHook([](const FileDialogCall& call) {
        return OnGuiThread<std::optional<std::string>>([&] { return ShowQtFileDialog(call); });
    });
}

void RemoveGuiDialogs()
{
    InstallMessageBoxHook({});
    InstallFileDialogHook({});
}

} // namespace platform::gui
