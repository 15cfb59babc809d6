// The command line and its usage text.
#pragma once

#include "core/settings.h"

// Applies the options after the program name to settings, left to right.
// Returns 0 to go on with the start, 1 when the process must end: after help
// (usage on standard output), an unknown option or a bad or missing option
// value (the reason, then the usage, on standard error), or after -install /
// -uninstall.
int ParseCommandLine(int argc, char** argv, configStruct& settings);

// Writes the help text to the console.
void PrintUsage();
