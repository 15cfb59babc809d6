// Shared test fixtures: scratch folders, a copy of the small fixture game, and
// the real vok_server binary run as a child process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies the built fixture game (game.vok, player.db, types.db, strings_u.db,
// strings_s.db, scripts/init.nut; title "Fixture Game") into folder.
void CopyFixtureGame(const std::string& folder);
// Copies the built world game into folder: the fixture game's databases with
// the classes of world-game/scripts/init.nut in types.db, and maps/field.map.
void CopyWorldGame(const std::string& folder);
// Copies the built demo game (games/demo) into folder.
void CopyDemoGame(const std::string& folder);

// The vok_client command-line client built with the tests.
std::string ClientBinary();

std::string ReadFile(const std::string& path);
// How many times part occurs in text, overlapping occurrences included.
inline int CountOccurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}
void WriteFile(const std::string& path, const std::string& text);

// A TCP port a server could bind a moment ago, outside the range the system
// gives outgoing connections (so no client of a test running beside takes it).
int FreeLoopbackPort();

// Copies the vok_server binary into folder (so that its own folder is one a
// test controls); returns the copy's path.
std::string CopyServerBinary(const std::string& folder);

// The vok_server binary running in a working folder, its standard output and
// its standard error each going to a file of their own.
class ServerProcess {
 public:
  // binary: the vok_server to run; empty for the one built with the tests.
  ServerProcess(const std::string& workingFolder, const std::vector<std::string>& args,
                const std::string& binary = std::string());
  ~ServerProcess();  // kills the process if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits (at most timeoutSeconds) until the output contains text; false
  // at once when the process has ended without it.
  bool WaitForOutput(const std::string& text, double timeoutSeconds);
  void Signal(int signal);
  // Waits (at most timeoutSeconds) for the end; false on timeout.
  bool WaitForExit(double timeoutSeconds);
  pid_t Pid() const { return pid_; }
  int ExitCode() const { return exitCode_; }      // -1 unless it exited
  int TermSignal() const { return termSignal_; }  // 0 unless a signal ended it
  std::string Output() const;       // standard output: the console
  std::string ErrorOutput() const;  // standard error

 private:
  bool Ended() const { return exitCode_ >= 0 || termSignal_ != 0; }
  // Collects the end of the process if it has ended; true if it has.
  bool Reap();

  pid_t pid_ = -1;
  std::string outputPath_;
  std::string errorPath_;
  int exitCode_ = -1;
  int termSignal_ = 0;
};

// Runs vok_server to its end (at most timeoutSeconds); the process's output
// in *output when given. Returns the exit code, or -1 on a timeout or signal.
int RunServerToEnd(const std::string& workingFolder, const std::vector<std::string>& args,
                   double timeoutSeconds, std::string* output = nullptr);

}  // namespace testsupport
