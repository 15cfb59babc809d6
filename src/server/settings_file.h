// The settings file vok_server.ini and the game file's settings table.
//
// Keys (section:key) and their defaults when the file exists but lacks them:
//   server:game "game", server:port 58888, server:fps 10, server:log "vok.log",
//   server:chatlog "chat.log", server:playerlog "player.log",
//   patch:server "127.0.0.1", patch:path "", patch:port 80.
// When the file is missing nothing is read and the record keeps its values.
// Used on the main thread during start-up only.
#pragma once

#include <string>

#include "core/settings.h"

extern const char* const SETTINGS_FILE_NAME;  // "vok_server.ini"
extern const char* const DEFAULT_GAME_FOLDER;  // "game"
constexpr int DEFAULT_PORT = 58888;
constexpr int DEFAULT_FPS = 10;
constexpr int DEFAULT_PATCH_PORT = 80;

// Reads the file into settings (numbers as their leading decimal integer).
// 0 when loaded or missing (then silent), 1 when reading failed (message
// printed).
int ReadServerSettings(const std::string& path, configStruct& settings);

// Writes the values in force back into settings.settingsFile, replacing the
// file only once the new text is complete. Never creates the file: when it was
// not loaded at start, "Failed to update <path>" is logged. No result.
void UpdateServerSettings(const configStruct& settings);

// The game file path: the game folder joined with "game.vok".
std::string GameFilePath(const configStruct& settings);

// Checks that the game file exists as a regular file, before any database is
// opened, so that a wrong folder is reported and never filled with new empty
// databases. Logs "The game file: <path> does not exist" and returns 1 when
// it is missing; otherwise puts gameFolder in its platform form and returns 0.
int CheckGameFile(configStruct& settings);

// CheckGameFile, then reads uuid and title from the open game database (id 1).
// 0 when both are non-empty, 1 otherwise (reason logged).
int LoadGameSettings(configStruct& settings);
