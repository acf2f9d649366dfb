#pragma once

#include "StringTable.h"

#include <QString>

// The string table's texts as Qt strings, for the GUI.
namespace resources {

inline QString Text(unsigned int id) { return QString::fromStdString(LoadString(id)); }

} // namespace resources
