// Service mode without a real service manager: the unit that -install writes
// into a test folder, -uninstall, and runs under a stand-in manager that sets
// INVOCATION_ID and listens on a notify socket of the test's own.
#include "server/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using testsupport::WriteFile;

namespace {

// Drives a copied server binary through its service mode on Linux, with no real service manager
// involved. ServerCopy puts the binary, the fixture game and a vok_server.ini into one scratch
// folder, and RunToEnd runs a single command there until it exits. The ServiceRun fixture plays
// the manager's part: it binds a datagram socket and sets INVOCATION_ID and NOTIFY_SOCKET before
// any test body starts the server. The tests then read the server's status reports one datagram at
// a time, in the order they were sent. The 20-second TIMEOUT bounds every process wait and every
// socket read.
constexpr double TIMEOUT = 20.0;  // generous for sanitizer builds

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets an environment variable for the processes a test starts.
class ScopedVariable {
 public:
  // The overwrite flag 1 replaces any value already set. The destructor unsets the variable rather
  // than restoring an earlier value. Only the pointer is kept, so the name must outlive the
  // object, which the string literals used here do.
  ScopedVariable(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { unsetenv(name_); }
  // With copying deleted, no two objects can unset the same variable.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// The service manager's side of the notify protocol: a datagram socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    // SOCK_DGRAM keeps each status message whole, so one recv yields exactly one report. CLOEXEC
    // keeps the descriptor out of the server processes the test starts.
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes into the zeroed address keeps the path terminated;
    // a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A failed bind is recorded as a test failure, but construction goes on, and every later Next
    // then simply times out.
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The receive timeout stops Next from blocking forever when the server never reports.
    const timeval wait{static_cast<time_t>(TIMEOUT), 0};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~NotifySocket() { ::close(socket_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next datagram; "" after the timeout.
  std::string Next() {
    char buffer[4096];
    // recv returns -1 on timeout and 0 for an empty datagram, and both become "". Callers
    // therefore treat an empty result as the end of the reports. A datagram longer than 4096 bytes
    // is cut to fit the buffer.
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  std::string path_;
  int socket_ = -1;
};

// The ini sits beside the binary with fps = 10 and log = vok.log, which later tests read back from
// this folder.
struct ServerCopy {
  ScratchFolder folder;
  std::string binary;
  ServerCopy() {
    binary = testsupport::CopyServerBinary(folder.Path());
    testsupport::CopyFixtureGame(folder.File("game"));
    WriteFile(folder.File("vok_server.ini"), "[server]\ngame = game\nfps = 10\nlog = vok.log\n");
  }
};

// The exit code is stored even when the wait failed, so callers always get a value.
std::string RunToEnd(const ServerCopy& program, const std::string& workingFolder, const std::vector<std::string>& args,
                int* exitCode) {
  // The working folder may differ from the binary's folder; the install test runs from a separate
  // work folder.
  ServerProcess server(workingFolder, args, program.binary);
  EXPECT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
  *exitCode = server.ExitCode();
  return server.Output();
}

// A service run as the service manager would start it: INVOCATION_ID set and
// a notify socket listening, the program started from another folder.
class ServiceRun : public ::testing::Test {
 protected:
  // Members are built in declaration order. elsewhere must come before manager and notify, since
  // both take their path from it. The socket is therefore bound before NOTIFY_SOCKET names it.
  ServerCopy program;
  ScratchFolder elsewhere;
  NotifySocket manager{elsewhere.File("notify")};
  ScopedVariable invocation{"INVOCATION_ID", "0123456789abcdef"};
  ScopedVariable notify{"NOTIFY_SOCKET", elsewhere.File("notify")};
};

}  // namespace

// The unit's WorkingDirectory is the binary's folder, and User comes from the second argument.
TEST(ServiceUnit, RunsTheProgramWithServiceInItsFolder) {
  EXPECT_EQ(ServiceUnitText("/opt/vok/bin/vok_server", "vok"),
            "[Unit]\nDescription=VOK Server\nAfter=network.target\n\n[Service]\nType=notify\n"
            "ExecStart=\"/opt/vok/bin/vok_server\" -service\nWorkingDirectory=/opt/vok/bin\nUser=vok\n"
            "NoNewPrivileges=yes\nRestart=on-failure\nRestartSec=5\nRestartPreventExitStatus=1\n"
            "KillSignal=SIGTERM\nTimeoutStopSec=120\n\n[Install]\nWantedBy=multi-user.target\n");
  // Characters the unit syntax reads specially are escaped.
  const std::string odd = ServiceUnitText("/srv/my \"100%\" game/vok_server", "");
  // In the unit text a double quote inside ExecStart becomes backslash-quote, and % is doubled, so
  // "100%" becomes 100%%.
  EXPECT_TRUE(Contains(odd, "ExecStart=\"/srv/my \\\"100%%\\\" game/vok_server\" -service\n")) << odd;
  // WorkingDirectory doubles the % but leaves the quotes as they are.
  EXPECT_TRUE(Contains(odd, "WorkingDirectory=/srv/my \"100%%\" game\n")) << odd;
  // An empty user name leaves the User line out altogether.
  EXPECT_FALSE(Contains(odd, "User=")) << odd;
}

TEST(ServiceProcess, InstallAndUninstallWriteAndRemoveTheUnit) {
  ServerCopy program;
  ScratchFolder work;
  const std::string units = work.File("units");
  fs::create_directories(units);
  // This redirects the unit into the scratch folder, so the test never writes into the system's
  // unit folder.
  ScopedVariable unitFolder("VOK_SERVICE_UNIT_DIR", units);
  const std::string unit = units + "/vok-server.service";
  int code = -1;

  // -install exits with 1 even when it succeeds, so success is judged from the output and the unit
  // file instead.
  std::string output = RunToEnd(program, work.Path(), {"-install"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Contains(output, "Installing Windows service\nSuccessfully installed Windows service VOK Server\n"))
      << output;
  const std::string text = ReadFile(unit);
  // canonical resolves relative parts and links, so the expectation matches the absolute path the
  // program writes.
  const std::string binary = fs::canonical(program.binary).string();
  EXPECT_TRUE(Contains(text, "ExecStart=\"" + binary + "\" -service\n")) << text;
  EXPECT_TRUE(Contains(text, "WorkingDirectory=" + fs::path(binary).parent_path().string() + "\n")) << text;

  // A second install over an existing unit fails, logs its error into the working folder's
  // vok.log, and leaves the unit byte for byte as it was.
  output = RunToEnd(program, work.Path(), {"-install"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(Contains(output, "Successfully")) << output;
  EXPECT_TRUE(Contains(ReadFile(work.File("vok.log")), "] InstallService failed CreateService(), error 17\n"));
  EXPECT_EQ(ReadFile(unit), text);

  output = RunToEnd(program, work.Path(), {"-uninstall"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Contains(output, "Uninstalling Windows service\nSuccessfully uninstalled Windows service VOK Server\n"))
      << output;
  // No service is running, so uninstall has nothing to stop.
  EXPECT_FALSE(Contains(output, "Stopping service")) << output;
  EXPECT_FALSE(fs::exists(unit));

  // Uninstalling when no unit exists fails, and the failure appears only in the log.
  output = RunToEnd(program, work.Path(), {"-uninstall"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Contains(ReadFile(work.File("vok.log")), "] UninstallService failed OpenService(), error 2\n"));
}

// Without a running systemd a unit in the system's folder would never run:
// -install says so and writes nothing. (Skipped where systemd runs, so that
// a test never installs a unit for real.)
TEST(ServiceProcess, InstallWithoutSystemdSaysSoAndWritesNoUnit) {
  const std::string unit = "/etc/systemd/system/vok-server.service";
  // The test is skipped where systemd runs or the unit already exists, so it neither installs a
  // real unit nor mistakes an existing one for its own.
  if (fs::exists("/run/systemd/system") || fs::exists(unit)) GTEST_SKIP() << "systemd runs here";
  // Clearing the redirect makes -install aim at the system folder, even if another test in this
  // process left the variable set.
  unsetenv("VOK_SERVICE_UNIT_DIR");
  ServerCopy program;
  ScratchFolder work;
  ServerProcess server(work.Path(), {"-install"}, program.binary);
  ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
  EXPECT_EQ(server.ExitCode(), 1);
  EXPECT_FALSE(Contains(server.Output(), "Successfully")) << server.Output();
  // The explanation goes to stderr, while stdout carries no success line.
  EXPECT_TRUE(Contains(server.ErrorOutput(), "systemd does not run on this machine, so no service was installed"))
      << server.ErrorOutput();
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_TRUE(Contains(ReadFile(work.File("vok.log")), "] InstallService failed OpenSCManager(), error 95\n"));
}

TEST_F(ServiceRun, AStopEndsTheRunThroughTheShutdownSequence) {
  const std::string port = std::to_string(testsupport::FreeLoopbackPort());

  ServerProcess server(elsewhere.Path(), {"-port", port, "-service"}, program.binary);
  // Each Next waits up to TIMEOUT. The expected order is Starting, then READY with Running, then
  // after SIGTERM STOPPING with Stopping, and finally Stopped.
  EXPECT_EQ(manager.Next(), "STATUS=Starting");
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Running");
  // Waiting for this line means the signal arrives while the main loop runs, not during start.
  ASSERT_TRUE(server.WaitForOutput("Frame info displayed every: 15s", TIMEOUT)) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(manager.Next(), "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(manager.Next(), "STATUS=Stopped");
  ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  // The log is read beside the binary, not in the working folder, because settings are found next
  // to the program even though it was started from elsewhere.
  const std::string log = ReadFile(program.folder.File("vok.log"));
  // "Server shutdown complete\n" is 25 characters. Requiring more than 25 bytes avoids an
  // out-of-range compare and leaves room for the line's prefix, so the check is that the log ends
  // with this line.
  EXPECT_TRUE(log.size() > 25 && log.compare(log.size() - 25, 25, "Server shutdown complete\n") == 0) << log;
  EXPECT_FALSE(Contains(log, "Failed to start service")) << log;
  EXPECT_TRUE(Contains(server.Output(), "Main thread is terminating\nTerminating mod ...\n")) << server.Output();
}

// A run whose start fails (here the script's onInit) still signals its end,
// so the service stops instead of waiting for a stop that would never
// complete.
TEST_F(ServiceRun, AFailedStartEndsTheService) {
  // Throwing from onInit makes the start fail after the script loads.
  WriteFile(program.folder.File("game/scripts/init.nut"),
            "function onInit(seconds) { throw \"no start\"; }\nclass Player extends vokCreature {}\n");
  ServerProcess server(elsewhere.Path(), {"-port", std::to_string(testsupport::FreeLoopbackPort()), "-service"},
                       program.binary);
  ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
  // A failed start still exits with 0.
  EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  std::vector<std::string> reports;
  // Reports are collected until Stopped, a timeout or five reports, so stray messages cannot keep
  // the loop going. Only the first and last reports are checked.
  for (std::string report = manager.Next(); !report.empty() && reports.size() < 5; report = manager.Next()) {
    reports.push_back(report);
    if (report == "STATUS=Stopped") break;
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), "STATUS=Starting");
  EXPECT_EQ(reports.back(), "STATUS=Stopped");
  EXPECT_TRUE(Contains(ReadFile(program.folder.File("vok.log")), "] Server shutdown complete\n"));
}
