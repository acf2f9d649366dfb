#pragma once

#include <string>

// The program's help file: "MorovantaFrench.chm" in the program folder when the language
// in use is French and that file is there, otherwise "Morovanta.chm" there (which need not
// exist). The help is an HTML document that the user's browser shows.
std::string ProgramHelpFile();
