#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/text_util.h"
#include "core/version.h"
#include "platform/console.h"

namespace fs = std::filesystem;

const char* const DEFAULT_PROGRAM_LOG = "vok.log";
const char* const DEFAULT_CHAT_LOG = "chat.log";
const char* const DEFAULT_PLAYER_LOG = "player.log";

namespace {

// Paths and the on flag are written only by InitLogs, before other threads
// exist; the mutex keeps each appended line whole when threads log at once.
struct LogState {
  std::string programPath = DEFAULT_PROGRAM_LOG;
  std::string chatPath = DEFAULT_PROGRAM_LOG;
  std::string playerPath = DEFAULT_PROGRAM_LOG;
  bool loggingOn = true;
  std::mutex writeMutex;
};

LogState& State() {
  static LogState state;
  return state;
}

// Appends prefix + "[timestamp] " + text + "\n" as one write. False when the
// file did not open.
bool AppendLine(const std::string& path, const char* prefix, const std::string& text) {
  char stamp[TIMESTAMP_BUFFER_SIZE];
  FormatTimestamp(stamp);
  std::string line;
  line.reserve(text.size() + 40);
  line.append(prefix).append("[").append(stamp).append("] ").append(text).append("\n");

  std::lock_guard<std::mutex> lock(State().writeMutex);
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return true;
}

void ConsoleLine(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  std::cout << text << std::endl;
}

std::string PlatformForm(const std::string& path) { return fs::path(path).string(); }

}  // namespace

int WriteProgramLog(const std::string& text, int level, bool force) {
  LogState& state = State();
  if (!state.loggingOn) return 1;
  if (force) {
    std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
    if (level == LOG_WARNING || level == LOG_ERROR) {
      platform::SetConsoleColour(level == LOG_WARNING ? 6 : 4);
      ConsoleLine(text);
      platform::SetConsoleColour(7);
    } else {
      ConsoleLine(text);
    }
  }
  if (AppendLine(state.programPath, "Server: ", text)) return 0;
  ConsoleLine("Failed to log: " + text);
  return 1;
}

int WriteStartFailure(const std::string& text, int level) {
  {
    std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
    std::cerr << text << std::endl;
  }
  return WriteProgramLog(text, level, false);
}

int WriteChatLog(const std::string& text) {
  AppendLine(State().chatPath, "", text);
  return 0;
}

int WritePlayerLog(const std::string& text) {
  AppendLine(State().playerPath, "", text);
  return 0;
}

// The time prefix goes in front of the file name, not the whole path, so a log
// kept in a folder is rotated within that folder.
void RotateLogFile(const std::string& path, std::uint32_t limit) {
  std::error_code error;
  const fs::path file(path);
  if (path.empty() || !fs::is_regular_file(file, error)) return;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error || size <= limit) return;

  char stamp[32];
  FormatLocalTime(stamp, "%Y-%m-%d__%H-%M-%S", sizeof stamp);
  const fs::path rotated = file.parent_path() / (std::string(stamp) + "__" + file.filename().string());
  fs::rename(file, rotated, error);  // a failed rename leaves the log in place
}

int InitLogs(const std::string& programLog, const std::string& chatLog,
             const std::string& playerLog) {
  LogState& state = State();
  // Without a settings file the chat and player names are empty; they fall
  // back to their default names so that their lines are not dropped.
  const std::string chat = chatLog.empty() ? DEFAULT_CHAT_LOG : chatLog;
  const std::string player = playerLog.empty() ? DEFAULT_PLAYER_LOG : playerLog;

  RotateLogFile(programLog, LOG_ROTATE_LIMIT);
  RotateLogFile(chat, LOG_ROTATE_LIMIT);
  RotateLogFile(player, LOG_ROTATE_LIMIT);
  state.programPath = PlatformForm(programLog);
  state.chatPath = PlatformForm(chat);
  state.playerPath = PlatformForm(player);
  state.loggingOn = true;

  ConsoleLine("Using program log: " + state.programPath);
  ConsoleLine("Using chat log: " + state.chatPath);
  ConsoleLine("Using player log: " + state.playerPath);

  if (WriteProgramLog(VersionLine(), LOG_INFO, false) == 1) {
    ConsoleLine("Warning: Log file " + state.programPath + " is invalid.");
    if (programLog != DEFAULT_PROGRAM_LOG) {
      InitLogs(DEFAULT_PROGRAM_LOG, chatLog, playerLog);
    } else {
      ConsoleLine("Warning: Logging will not be available for this run");
      state.loggingOn = false;
      return 0;
    }
  }
  WriteProgramLog(DashLine(), LOG_INFO, false);
  return 0;
}
