// The three text logs (program, chat, player) and their set-up at start.
//
// Every write appends one timestamped line. Each log file is kept open, so a
// line is written even when the process has no descriptor left, and opened
// anew whenever its path no longer names the open file, so the files can be
// read, moved or deleted while the server runs. Writers are safe to call from
// any thread; InitLogs must run before other threads start.
#pragma once

#include <cstdint>
#include <string>

enum LogLevel { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

// The fallback program log and the default of server:log.
extern const char* const DEFAULT_PROGRAM_LOG;
// The defaults of server:chatlog and server:playerlog, also used when a name
// is empty.
extern const char* const DEFAULT_CHAT_LOG;    // "chat.log"
extern const char* const DEFAULT_PLAYER_LOG;  // "player.log"

// Appends "Server: [timestamp] text". When force is set the text is also shown
// on the console: level 1 in colour 6, level 2 in colour 4, other levels in the
// current colour. Returns 0 when written, 1 when logging is off or the file did
// not open (then "Failed to log: text" goes to the console, unless logging is off).
int WriteProgramLog(const std::string& text, int level, bool force);

// A reason the start failed: logged as WriteProgramLog(text, level, false)
// does, and written to standard error, so that a user at a terminal sees why
// the process ended. Returns WriteProgramLog's result.
int WriteStartFailure(const std::string& text, int level);

// Append "[timestamp] text" to the chat or player log; failures are silent.
// The scripts' vokLogChat and vokLogPlayer both write to the chat log; the
// player log holds only the server's own player lines. Both return 0.
int WriteChatLog(const std::string& text);
int WritePlayerLog(const std::string& text);

// Program-log lines that clients can cause at will (a refused packet, a
// refused login, a framing error), one kind each. The first few lines of a
// kind in each second are written as they come; the rest are only counted,
// and one line sums them up once that second is over:
// "<label> ... (N more in the last second)". So no client can turn the log
// into an amplifier of what it sends, and the operator still sees that it
// happened and how often. Declare each kind once, as a static object at the
// place that writes it. Safe from any thread.
class RateLimitedLog {
 public:
  // Lines written as they come in each second before counting starts.
  static constexpr int DEFAULT_FIRST_LINES = 5;
  static constexpr std::int64_t PERIOD_MS = 1000;

  // Tests shorten the period; the summary still says "second".
  explicit RateLimitedLog(std::string label, int firstLines = DEFAULT_FIRST_LINES,
                          std::int64_t periodMs = PERIOD_MS);
  ~RateLimitedLog();
  RateLimitedLog(const RateLimitedLog&) = delete;
  RateLimitedLog& operator=(const RateLimitedLog&) = delete;

  // WriteProgramLog(text, level, force) while the kind is within its rate,
  // else counted; a summary that is due is written first.
  void Write(const std::string& text, int level, bool force = false);
  // Writes the summary when lines were counted and their second is over.
  void Flush();

 private:
  struct State;
  // The line that tells the count; state_'s mutex held.
  void WriteSummary();

  std::string label_;
  int firstLines_;
  std::int64_t periodMs_;
  State* state_;
};

// RateLimitedLog::Flush of every kind; the network thread calls it now and
// then, so that a count is told although no line of its kind follows.
void FlushRateLimitedLogs();

// Rotates oversized logs, stores the three paths, writes the version line and
// falls back to DEFAULT_PROGRAM_LOG (or switches logging off) when the program
// log cannot be written. Always returns 0.
int InitLogs(const std::string& programLog, const std::string& chatLog,
             const std::string& playerLog);

// Renames a regular file larger than limit bytes to "<local time>__<name>".
void RotateLogFile(const std::string& path, std::uint32_t limit);

// The size above which a log is set aside at start: 10 MiB.
constexpr std::uint32_t LOG_ROTATE_LIMIT = 10485760u;
