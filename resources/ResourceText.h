#pragma once

#include "StringTable.h"

#include <QString>

// The string table's texts as Qt strings, for the GUI.
namespace resources {

inline QString Text(unsigned int id) { return QString::fromStdString(LoadString(id)); }

// The text of menu item (command id) or menu `number` in the chosen language, else
// `english`, the program's own; a key written after a tab is left out.
inline QString MenuText(unsigned int number, const char* english)
{
    const std::string module = LoadString(kMenuTextBase + number);
    const QString text = module.empty() ? QString::fromUtf8(english) : QString::fromStdString(module);
    return text.section(QLatin1Char('\t'), 0, 0);
}

} // namespace resources
