// The server's script API: the names the VM start puts in a new VM's root
// table, in a fixed order (a later registration of a name replaces an earlier
// one, and later classes build on earlier ones), and the script-side settings
// file server.ini.
//
// Runs on the thread that owns the VM, once per VM during its start.
#pragma once

#include "script/binding/squirrel_object.h"

#include <string>

// Loading, classes, reference counts, paths, type constants and the VM name;
// ends with RegisterServerScriptAPI.
void RegisterScriptAPI();
// Versions, SERVER, logging, the window title, settings, the editor flag,
// then every component's registration.
void RegisterServerScriptAPI();

// The settings file as a table of "section:key" -> value text; an empty table
// when the file cannot be read.
SquirrelObject ReadConfigTable(const std::string& path);
// Sets each "section:key" slot of a table in the file, replacing it as a
// whole. Problems are logged at level 2; nothing is raised.
void WriteConfigTable(const std::string& path, const SquirrelObject& table);

// The name of the settings file in the game folder.
extern const char* const SCRIPT_SETTINGS_FILE_NAME;  // "server.ini"
