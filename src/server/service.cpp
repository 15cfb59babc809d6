#include "server/service.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/console_writer.h"
#include "core/log.h"
#include "core/quit_flag.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "platform/service_manager.h"
#include "server/server.h"

const char* const SERVICE_UNIT_NAME = "vok-server.service";
const char* const SERVICE_NAME = "VOK Server";

namespace {

namespace fs = std::filesystem;

// The error a failed dispatcher start reports: no service manager to serve.
constexpr int NO_SERVICE_MANAGER = ENOTSUP;
// How often the dispatcher looks for a stop request or the end of the run.
constexpr auto CONTROL_POLL = std::chrono::milliseconds(50);

// Signalled by the run thread as its very last step, also after a failed start.
class StopEvent {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  void Signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return signalled_; });
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// Written by the service thread and the dispatcher; the mutex keeps the
// reports in order.
struct ServiceState {
  std::mutex reportMutex;
  int currentState = SERVICE_STATE_STOPPED;
  int exitCode = 0;
  int waitHint = 0;
  unsigned checkpoint = 0;
  unsigned checkpointCounter = 1;
  StopEvent stopEvent;
  std::thread runThread;
};

ServiceState& TheService() {
  static ServiceState state;
  return state;
}

const char* StateText(int state) {
  switch (state) {
    case SERVICE_STATE_START_PENDING: return "STATUS=Starting";
    case SERVICE_STATE_RUNNING: return "READY=1\nSTATUS=Running";
    case SERVICE_STATE_STOP_PENDING: return "STOPPING=1\nSTATUS=Stopping";
    default: return "STATUS=Stopped";
  }
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ErrorText(const char* operation, int code) {
  return std::string(operation) + ", error " + LongToText(code, 10);
}

// systemd expands % everywhere in a unit.
std::string UnitValue(const std::string& text) {
  std::string value = text;
  ReplaceAll(value, "%", "%%");
  return value;
}

// Inside a quoted word of a command line it also reads \ and " specially.
std::string UnitCommandWord(const std::string& text) {
  std::string word;
  for (const char c : UnitValue(text)) {
    if (c == '\\' || c == '"') word += '\\';
    word += c;
  }
  return word;
}

std::string UnitPath() { return (fs::path(platform::ServiceUnitFolder()) / SERVICE_UNIT_NAME).string(); }

// The owner of the program's folder: the service runs as the user the
// server's files belong to, not with the system's full rights.
std::string FolderOwner(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::string();
  const passwd* owner = ::getpwuid(info.st_uid);
  return owner != nullptr ? owner->pw_name : std::string();
}

void ReloadServiceManager() {
  if (platform::IsSystemUnitFolder() && platform::ServiceManagerRunning()) {
    platform::RunServiceControl({"daemon-reload"});
  }
}

std::string ActiveState() {
  std::string output;
  if (platform::RunServiceControl({"show", "--property=ActiveState", "--value", SERVICE_UNIT_NAME}, &output) != 0) {
    return std::string();
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// Stops a running service and waits while it is stopping; silent when it
// does not run (or no manager runs the units of this folder).
void StopRunningService() {
  if (!platform::IsSystemUnitFolder() || !platform::ServiceManagerRunning()) return;
  std::string state = ActiveState();
  if (state != "active" && state != "activating" && state != "reloading") return;
  if (platform::RunServiceControl({"stop", "--no-block", SERVICE_UNIT_NAME}) != 0) return;
  ConsoleWriter() << "Stopping service " << SERVICE_NAME << "\n";
  Pause(1000);
  while ((state = ActiveState()) == "deactivating") Pause(1000);
  ConsoleWriter() << SERVICE_NAME << (state == "inactive" || state == "failed" ? " service is stopped\n"
                                                                                : " service failed to stop\n");
}

// The stop control: the run is asked to end and waited for. The stopped
// report is left to the dispatcher, which first joins the service thread so
// that no report of it can follow.
void ServiceControlHandlerStop() {
  ReportServiceStatus(SERVICE_STATE_STOP_PENDING, 0, 0);
  ServerQuitFlag = true;
  TheService().stopEvent.Wait();
}

// The running report, unless a stop has already begun.
void ReportRunningUnlessStopping() {
  ServiceState& service = TheService();
  {
    std::lock_guard<std::mutex> lock(service.reportMutex);
    if (service.currentState != SERVICE_STATE_START_PENDING) return;
  }
  ReportServiceStatus(SERVICE_STATE_RUNNING, 0, 0);
}

// The service's own thread: starts the run and reports it running.
void ServiceMain() {
  ServiceState& service = TheService();
  try {
    ReportServiceStatus(SERVICE_STATE_START_PENDING, 0, 0);
    Pause(1000);
    service.runThread = std::thread([settings = *ActiveServerSettings]() mutable {
      RunServer(settings);  // a failed start is logged by its step
      TheService().stopEvent.Signal();
    });
    Pause(1000);
    ReportRunningUnlessStopping();
    Pause(1000);
  } catch (const std::exception&) {
    WriteProgramLog("Exception when starting service", LOG_ERROR, false);
    // Without a run thread nothing else would ever end the service.
    if (!service.runThread.joinable()) service.stopEvent.Signal();
  }
}

}  // namespace

void ReportServiceStatus(int state, int exitCode, int waitHint) {
  ServiceState& service = TheService();
  std::lock_guard<std::mutex> lock(service.reportMutex);
  service.currentState = state;
  service.exitCode = exitCode;
  service.waitHint = waitHint;
  service.checkpoint =
      state == SERVICE_STATE_RUNNING || state == SERVICE_STATE_STOPPED ? 0 : ++service.checkpointCounter;
  platform::NotifyServiceManager(StateText(state));
}

std::string ServiceUnitText(const std::string& programPath, const std::string& user) {
  const std::string folder = fs::path(programPath).parent_path().string();
  std::string text = std::string("[Unit]\nDescription=") + SERVICE_NAME + "\nAfter=network.target\n\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=\"" + UnitCommandWord(programPath) + "\" -service\n";
  text += "WorkingDirectory=" + UnitValue(folder) + "\n";
  if (!user.empty()) text += "User=" + UnitValue(user) + "\n";
  text += "NoNewPrivileges=yes\n";
  // A crash is followed by a new start; a start refused for its settings or
  // its game folder (exit code 1) waits for the operator instead of looping.
  text += "Restart=on-failure\nRestartSec=5\nRestartPreventExitStatus=1\n";
  // SIGTERM is the stop control: the shutdown sequence writes every player
  // out, so give it time.
  text += "KillSignal=SIGTERM\nTimeoutStopSec=120\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

void InstallService() {
  ConsoleWriter() << "Installing Windows service\n";
  const std::string folder = platform::ServiceUnitFolder();
  std::error_code error;
  if (platform::IsSystemUnitFolder() && !platform::ServiceManagerRunning()) {
    // A unit written here would never run, and saying it was installed
    // would mislead.
    WriteStartFailure(ErrorText("InstallService failed OpenSCManager()", NO_SERVICE_MANAGER), LOG_INFO);
    WriteStartFailure("systemd does not run on this machine, so no service was installed: run the server from a "
                      "terminal, or under the service manager this machine has",
                      LOG_INFO);
    return;
  }
  if (!fs::is_directory(folder, error)) {
    WriteStartFailure(ErrorText("InstallService failed OpenSCManager()", ENOENT), LOG_INFO);
    WriteStartFailure("There is no unit folder " + folder + ": no service was installed", LOG_INFO);
    return;
  }
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    WriteStartFailure(ErrorText("InstallService failed GetModuleFileName()", error.value()), LOG_INFO);
    return;
  }
  const std::string text = ServiceUnitText(program.string(), FolderOwner(program.parent_path()));
  // Created only when absent, so a second -install fails as it should.
  const int fd = ::open(UnitPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd == -1) {
    const int reason = errno;
    WriteStartFailure(ErrorText("InstallService failed CreateService()", reason), LOG_INFO);
    if (reason == EEXIST) WriteStartFailure(UnitPath() + " exists already; -uninstall removes it", LOG_INFO);
    return;
  }
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int code = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    code = errno;
  }
  if (!written) {
    ::unlink(UnitPath().c_str());
    WriteStartFailure(ErrorText("InstallService failed CreateService()", code), LOG_INFO);
    return;
  }
  ConsoleWriter() << "Successfully installed Windows service " << SERVICE_NAME << "\n";
  ReloadServiceManager();
}

void UninstallService() {
  ConsoleWriter() << "Uninstalling Windows service\n";
  std::error_code error;
  if (!fs::is_directory(platform::ServiceUnitFolder(), error)) {
    WriteStartFailure(ErrorText("UninstallService failed OpenSCManager()", ENOENT), LOG_INFO);
    return;
  }
  if (!fs::exists(fs::symlink_status(UnitPath(), error))) {
    WriteStartFailure(ErrorText("UninstallService failed OpenService()", ENOENT), LOG_INFO);
    WriteStartFailure("No service is installed: there is no " + UnitPath(), LOG_INFO);
    return;
  }
  StopRunningService();
  if (::unlink(UnitPath().c_str()) != 0) {
    WriteStartFailure(ErrorText("UninstallService failed DeleteService()", errno), LOG_INFO);
    return;
  }
  ConsoleWriter() << "Successfully uninstalled Windows service " << SERVICE_NAME << "\n";
  ReloadServiceManager();
}

void StartServiceDispatcher() {
  ServiceState& service = TheService();
  service.stopEvent.Reset();
  if (!platform::StartedByServiceManager()) {
    WriteProgramLog(std::string("Failed to start service ") + SERVICE_NAME + ", error " +
                        LongToText(NO_SERVICE_MANAGER, 10),
                    LOG_ERROR, true);
    return;
  }
  std::thread serviceThread;
  try {
    serviceThread = std::thread(ServiceMain);
  } catch (const std::system_error& failure) {
    WriteProgramLog(std::string("Failed to start service ") + SERVICE_NAME + ", error " +
                        LongToText(failure.code().value(), 10),
                    LOG_ERROR, true);
    return;
  }
  // A stop request (SIGTERM or Ctrl-C, which set the quit flag) ends the
  // run; a run that ends by itself (a failed start) ends the service too.
  bool runEnded = false;
  while (!ServerQuitFlag && !runEnded) runEnded = service.stopEvent.WaitFor(CONTROL_POLL);
  if (runEnded && !ServerQuitFlag) {
    ReportServiceStatus(SERVICE_STATE_STOP_PENDING, 0, 0);
  } else {
    ServiceControlHandlerStop();
  }
  // The run thread has signalled its very last step; joining it (rather than
  // leaving it detached) makes sure nothing of it overlaps the shutdown.
  serviceThread.join();
  if (service.runThread.joinable()) service.runThread.join();
  ReportServiceStatus(SERVICE_STATE_STOPPED, 0, 0);
}

// argv[0] is often a bare name found on the search path, so the program's own
// path comes from the process's executable link first.
std::string ProgramFolder(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path().string();
  return argv0 != nullptr ? std::filesystem::path(argv0).parent_path().string() : std::string();
}
