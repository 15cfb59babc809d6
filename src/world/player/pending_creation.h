// A creation (of an account or a player) waiting for its row: the insert is
// queued on the asynchronous writer, and the frame loop looks for the row
// until it appears or the creation's time runs out. Frame thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "db/database.h"
#include "net/connection_identity.h"

struct PendingCreation {
  std::string name;
  ConnectionId connection;  // the reply goes to this client only
  std::int64_t stampMs = 0;
};

// Socket to its one waiting creation.
using PendingCreations = std::map<int, PendingCreation>;

// What settles the creations of one kind.
struct CreationRules {
  DBresultPtr (*selectRow)(const std::string& name);  // the row a finished creation leaves
  double timeoutSeconds;
  std::uint8_t created;   // the code when the row is there
  std::uint8_t timedOut;  // the code when the time ran out first
  void (*reply)(std::uint8_t code, const PendingCreation& settled);
};

// Whether a waiting creation asks for name.
bool NameIsBeingCreated(const PendingCreations& pending, const std::string& name);
// Settles at most one waiting creation, the first whose row is there or
// whose time has run out at nowMs: it leaves pending, then gets its reply.
void SettleOneCreation(PendingCreations& pending, std::int64_t nowMs, const CreationRules& rules);
