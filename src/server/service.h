// Running as a system service under the service manager (systemd).
//
// -install writes the unit "vok-server.service" for the service "VOK Server"
// (the program's absolute path with -service, in the program's folder) into
// the unit folder (platform/service_manager.h) and has a running manager
// reload (where no manager runs the system, nothing is written into its unit
// folder); -uninstall stops the service, waits while it is stopping and
// removes the unit. -service hands the main thread to StartServiceDispatcher,
// which serves the stop control while the run goes on a thread of its own.
//
// Threads: the dispatcher runs on the main thread and owns the service
// thread (ServiceMain), which owns the run thread (RunServer on a copy of the
// settings); both are joined before the dispatcher returns. SIGTERM (through
// the console watcher, which sets ServerQuitFlag) is the stop control.
#pragma once

#include <string>

// Messages only; no result (the process then ends with 1).
void InstallService();
void UninstallService();

// Serves the service manager on the calling thread and returns when the run
// has ended and the service reported stopped, or at once when the process was
// not started by the service manager (logged at level 2 and shown on the
// console).
void StartServiceDispatcher();

// The folder of the running program (empty when it cannot be found).
std::string ProgramFolder(const char* argv0);

// Service states, as the status reports name them.
enum ServiceStateCode {
  SERVICE_STATE_STOPPED = 1,
  SERVICE_STATE_START_PENDING = 2,
  SERVICE_STATE_STOP_PENDING = 3,
  SERVICE_STATE_RUNNING = 4,
};

// Records the state and tells the service manager (when it listens).
void ReportServiceStatus(int state, int exitCode, int waitHint);

// The unit text that -install writes for a program at programPath, run as
// user (no User= line when empty).
std::string ServiceUnitText(const std::string& programPath, const std::string& user);

// The service's unit file name and its name as the reports and messages give it.
extern const char* const SERVICE_UNIT_NAME;
extern const char* const SERVICE_NAME;
