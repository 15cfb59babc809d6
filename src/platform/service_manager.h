// The system's service manager (systemd) as the server sees it: where unit
// files live, whether a manager runs, its control program, and its notify
// socket for status reports.
//
// Stateless; any thread may call these. Nothing here takes outside input into
// a command line: the control program runs without a shell, with fixed
// arguments and the unit's own name.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The environment variable that points the unit folder elsewhere (tests, a
// manager of the user's own session).
extern const char* const SERVICE_UNIT_FOLDER_VARIABLE;

// The folder units are installed into: the variable above when set, else
// the system's unit folder "/etc/systemd/system".
std::string ServiceUnitFolder();
// True when the unit folder is the system's own (not pointed elsewhere).
bool IsSystemUnitFolder();

// True when a service manager runs the system (its runtime folder exists).
bool ServiceManagerRunning();

// True when this process was started by the service manager as a service
// (it sets INVOCATION_ID for every process it starts).
bool StartedByServiceManager();

// Runs the manager's control program with args (no shell) and waits for it:
// its exit code, or -1 when it could not run. Its standard output is
// collected into *output when given, else discarded.
int RunServiceControl(const std::vector<std::string>& args, std::string* output = nullptr);

// Sends one datagram of "KEY=value" lines to the manager's notify socket
// (NOTIFY_SOCKET). 0 sent, 1 no socket is set (nothing to do), -1 failed.
int NotifyServiceManager(const std::string& lines);

}  // namespace platform
