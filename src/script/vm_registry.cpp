#include "script/vm_registry.h"

#include "core/log.h"
#include "core/quit_flag.h"
#include "core/server_clock.h"
#include "core/settings.h"
#include "platform/console.h"
#include "script/binding/script_vm.h"
#include "script/script_api.h"
#include "script/script_errors.h"
#include "script/script_loader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::map<int, VMStruct> vmRegistry;
int currentVMId = -1;
fs::path scriptRoot;

// Every root text ever published; the VM keeps pointers into it.
std::set<std::string>& PublishedRootTexts() {
  static std::set<std::string>* texts = new std::set<std::string>();
  return *texts;
}
const char* scriptRootText = "";

// Stops a script call that keeps a stop request from being honoured. The
// thread looks at the VM's running call a few times a second; once the quit
// flag is set and one call has run for the limit, the call is interrupted:
// it ends with a script error, reported with its call stack as any error, and
// the frame loop goes on to the normal shutdown.
class RunawayCallWatch {
 public:
  ~RunawayCallWatch() { Stop(); }

  void Start(HSQUIRRELVM v, double limitSeconds) {
    Stop();
    stopping_ = false;
    thread_ = std::thread([this, v, limitSeconds] { Watch(v, limitSeconds); });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Watch(HSQUIRRELVM v, double limitSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration<double>(limitSeconds);
    const auto period = std::chrono::duration<double>(std::min(limitSeconds / 4, 0.25));
    SQUnsignedInteger watched = 0;
    Clock::time_point since = Clock::now();
    bool interrupted = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
      const SQUnsignedInteger running = sq_getcallserial(v);
      if (running != watched) {
        watched = running;
        since = Clock::now();
        interrupted = false;
      }
      if (running == 0 || interrupted || !ServerQuitFlag.load() || Clock::now() - since < limit) continue;
      interrupted = true;
      if (SQ_SUCCEEDED(sq_interruptcall(v, running))) {
        WriteProgramLog("Warning: a script call has run for " + std::to_string(static_cast<int>(limitSeconds)) +
                            " seconds: it is interrupted so that the server can stop",
                        LOG_WARNING, true);
      }
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

RunawayCallWatch runawayCallWatch;

// How long a call may keep a stop request waiting: RUNAWAY_CALL_SECONDS, or
// the test hook's value.
double RunawayCallLimit() {
  const char* hook = std::getenv(RUNAWAY_CALL_SECONDS_VARIABLE);
  const double seconds = hook != nullptr ? std::atof(hook) : 0.0;
  return seconds > 0.0 ? seconds : RUNAWAY_CALL_SECONDS;
}

// The VM's memory cap from the settings; false (logged) when it is not a
// positive number of MiB.
bool ApplyMemoryLimit(HSQUIRRELVM v) {
  const int mib = ActiveServerSettings != nullptr ? ActiveServerSettings->scriptMemoryMiB : DEFAULT_SCRIPT_MEMORY_MIB;
  if (mib <= 0) {
    WriteProgramLog("Error: The script memory limit (server:scriptmemory) must be set to a number of MiB greater "
                    "than 0",
                    LOG_ERROR, false);
    return false;
  }
  sq_setmemorylimit(v, static_cast<size_t>(mib) << 20);
  return true;
}

void PrintBanner() {
  platform::WriteConsoleLine("Starting Squirrel virtual machine...");
  platform::WriteConsoleLine(std::string(SQUIRREL_VERSION) + " (the V/O/K script engine)");
}

// Detaches the binding layer and attaches the VM the record holds.
bool AttachRecord(int vmId, VMStruct& record) {
  if (record.vm.GetVMHandle() == nullptr) return false;
  ScriptVM::SwitchToHeldVM(record.vm);
  currentVMId = vmId;
  return true;
}

int StartSteps(int vmId, VMStruct& record) {
  if (SetScriptRoot((fs::path(GetGameFolder()) / ScriptFolderName()).string()) != 0) return 1;
  InstallScriptHandlers(ScriptVM::GetVMPtr());
  RegisterScriptAPI();
  platform::WriteConsoleLine("Registering native class extensions...");
  DeclareNativeClasses(vmId);
  if (!record.LoadAllSubclasses()) {
    WriteProgramLog("Subclass registration failed", LOG_INFO, false);
    return 1;
  }
  if (RunInitScript() != 0) {
    WriteProgramLog("An error occurred while starting mod script init.nut", LOG_INFO, false);
    return 1;
  }
  NameRootClasses();
  record.RecordScriptSubclasses();
  return 0;
}

}  // namespace

int StartVirtualMachine(int vmId) {
  if (vmRegistry.empty()) PrintBanner();
  // A taken id is refused before a VM is opened, so the running VM stays
  // attached and no VM is opened for nothing.
  if (vmRegistry.count(vmId) != 0) {
    WriteProgramLog("Failed to create new VMStruct for vm_id " + std::to_string(vmId), LOG_ERROR, false);
    return 1;
  }
  if (!ScriptVM::Init(nullptr) || !ScriptVM::IsVMCurrent()) {
    WriteProgramLog("The Squirrel virtual machine failed to initialize", LOG_INFO, false);
    return 1;
  }
  VMStruct& record = vmRegistry[vmId];
  record.vm_id = vmId;
  currentVMId = vmId;
  ScriptVM::CopyVMHolder(record.vm);
  SetScriptClock(&GetSecondsSinceStart);
  if (!ApplyMemoryLimit(ScriptVM::GetVMPtr())) return 1;
  runawayCallWatch.Start(ScriptVM::GetVMPtr(), RunawayCallLimit());
  return StartSteps(vmId, record);
}

bool SwitchVirtualMachine(int vmId) {
  if (vmId == currentVMId) return true;
  if (static_cast<unsigned>(vmId) >= vmRegistry.size()) return false;
  auto it = vmRegistry.find(vmId);
  return it != vmRegistry.end() && AttachRecord(vmId, it->second);
}

void ShutdownVirtualMachines() {
  runawayCallWatch.Stop();
  for (auto& [id, record] : vmRegistry) {
    if (id != currentVMId && static_cast<unsigned>(id) < vmRegistry.size()) AttachRecord(id, record);
    record.nativeClasses.clear();
    record.loadedScripts.clear();
    record.classNames.clear();
    if (HSQUIRRELVM v = ScriptVM::GetVMPtr()) {
      sq_collectgarbage(v);
      ScriptVM::Shutdown();
    }
  }
  // Each record's hold on its VM is given back in that VM.
  for (auto& entry : vmRegistry) entry.second.vm.ReleaseVMObject();
  vmRegistry.clear();
  currentVMId = -1;
}

int GetCurrentVMId() { return currentVMId; }

VMStruct* GetCurrentVMStruct() {
  auto it = vmRegistry.find(currentVMId);
  return it == vmRegistry.end() ? nullptr : &it->second;
}

int SetScriptRoot(const std::string& path) {
  scriptRoot = fs::path(path);
  scriptRootText = PublishedRootTexts().insert(scriptRoot.string()).first->c_str();
  std::error_code error;
  if (fs::is_directory(scriptRoot, error)) return 0;
  WriteProgramLog("The script path " + scriptRoot.string() + " is invalid", LOG_INFO, false);
  return 1;
}

const fs::path& GetScriptRoot() { return scriptRoot; }

const char* GetScriptRootText() { return scriptRootText; }

const std::string& ScriptFolderName() {
  static const std::string name = "scripts";
  return name;
}
