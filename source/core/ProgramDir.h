#pragma once

#include <string>

// The folder of the program file, ending with the path separator, as the application
// object holds it. The application object sets it at the very start of its start-up and
// never changes it afterwards; until it does (tests, tools) it is the folder of the running
// executable. Tests point it at a temporary folder so nothing is written beside them.
class CProgramDir {
public:
    static std::string Get();
    static void Set(const std::string& folder);
};
