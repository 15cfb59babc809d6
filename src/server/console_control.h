// The console's control events: what Ctrl-C, Ctrl-Break, closing the
// terminal and a system stop do to a running server.
#pragma once

#include "platform/signals.h"

// Ctrl-C, closing the terminal and a system or service-manager stop print
// their line and set ServerQuitFlag, so the run ends through the normal
// shutdown and no player data is lost; they return true. Ctrl-Break prints
// its line and returns false, so the process ends at once.
bool ConsoleControlHandler(platform::ConsoleEvent event);

// Starts the watcher of console events (their signals must have been blocked
// first, see platform/signals.h); main does so first thing, so that a slow
// start can still be ended. Until InstallConsoleControlHandler, an event ends
// the process at once through its signal's default action, as an event
// nobody handles does. False when the watcher could not start.
bool StartConsoleEventWatch();

// From now on the watched events go to ConsoleControlHandler.
void InstallConsoleControlHandler();

// Ends the watcher.
void RemoveConsoleControlHandler();
