#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/text_util.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace fs = std::filesystem;

const char* const DEFAULT_PROGRAM_LOG = "vok.log";
const char* const DEFAULT_CHAT_LOG = "chat.log";
const char* const DEFAULT_PLAYER_LOG = "player.log";

namespace {

// One log file, kept open between lines so that a line is written even when
// the process has no descriptor left to open it with. Before each line the
// path is looked at again (which takes no descriptor): when it no longer
// names the open file (it was moved, deleted or replaced) the file is opened
// anew, so logs can still be moved or deleted while the server runs. When it
// cannot be opened anew for want of a descriptor, the line goes to the file
// still held rather than nowhere.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { Close(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // False when no file could be had for the path.
  bool Append(const std::string& path, const std::string& line) {
    if (path != path_) {
      Close();
      path_ = path;
    }
    if (!StillNamed()) Reopen();
    if (descriptor_ < 0) return false;
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t written = write(descriptor_, line.data() + done, line.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  bool StillNamed() const {
    if (descriptor_ < 0) return false;
    struct stat named {};
    struct stat held {};
    return stat(path_.c_str(), &named) == 0 && fstat(descriptor_, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  }

  void Reopen() {
    if (path_.empty()) return;
    const int opened = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (opened < 0) {
      if (errno != EMFILE && errno != ENFILE) Close();
      return;
    }
    Close();
    descriptor_ = opened;
  }

  void Close() {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
  }

  std::string path_;
  int descriptor_ = -1;
};

// Paths and the on flag are written only by InitLogs, before other threads
// exist; the mutex keeps each appended line whole when threads log at once.
struct LogState {
  std::string programPath = DEFAULT_PROGRAM_LOG;
  std::string chatPath = DEFAULT_PROGRAM_LOG;
  std::string playerPath = DEFAULT_PROGRAM_LOG;
  bool loggingOn = true;
  std::mutex writeMutex;
  HeldFile programFile;
  HeldFile chatFile;
  HeldFile playerFile;
};

LogState& State() {
  static LogState state;
  return state;
}

// Appends prefix + "[timestamp] " + text + "\n" as one write. False when the
// file did not open.
bool AppendLine(HeldFile& file, const std::string& path, const char* prefix,
                const std::string& text) {
  char stamp[TIMESTAMP_BUFFER_SIZE];
  FormatTimestamp(stamp);
  std::string line;
  line.reserve(text.size() + 40);
  line.append(prefix).append("[").append(stamp).append("] ").append(text).append("\n");

  std::lock_guard<std::mutex> lock(State().writeMutex);
  return file.Append(path, line);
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
      platform::WriteConsoleLine(text);
      platform::SetConsoleColour(7);
    } else {
      platform::WriteConsoleLine(text);
    }
  }
  if (AppendLine(state.programFile, state.programPath, "Server: ", text)) return 0;
  platform::WriteConsoleLine("Failed to log: " + text);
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
  LogState& state = State();
  AppendLine(state.chatFile, state.chatPath, "", text);
  return 0;
}

int WritePlayerLog(const std::string& text) {
  LogState& state = State();
  AppendLine(state.playerFile, state.playerPath, "", text);
  return 0;
}

struct RateLimitedLog::State {
  std::mutex mutex;
  std::int64_t periodStart = -1;  // of the second being counted; -1 when none
  int written = 0;                // lines of that second written
  std::uint64_t counted = 0;      // lines of that second only counted
  int level = LOG_INFO;           // of the last line counted
  bool force = false;
};

namespace {

// Every kind alive, so that their counts can be told although no line of
// their kind follows.
struct LimitedLogs {
  std::mutex mutex;
  std::vector<RateLimitedLog*> kinds;
};

LimitedLogs& Limited() {
  static LimitedLogs* logs = new LimitedLogs();  // outlives every static kind
  return *logs;
}

}  // namespace

RateLimitedLog::RateLimitedLog(std::string label, int firstLines, std::int64_t periodMs)
    : label_(std::move(label)), firstLines_(firstLines), periodMs_(periodMs), state_(new State()) {
  std::lock_guard<std::mutex> lock(Limited().mutex);
  Limited().kinds.push_back(this);
}

RateLimitedLog::~RateLimitedLog() {
  {
    std::lock_guard<std::mutex> lock(Limited().mutex);
    auto& kinds = Limited().kinds;
    kinds.erase(std::remove(kinds.begin(), kinds.end(), this), kinds.end());
  }
  delete state_;
}

void RateLimitedLog::Write(const std::string& text, int level, bool force) {
  State& state = *state_;
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::int64_t now = platform::MonotonicMilliseconds();
  if (state.periodStart < 0 || now - state.periodStart >= periodMs_) {
    WriteSummary();
    state.periodStart = now;
    state.written = 0;
    state.counted = 0;
  }
  if (state.written < firstLines_) {
    ++state.written;
    WriteProgramLog(text, level, force);
    return;
  }
  ++state.counted;
  state.level = level;
  state.force = force;
}

void RateLimitedLog::Flush() {
  State& state = *state_;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.counted == 0 || platform::MonotonicMilliseconds() - state.periodStart < periodMs_) return;
  WriteSummary();
  state.periodStart = -1;
}

void RateLimitedLog::WriteSummary() {
  State& state = *state_;
  if (state.counted == 0) return;
  WriteProgramLog(label_ + " ... (" + std::to_string(state.counted) + " more in the last second)", state.level,
                  state.force);
  state.counted = 0;
}

void FlushRateLimitedLogs() {
  std::lock_guard<std::mutex> lock(Limited().mutex);
  for (RateLimitedLog* kind : Limited().kinds) kind->Flush();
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

  platform::WriteConsoleLine("Using program log: " + state.programPath);
  platform::WriteConsoleLine("Using chat log: " + state.chatPath);
  platform::WriteConsoleLine("Using player log: " + state.playerPath);

  if (WriteProgramLog(VersionLine(), LOG_INFO, false) == 1) {
    platform::WriteConsoleLine("Warning: Log file " + state.programPath + " is invalid.");
    if (programLog != DEFAULT_PROGRAM_LOG) {
      InitLogs(DEFAULT_PROGRAM_LOG, chatLog, playerLog);
    } else {
      platform::WriteConsoleLine("Warning: Logging will not be available for this run");
      state.loggingOn = false;
      return 0;
    }
  }
  WriteProgramLog(DashLine(), LOG_INFO, false);
  return 0;
}
