// The settings file vok_server.ini and the game file's settings table.
//
// Keys (section:key) and their defaults when the file exists but lacks them:
//   server:game "game", server:port 58888, server:fps 10, server:log "vok.log",
//   server:chatlog "chat.log", server:playerlog "player.log",
//   patch:server "127.0.0.1", patch:path "", patch:port 80,
//   server:scriptmemory 1024 (the script VM's memory cap in MiB).
// When the file is missing nothing is read and the record keeps its values.
// server:scriptmemory is read only: the file keeps it as written (the other
// keys are written back with the values in force).
// Used on the main thread during start-up only.
#pragma once

#include <string>

#include "core/settings.h"

extern const char* const SETTINGS_FILE_NAME;  // "vok_server.ini"
extern const char* const DEFAULT_GAME_FOLDER;  // "game"
constexpr int DEFAULT_PORT = 58888;
constexpr int DEFAULT_FPS = 10;
constexpr int DEFAULT_PATCH_PORT = 80;

// The one rule for a port, from the command line or the settings file: the
// text's leading decimal integer (optional sign, so "+8000" and "8000x" are
// 8000), refused unless it is from 1 to 65535 (0, 70000, "-80", "abc"). The
// port, or 0 when text (which may be null) gives none.
int PortFromText(const char* text);
bool IsValidPort(int port);

// Reads the file into settings (numbers as their leading decimal integer; the
// port by PortFromText, so a refused one reads as 0 and fails the start).
// 0 when loaded or missing (then silent), 1 when reading failed (message
// printed).
int ReadServerSettings(const std::string& path, configStruct& settings);

// Writes the values in force back into settings.settingsFile, replacing the
// file only once the new text is complete. Never creates the file: when it was
// not loaded at start, "Failed to update <path>" is logged. No result.
void UpdateServerSettings(const configStruct& settings);

// The game file path: the game folder joined with "game.vok".
std::string GameFilePath(const configStruct& settings);

// Checks that the game file exists as a regular file. Start-up runs it once,
// before any database is opened, so that a wrong folder is reported and never
// filled with new empty databases. Reports "The game file: <path> does not
// exist" (log and standard error) and returns 1 when it is missing; otherwise
// puts gameFolder in its platform form and returns 0.
int CheckGameFile(configStruct& settings);

// Reads uuid and title from the open game database (id 1), whose file
// CheckGameFile has found. 0 when both are non-empty, 1 otherwise (reason
// logged and on standard error).
int LoadGameSettings(configStruct& settings);
