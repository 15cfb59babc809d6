// The client's console on a real terminal (a pseudo-terminal): lines that
// arrive while a line is being typed are printed above the prompt, which is
// drawn again with what was typed so far; typed lines are edited and taken
// whole; the terminal's settings come back at the end.
#include "support/client/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

using vokclient::Terminal;

namespace {

constexpr int WAIT_MS = 20000;  // generous for a loaded machine and the sanitizer build

// The child's side: a Terminal on the pseudo-terminal, shown lines coming
// from a pipe (as the server's lines come from the socket), every typed
// line answered with "got: LINE".
[[noreturn]] void RunConsole(int events) {
  {
    Terminal terminal;
    if (!terminal.Interactive()) _exit(3);
    terminal.StartPrompt();
    bool open = true;
    while (open) {
      pollfd entries[2] = {{events, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (poll(entries, 2, -1) < 0) _exit(4);
      if (entries[0].revents) {
        char text[256];
        const ssize_t count = read(events, text, sizeof text);
        if (count <= 0) _exit(5);
        terminal.Show(std::string(text, static_cast<std::size_t>(count)));
      }
      if (!entries[1].revents) continue;
      open = terminal.Read();
      std::string line;
      while (terminal.NextLine(line)) terminal.Show("got: " + line);
    }
    terminal.EndPrompt();
  }
  _exit(0);
}

// Reads the terminal's output until it holds `part`.
bool ReadUntil(int master, std::string& seen, const std::string& part) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (seen.find(part) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd entry{master, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[1024];
    const ssize_t count = read(master, chunk, sizeof chunk);
    if (count <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(count));
  }
  return true;
}

// Ends the child when a check stops the test early.
struct ChildGuard {
  pid_t pid;
  bool reaped = false;
  ~ChildGuard() {
    if (reaped) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

void Type(int master, const std::string& keys) {
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

TEST(ClientTerminal, IncomingLinesArePrintedAboveThePromptAndWhatIsTyped) {
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(events[1]);
    RunConsole(events[0]);
  }
  close(events[0]);
  ChildGuard guard{child};
  std::string seen;

  ASSERT_TRUE(ReadUntil(master, seen, "> ")) << seen;
  Type(master, "say hel");
  ASSERT_TRUE(ReadUntil(master, seen, "> say hel")) << seen;
  // A line arrives while "say hel" is typed: the prompt line is cleared,
  // the line printed, and the prompt drawn again with the typed keys.
  ASSERT_EQ(write(events[1], "Bob: hi", 7), 7);
  EXPECT_TRUE(ReadUntil(master, seen, "say hel\r\033[KBob: hi\r\n> say hel")) << seen;
  // Backspace and Ctrl-U edit the line; escape sequences (an arrow key) are
  // skipped; the line is taken whole at the line end.
  Type(master, "\x7f\x7fy\033[Dx");
  ASSERT_TRUE(ReadUntil(master, seen, "> say hyx")) << seen;
  Type(master, "\r");
  EXPECT_TRUE(ReadUntil(master, seen, "> say hyx\r\n")) << seen;
  EXPECT_TRUE(ReadUntil(master, seen, "\r\033[Kgot: say hyx\r\n> ")) << seen;
  Type(master, "junk\x15quit\r");
  EXPECT_TRUE(ReadUntil(master, seen, "got: quit\r\n")) << seen;
  EXPECT_EQ(seen.find("got: junk"), std::string::npos) << seen;

  // Ctrl-D on an empty line ends the input; the keys were read unechoed,
  // and the terminal echoes again once the console is gone.
  Type(master, "\x04");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.reaped = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  termios after{};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
  close(events[1]);
  close(master);
}

}  // namespace
