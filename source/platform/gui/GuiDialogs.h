#pragma once

#include "platform/Types.h"

#include <QString>

#include <string>

class QWidget;

// Message boxes and file dialogs for code below the GUI, shown with Qt.
//
// InstallGuiDialogs replaces the platform layer's recording hooks with real dialogs. A call
// from another thread is handed to the GUI thread and waits for the user's answer there,
// so a worker never touches a widget. Boxes carry the object name "MessageBox" and the
// program's button answers (IDOK, IDYES, ...).
namespace platform::gui {

// Installs the hooks; the calling thread must be the GUI thread.
void InstallGuiDialogs();
void RemoveGuiDialogs();

// Shows a modal message box on the GUI thread with the MB_ buttons and icon of `type`.
int MessageBoxOnGuiThread(QWidget* parent, const QString& text, UINT type, const QString& caption = QString());

} // namespace platform::gui
