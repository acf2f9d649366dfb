#pragma once

#include <QIcon>
#include <QString>

// Icons of the main window: the desktop's icon theme where it has the icon, else a simple
// picture the program draws itself. No picture is taken from another program.
namespace programicons {

enum class Glyph {
    Program,
    SiteManager,
    LocalTree,
    RemoteTree,
    Queue,
    MessageLog,
    Refresh,
    ProcessQueue,
    Cancel,
    Disconnect,
    Reconnect,
    Help,
    Secure,
};

// Picks the icon theme when the platform names none.
void ChooseIconTheme();

QIcon Icon(Glyph glyph);
// The program's own drawing, whatever the theme holds.
QIcon DrawnIcon(Glyph glyph);

} // namespace programicons
