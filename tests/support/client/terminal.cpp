/*
 * Reads the console for a line-based client and prints arriving text above a prompt line that
 * shows what has been typed so far. When both standard input and output are terminals, the
 * constructor switches the terminal to key-by-key reading without echo and keeps the old settings
 * for the destructor. Read takes a chunk of input: on a terminal each byte goes through Key, which
 * edits typed_ and moves finished lines into pending_; otherwise the bytes go straight to
 * pending_. NextLine and Rest then hand lines out of pending_. Show and ShowError clear the
 * prompt, print, and draw it again.
 */
#include "support/client/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vokclient {

namespace {

constexpr const char* PROMPT = "> ";
constexpr const char* CLEAR_LINE = "\r\033[K";
constexpr char CTRL_D = 0x04;
constexpr char CTRL_U = 0x15;
constexpr char BACKSPACE = 0x08;
constexpr char DELETE = 0x7F;
constexpr char ESCAPE = 0x1B;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Terminal::Terminal() {
  // On any failure here interactive_ and restore_ stay false, so input is read as plain lines, no
  // prompt is drawn and the destructor leaves the settings alone.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios keys = saved_;
  // Each key as it is typed, without echo; Ctrl-C still interrupts.
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // With VMIN 1 and VTIME 0, read waits for at least one byte and uses no timer.
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return;
  interactive_ = true;
  restore_ = true;
}

Terminal::~Terminal() {
  EndPrompt();
  if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void Terminal::StartPrompt() {
  prompting_ = interactive_;
  DrawPrompt();
}

void Terminal::EndPrompt() {
  ClearPrompt();
  std::cout.flush();
  prompting_ = false;
}

void Terminal::ClearPrompt() {
  if (prompting_) std::cout << CLEAR_LINE;
}

void Terminal::DrawPrompt() {
  if (prompting_) std::cout << PROMPT << typed_ << std::flush;
}

void Terminal::Show(const std::string& text) {
  ClearPrompt();
  std::cout << text << "\n";
  DrawPrompt();
  std::cout.flush();
}

void Terminal::ShowError(const std::string& text) {
  ClearPrompt();
  std::cout.flush();
  std::cerr << text << std::endl;
  DrawPrompt();
}

bool Terminal::Read() {
  if (ended_) return false;
  char chunk[4096];
  const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
  if (count <= 0) {
    ended_ = true;
    return false;
  }
  // Bytes after a Ctrl-D that ends the input are dropped, even when they came in the same chunk.
  for (ssize_t i = 0; i < count && !ended_; ++i) {
    if (interactive_) {
      Key(chunk[i]);
    } else {
      pending_ += chunk[i];
    }
  }
  return !ended_;
}

// One key of an interactive terminal.
void Terminal::Key(char key) {
  // The skip counts its steps. For an arrow key, ESC [ D gives 1, then 2 for '[', then back to 0
  // for 'D' (0x44, a final byte). An ESC followed by any byte other than '[' or 'O' ends the skip
  // at once and drops that byte.
  if (escape_ != 0) {
    // ESC, then '[' or 'O', then parameter bytes up to a final letter.
    const bool final = escape_ > 1 && key >= 0x40 && key <= 0x7E;
    escape_ = (escape_ == 1 && key != '[' && key != 'O') || final ? 0 : escape_ + 1;
    return;
  }
  if (key == '\n' || key == '\r') {
    ClearPrompt();
    // The finished line is printed in full, so it stays on screen above the new empty prompt.
    if (prompting_) std::cout << PROMPT << typed_ << "\n";
    pending_ += typed_ + "\n";
    typed_.clear();
    DrawPrompt();
  } else if (key == DELETE || key == BACKSPACE) {
    while (!typed_.empty() && IsUtf8Continuation(typed_.back())) typed_.pop_back();
    if (!typed_.empty()) typed_.pop_back();
    ClearPrompt();
    DrawPrompt();
  } else if (key == CTRL_U) {
    typed_.clear();
    ClearPrompt();
    DrawPrompt();
  } else if (key == CTRL_D) {
    // Ctrl-D on a line that already holds text is ignored.
    if (typed_.empty()) ended_ = true;
  } else if (key == ESCAPE) {
    escape_ = 1;
  } else if (static_cast<unsigned char>(key) >= 0x20) {
    typed_ += key;
    if (prompting_) std::cout << key << std::flush;
  }
}

bool Terminal::NextLine(std::string& line) {
  const std::size_t end = pending_.find('\n');
  if (end == std::string::npos) return false;
  line = pending_.substr(0, end);
  // Drops the '\r' of CRLF line ends from non-interactive input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pending_.erase(0, end + 1);
  return true;
}

std::string Terminal::Rest() {
  std::string rest;
  rest.swap(pending_);
  rest += typed_;
  typed_.clear();
  return rest;
}

}  // namespace vokclient
