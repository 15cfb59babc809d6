// Finding, compiling and running scripts under the script root.
//
// Scripts are source files (.nut) or the engine's compiled closures (.cnut).
// A name is looked up under the script root, then under its "server" folder
// (VM 0) or "client" folder (VM 1); a .cnut file stands in for a missing .nut
// file. Folders are loaded with their sub-folders in sorted name order, so the
// load order is the same on every machine. Each VM keeps the paths it loaded
// (VMStruct::loadedScripts): a require skips them, a load runs them again. A
// file whose load is still under way counts as loaded for a require, so
// scripts that require each other load each file once.
//
// Failures are logged at level 0 and return 1; nothing throws. Runs on the
// thread that owns the VM.
#pragma once

#include <filesystem>
#include <string>

enum ScriptLoadMode {
  SCRIPT_LOAD_RUN = 0,      // compile, run, record
  SCRIPT_LOAD_COMPILE = 1,  // compile and write the .cnut file only
  SCRIPT_LOAD_BOTH = 2,     // compile, write the .cnut file, run, record
};

// Finds name (a file or a folder) and loads it in mode run; force false skips
// paths this VM loaded already. 0 ok, 1 error.
int LoadScript(const std::string& name, bool force);
// One file; files that are neither .nut nor .cnut are ignored (0).
int LoadScriptFile(const std::filesystem::path& path, int mode, bool force);
// Every file of a folder and its sub-folders; stops at the first error.
// Throws std::filesystem::filesystem_error when the folder cannot be read.
int LoadScriptFolder(const std::filesystem::path& folder, int mode, bool force);
// Writes the .cnut file of a file, or of every file of a folder, running nothing.
int CompileScriptPath(const std::filesystem::path& path);
// Runs init.nut (always, even when loaded before).
int RunInitScript();

// vokLoadScript / vokLoadFolder and vokRequireScript / vokRequireFolder.
void RegisterScriptLoadingFunctions();
