// The server settings record, built once by main() and read everywhere.
//
// Filled from vok_server.ini, then the command line, then the game file's
// settings table (server/settings_file.h does the reading and writing).
#pragma once

#include <string>

// The default of server:scriptmemory: the script VM's memory cap in MiB.
constexpr int DEFAULT_SCRIPT_MEMORY_MIB = 1024;

struct configStruct {
  bool runAsService = false;
  std::string settingsFile;  // set only when the settings file was loaded
  std::string programLog;
  std::string chatLog;
  std::string playerLog;
  std::string gameFolder;
  std::string gameTitle;
  std::string gameUuid;
  std::string patchServer;
  std::string patchPath;
  int patchPort = 0;
  int port = 0;
  int fps = 0;
  int scriptMemoryMiB = DEFAULT_SCRIPT_MEMORY_MIB;  // server:scriptmemory; not on the command line
};

// main()'s record; null until main() has built it. Never changed afterwards.
extern configStruct* ActiveServerSettings;

// The game folder of the active settings, or "" before main() has built them.
std::string GetGameFolder();
