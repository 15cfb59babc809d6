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
// The scripts' vokLogChat writes to the chat log and vokLogPlayer to the
// player log. Both return 0.
int WriteChatLog(const std::string& text);
int WritePlayerLog(const std::string& text);

// Rotates oversized logs, stores the three paths, writes the version line and
// falls back to DEFAULT_PROGRAM_LOG (or switches logging off) when the program
// log cannot be written. Always returns 0.
int InitLogs(const std::string& programLog, const std::string& chatLog,
             const std::string& playerLog);

// Renames a regular file larger than limit bytes to "<local time>__<name>".
void RotateLogFile(const std::string& path, std::uint32_t limit);

// The size above which a log is set aside at start: 10 MiB.
constexpr std::uint32_t LOG_ROTATE_LIMIT = 10485760u;
