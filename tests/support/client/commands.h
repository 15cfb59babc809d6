// The commands of the command-line client for the demo game, read from one
// typed line: what to send to the server, and the words for the player when
// nothing is sent (help, or why the line did nothing).
#pragma once

#include "support/client/client_packets.h"
#include "support/client/world_view.h"

#include <optional>
#include <string>

namespace vokclient {

extern const char* const COMMAND_HELP;

struct Command {
  std::optional<Packet> send;
  std::string reply;          // for the player; empty when there is nothing to say
  bool quit = false;          // log out and end
  std::optional<bool> quiet;  // quiet (true) or verbose (false) asked for
  bool where = false;         // the player's own position asked for
};

// `at` is where the player stands, when known: a walk to there goes nowhere.
Command ParseCommand(const std::string& line, std::optional<Cell> at = std::nullopt);

}  // namespace vokclient
