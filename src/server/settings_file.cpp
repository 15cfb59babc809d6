/*
 * Turns the settings file into the configStruct record and back, and checks the game folder before
 * start-up goes on. ReadServerSettings fills each field from its section:key, or from a default
 * when the key is absent. UpdateServerSettings writes the values in force back into the same file.
 * CheckGameFile confirms that game.vok exists before any database is opened. LoadGameSettings then
 * reads the game's identity from the game database, so that database must already be open.
 */
#include "server/settings_file.h"

#include <filesystem>
#include <system_error>

#include "core/ini_file.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/database.h"
#include "platform/console.h"

namespace fs = std::filesystem;

const char* const SETTINGS_FILE_NAME = "vok_server.ini";
const char* const DEFAULT_GAME_FOLDER = "game";

namespace {

const char* const DEFAULT_PATCH_SERVER = "127.0.0.1";

// Only an absent key (null from GetIniValue) gives the fallback; a key present with an empty value
// yields the empty text.
std::string TextOr(const IniDictionary* ini, const char* key, const char* fallback) {
  const char* value = GetIniValue(ini, key);
  return value != nullptr ? value : fallback;
}

// A present key goes through LeadingDecimal with no range check, unlike the port. So fps and
// script memory take whatever integer the text starts with.
int NumberOr(const IniDictionary* ini, const char* key, int fallback) {
  const char* value = GetIniValue(ini, key);
  return value != nullptr ? LeadingDecimal(value) : fallback;
}

}  // namespace

int PortFromText(const char* text) {
  // LeadingDecimal saturates, so a number too large for an int is refused
  // rather than wrapped into the range.
  const int port = LeadingDecimal(text);
  // For example, "8000x" gives 8000 and passes; 70000 gives 70000, fails IsValidPort and comes
  // back as 0.
  return IsValidPort(port) ? port : 0;
}

bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

int ReadServerSettings(const std::string& path, configStruct& settings) {
  IniDictionary* ini = LoadIniFile(path);
  // A file that cannot be loaded counts as missing: the result is 0 and settingsFile stays as it
  // was. If it stays empty, a later UpdateServerSettings only logs its failure.
  if (ini == nullptr) return 0;
  try {
    settings.settingsFile = fs::path(path).string();
    platform::WriteConsoleLine("Parsing " + settings.settingsFile);
    settings.gameFolder = TextOr(ini, "server:game", DEFAULT_GAME_FOLDER);
    const char* port = GetIniValue(ini, "server:port");
    // Three cases: key absent gives DEFAULT_PORT, a valid number gives that port, and any other
    // text gives 0, which start-up then refuses.
    settings.port = port != nullptr ? PortFromText(port) : DEFAULT_PORT;
    settings.fps = NumberOr(ini, "server:fps", DEFAULT_FPS);
    settings.programLog = TextOr(ini, "server:log", DEFAULT_PROGRAM_LOG);
    settings.chatLog = TextOr(ini, "server:chatlog", DEFAULT_CHAT_LOG);
    settings.playerLog = TextOr(ini, "server:playerlog", DEFAULT_PLAYER_LOG);
    settings.patchServer = TextOr(ini, "patch:server", DEFAULT_PATCH_SERVER);
    settings.patchPath = TextOr(ini, "patch:path", "");
    settings.patchPort = NumberOr(ini, "patch:port", DEFAULT_PATCH_PORT);
    settings.scriptMemoryMiB = NumberOr(ini, "server:scriptmemory", DEFAULT_SCRIPT_MEMORY_MIB);
  } catch (const std::exception&) {
    // Fields assigned before the exception keep their new values; only the dictionary is released
    // here.
    FreeIniFile(ini);
    platform::WriteConsoleLine("Error encountered while parsing " + settings.settingsFile);
    return 1;
  }
  FreeIniFile(ini);
  return 0;
}

void UpdateServerSettings(const configStruct& settings) {
  platform::WriteConsoleLine("Updating " + settings.settingsFile);
  // An empty settingsFile means no file was read at start, so nothing is loaded and nothing is
  // written.
  IniDictionary* ini = settings.settingsFile.empty() ? nullptr : LoadIniFile(settings.settingsFile);
  bool written = false;
  if (ini != nullptr) {
    // The && chain stops at the first failed set, and then nothing is written. server:scriptmemory
    // is not among these keys, so the file keeps its own value.
    const bool set = SetIniValue(ini, "server:game", settings.gameFolder) &&
                     SetIniValue(ini, "server:port", LongToText(settings.port, 10)) &&
                     SetIniValue(ini, "server:fps", LongToText(settings.fps, 10)) &&
                     SetIniValue(ini, "server:log", settings.programLog) &&
                     SetIniValue(ini, "server:chatlog", settings.chatLog) &&
                     SetIniValue(ini, "server:playerlog", settings.playerLog) &&
                     SetIniValue(ini, "patch:server", settings.patchServer) &&
                     SetIniValue(ini, "patch:path", settings.patchPath) &&
                     SetIniValue(ini, "patch:port", LongToText(settings.patchPort, 10));
    // The file counts as updated only when every set succeeded and WriteIniFile returned 0.
    written = set && WriteIniFile(ini, settings.settingsFile) == 0;
    FreeIniFile(ini);
  }
  if (!written) WriteProgramLog("Failed to update " + settings.settingsFile, LOG_INFO, false);
}

std::string GameFilePath(const configStruct& settings) {
  return (fs::path(settings.gameFolder) / "game.vok").string();
}

namespace {

// What to do about a game folder without its game file: where the folder
// came from, and how a game folder is made.
std::string MissingGameFileAdvice(const configStruct& settings) {
  std::error_code error;
  if (settings.gameFolder.empty()) {
    const std::string here = fs::current_path(error).string();
    return "No game folder was given, and the working folder " + here +
           " is not one (it has no game.vok): -game names the game folder, for example: vok_server -game "
           "GAME_FOLDER -fps " + std::to_string(DEFAULT_FPS) + " -port " + std::to_string(DEFAULT_PORT) +
           " (or start the demo with scripts/run-demo.sh)";
  }
  const std::string given = settings.settingsFile.empty() ? std::string("-game")
                                                          : "-game or the game key of " + settings.settingsFile;
  const std::string what = fs::is_directory(settings.gameFolder, error)
                               ? settings.gameFolder + " is not a game folder: it has no game.vok"
                               : "There is no folder " + settings.gameFolder;
  return what + "; build a game folder with vok_makedb or vok_add_game (README, \"Your own game\"), then name it with " +
         given;
}

}  // namespace

int CheckGameFile(configStruct& settings) {
  const std::string path = GameFilePath(settings);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    WriteStartFailure("The game file: " + path + " does not exist", LOG_ERROR);
    WriteStartFailure(MissingGameFileAdvice(settings), LOG_INFO);
    return 1;
  }
  // Only reached once game.vok is found. The folder text is rewritten in its platform form, and
  // the rest of start-up uses that form.
  settings.gameFolder = fs::path(settings.gameFolder).string();
  return 0;
}

int LoadGameSettings(configStruct& settings) {
  // Only the first row is read: column 0 is uuid and column 1 is title.
  const DBresultPtr result = QueryDatabase(DB_GAME, "SELECT uuid,title FROM settings LIMIT 1");
  if (!result || result->HasError()) {
    WriteStartFailure("Error: The game database failed to open", LOG_ERROR);
    return 1;
  }
  const char* uuid = result->GetString(0, 0);
  const char* title = result->GetString(0, 1);
  settings.gameUuid = uuid != nullptr ? uuid : "";
  settings.gameTitle = title != nullptr ? title : "";
  // A null column is read as empty text, so a missing uuid or title fails the start the same way
  // an empty one does.
  if (!settings.gameUuid.empty() && !settings.gameTitle.empty()) return 0;
  WriteStartFailure("Error: The game database is uninitialized. Please run the editor to correct the problem",
                    LOG_ERROR);
  return 1;
}
