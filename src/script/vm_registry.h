// The life of the script VMs: start, the VM registry, the current VM id, the
// switch between VMs, and shutdown.
//
// VM id 0 is the server VM, 1 the client VM; the server starts only VM 0.
// StartVirtualMachine opens the VM, points the runtime at the game's
// "scripts" folder, installs the error handlers and the print function,
// registers the script API, loads the class ids from types.db, runs init.nut
// and records the script subclasses of native classes. Its messages go to the
// program log at level 0 (the taken id at level 2); only the banner lines go
// to the console.
//
// The VM's memory is capped by server:scriptmemory (MiB): past it, script
// allocations fail with the script error "out of memory".
//
// Thread: the registry, the current VM id and the script root belong to the
// thread that starts the server and runs the frame loop, and after the loop
// to the thread that runs the shutdown. There are no locks. From the VM's
// start to ShutdownVirtualMachines a watch thread, which owns nothing, reads
// the VM's running call (sq_getcallserial): when ServerQuitFlag is set and one
// script call has run for RUNAWAY_CALL_SECONDS, it logs a warning (forced onto
// the console) and interrupts the call (sq_interruptcall), which then ends
// with a script error, so that a script that never returns cannot keep the
// server from its normal shutdown.
#pragma once

#include "script/binding/squirrel_object.h"
#include "script/class_registry.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>

struct VMStruct {
  int vm_id = -1;
  SquirrelObject vm;  // the VM's main thread: keeps it alive, re-attached by a switch
  std::map<std::string, NativeClassInfo> nativeClasses;
  std::map<int, std::string> classNames;  // pkey -> native class name
  std::set<std::string> loadedScripts;    // paths loaded in this VM

  // LoadSubclasses for every native class in name order; false at the first failure.
  bool LoadAllSubclasses();
  // Records every string-keyed class of the root table that descends two or
  // more levels below a native class.
  void RecordScriptSubclasses();
  void RecordScriptSubclass(const std::string& name, const SquirrelObject& cls, SquirrelObject base);
};

constexpr int SERVER_VM_ID = 0;
constexpr int CLIENT_VM_ID = 1;

constexpr double RUNAWAY_CALL_SECONDS = 10.0;
// Test hook: an environment variable that, when it holds a positive number,
// replaces RUNAWAY_CALL_SECONDS.
constexpr const char* RUNAWAY_CALL_SECONDS_VARIABLE = "VOK_RUNAWAY_CALL_SECONDS";

// 0 when the VM is up and init.nut ran; 1 after a logged failure.
int StartVirtualMachine(int vmId);
// Empties every VM's records and releases the VMs; the current id becomes -1.
// Scheduled calls and native objects must be gone before.
void ShutdownVirtualMachines();
// Makes that VM current for the binding layer. False for an id that was not
// started (and for a record that holds no VM).
bool SwitchVirtualMachine(int vmId);
int GetCurrentVMId();
// The current VM's record; null when no VM is current.
VMStruct* GetCurrentVMStruct();

// 0 when path is an existing folder; else 1 after "The script path <path> is
// invalid". The path is kept as the script root either way.
int SetScriptRoot(const std::string& path);
const std::filesystem::path& GetScriptRoot();
// The script root as text, in storage that lives as long as the process (the
// VM keeps the pointer of the vokGamePath constant).
const char* GetScriptRootText();
// "scripts".
const std::string& ScriptFolderName();
