// Running as a system service (-install, -uninstall, -service).
//
// This platform has no service control manager of the kind these options
// drive: installing and removing report that they are not supported, and the
// dispatcher cannot start, which sends main on to its shutdown sequence.
#pragma once

#include <string>

// Messages only; no result (the process then ends with 1).
void InstallService();
void UninstallService();

// Serves the service manager on the calling thread and returns when the
// service has stopped, or at once when the dispatcher cannot start (logged at
// level 2 and shown on the console).
void StartServiceDispatcher();

// The folder of the running program (empty when it cannot be found).
std::string ProgramFolder(const char* argv0);
