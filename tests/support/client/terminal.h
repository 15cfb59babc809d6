// The client's console: what arrives is printed above a prompt that keeps
// the line being typed, and typed lines are read without blocking.
//
// Interactive when standard input and output are both terminals: the
// terminal then hands over each key without echo (restored when the object
// goes, also after Ctrl-C ends the play), and the line is edited here
// (backspace, Ctrl-U, Ctrl-D on an empty line ends the input; other control
// keys and escape sequences are ignored). Otherwise input is read as lines
// and output is plain lines, with no prompt. One thread.
#pragma once

#include <termios.h>

#include <string>

namespace vokclient {

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Interactive() const { return interactive_; }

  // Shows the prompt (and the line typed so far) from now on, until
  // EndPrompt takes it away.
  void StartPrompt();
  void EndPrompt();
  // Prints a line (which may hold several) above the prompt.
  void Show(const std::string& text);
  // The same on standard error.
  void ShowError(const std::string& text);

  // Takes what standard input has now. False at the end of the input.
  bool Read();
  // The next whole line typed, without its line end.
  bool NextLine(std::string& line);
  // What was typed after the last line end (at the end of the input).
  std::string Rest();

 private:
  void Key(char key);
  void ClearPrompt();
  void DrawPrompt();

  bool interactive_ = false;
  bool prompting_ = false;
  bool ended_ = false;
  bool restore_ = false;
  int escape_ = 0;  // 0, or how far into an escape sequence being skipped
  std::string typed_;    // the line being typed (interactive)
  std::string pending_;  // lines typed and not yet taken, each ended by '\n'
  termios saved_{};      // the terminal's settings, restored at the end
};

}  // namespace vokclient
