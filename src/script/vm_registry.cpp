#include "script/vm_registry.h"

#include "core/log.h"
#include "core/server_clock.h"
#include "core/settings.h"
#include "platform/console.h"
#include "script/binding/script_vm.h"
#include "script/script_api.h"
#include "script/script_errors.h"
#include "script/script_loader.h"

#include <set>
#include <system_error>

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
  return StartSteps(vmId, record);
}

bool SwitchVirtualMachine(int vmId) {
  if (vmId == currentVMId) return true;
  if (static_cast<unsigned>(vmId) >= vmRegistry.size()) return false;
  auto it = vmRegistry.find(vmId);
  return it != vmRegistry.end() && AttachRecord(vmId, it->second);
}

void ShutdownVirtualMachines() {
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
