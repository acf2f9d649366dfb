#include <cstdio>

#include "core/Version.h"

// The program's entry point. The main window is built on top of the engine; until it
// exists, starting the program reports what it is and exits.
int main()
{
    std::printf("Morovanta %s\n", morovanta::kVersionText);
    std::printf("The main window is not built yet: this build holds the engine and its tests.\n");
    return 0;
}
