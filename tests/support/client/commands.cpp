/*
 * Turns one typed line into a Command. ParseCommand splits the line into words and picks the
 * command by the first word. It then fills send with a demo message wrapped by ScriptObjectPacket,
 * or sets reply, quit, quiet or where. Arguments are checked here, so a malformed or pointless
 * line yields only a reply and sends nothing to the server.
 */
#include "support/client/commands.h"

#include "support/client/demo_messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vokclient {

const char* const COMMAND_HELP =
    "Commands:\n"
    "  move DX DY   step by DX, DY (one tile: each from -1 to 1)\n"
    "  to X Y       walk to X, Y along a path\n"
    "  where        say where you are\n"
    "  say TEXT     say something to the players on your map\n"
    "  quiet        hide the creatures' moves\n"
    "  verbose      show the creatures' moves again\n"
    "  help         show these commands\n"
    "  quit         log out and end (also: logout, or the end of the input)";

namespace {

// A whole decimal number in int range, nothing before or after it.
std::optional<int> WholeNumber(const std::string& word) {
  // strtol on an empty string parses nothing and leaves end on the terminating '\0', so the word
  // would pass as 0 without this check.
  if (word.empty()) return std::nullopt;
  // strtol sets errno only on overflow, so errno is cleared first to tell a fresh ERANGE from a
  // stale one.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  // "3x" leaves end on 'x' and is refused. Where long is 64-bit, "3000000000" gets through strtol
  // but fails the int32 range check.
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Exactly two whole numbers after the command word.
bool TwoNumbers(const std::vector<std::string>& words, int& a, int& b) {
  // The command word plus exactly two arguments: "move 1" and "move 1 0 2" both fail here.
  if (words.size() != 3) return false;
  const std::optional<int> first = WholeNumber(words[1]);
  const std::optional<int> second = WholeNumber(words[2]);
  if (!first || !second) return false;
  a = *first;
  b = *second;
  return true;
}

Command Reply(const std::string& text) {
  Command command;
  command.reply = text;
  return command;
}

// Only send is set, so reply stays empty and the player sees nothing until the server answers.
Command Send(const ScriptValue& message) {
  Command command;
  command.send = ScriptObjectPacket(message);
  return command;
}

// Either mode also carries a reply. quiet holds true or false, so the caller can tell that it was
// asked for from an unset optional.
Command Quiet(bool quiet) {
  Command command = Reply(quiet ? "Creatures' moves are hidden; verbose shows them again."
                                : "Creatures' moves are shown.");
  command.quiet = quiet;
  return command;
}

}  // namespace

Command ParseCommand(const std::string& line, std::optional<Cell> at) {
  std::istringstream in(line);
  std::vector<std::string> words;
  // operator>> skips runs of blanks, so "move  1   -1" gives three words.
  for (std::string word; in >> word;) words.push_back(word);
  // A blank line gives a default Command: nothing sent, an empty reply and no quit.
  if (words.empty()) return Command();
  const std::string& name = words[0];
  int a = 0;
  int b = 0;
  if (name == "quit" || name == "logout" || name == "exit") {
    Command command;
    command.quit = true;
    return command;
  }
  if (name == "move" || name == "m") {
    if (!TwoNumbers(words, a, b)) return Reply("move takes two whole numbers: move DX DY, each from -1 to 1");
    // Only the all-zero step is refused here. The -1 to 1 range is not checked, so "move 5 0" is
    // sent as it is.
    if (a == 0 && b == 0) return Reply("move 0 0 goes nowhere: DX or DY is -1 or 1");
    return Send(StepMessage(a, b));
  }
  if (name == "to") {
    // Negative targets are refused; no upper bound is checked here.
    if (!TwoNumbers(words, a, b) || a < 0 || b < 0) return Reply("to takes two whole numbers from 0 up: to X Y");
    // With at = {3,4}, "to 3 4" only replies. When at is unknown, the walk is sent.
    if (at && at->x == a && at->y == b) return Reply("you are at " + std::to_string(a) + "," + std::to_string(b) + " already");
    return Send(WalkMessage(a, b));
  }
  if (name == "say") {
    // Takes the raw text after the command word, so inner spacing survives. For "  say  hi
    // there", find gives 2, plus 3 is 5, and start moves on to 7, which keeps "hi   there".
    const std::size_t start = line.find_first_not_of(" \t", line.find("say") + 3);
    // "say" alone, or followed only by blanks, has nothing to send.
    if (start == std::string::npos) return Reply("say what? say TEXT");
    return Send(ChatMessage(line.substr(start)));
  }
  if (name == "where") {
    Command command;
    command.where = true;
    return command;
  }
  if (name == "quiet") return Quiet(true);
  if (name == "verbose") return Quiet(false);
  if (name == "help" || name == "?") return Reply(COMMAND_HELP);
  return Reply("unknown command: " + name + "; type help");
}

}  // namespace vokclient
