// The console's control events: what Ctrl-C, Ctrl-Break, closing the
// terminal and a system stop do to a running server.
#pragma once

#include "platform/signals.h"

// Ctrl-C, closing the terminal and a system or service-manager stop print
// their line and set ServerQuitFlag, so the run ends through the normal
// shutdown and no player data is lost; they return true. Ctrl-Break prints
// its line and returns false, so the process ends at once.
bool ConsoleControlHandler(platform::ConsoleEvent event);

// Starts delivering console events to ConsoleControlHandler (their signals
// must have been blocked first, see platform/signals.h). False on failure.
bool InstallConsoleControlHandler();
void RemoveConsoleControlHandler();
