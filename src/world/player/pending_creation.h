// A creation (of an account or a player) waiting for its row: the insert is
// queued on the asynchronous writer as a watched batch, and the frame loop
// settles the creation once the writer says the batch is done (written or
// failed) or the creation's time runs out. Nothing is read for a creation
// whose batch is still waiting. Frame thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "db/async_database.h"
#include "db/database.h"
#include "net/connection_identity.h"

struct PendingCreation {
  std::string name;
  ConnectionId connection;  // the reply goes to this client only
  std::int64_t stampMs = 0;
  // The insert's batch; 0 when unknown, and then the row is looked for
  // every frame instead.
  AsyncTicket insert = 0;
};

// Socket to its one waiting creation.
using PendingCreations = std::map<int, PendingCreation>;

// What settles the creations of one kind.
struct CreationRules {
  DBresultPtr (*selectRow)(const std::string& name);  // the row a finished creation leaves
  double timeoutSeconds;
  std::uint8_t created;   // the code when the row is there
  std::uint8_t timedOut;  // the code when the time ran out first
  std::uint8_t failed;    // the code when the insert failed (or left no row)
  void (*reply)(std::uint8_t code, const PendingCreation& settled);
};

// Whether a waiting creation asks for the name requested: exactly that name,
// or, given matches, a name for which matches(waiting name, requested) holds.
bool NameIsBeingCreated(const PendingCreations& pending, const std::string& requested,
                        bool (*matches)(const std::string& waiting, const std::string& requested) = nullptr);
// Whether the socket's client (the one there now) has a creation waiting.
bool HasWaitingCreation(const PendingCreations& pending, int socket);
// Settles at most one waiting creation, the first (in socket order) whose
// insert is done or whose time has run out at nowMs: it leaves pending, then
// gets its reply. A done insert is confirmed by one read of its row.
void SettleOneCreation(PendingCreations& pending, std::int64_t nowMs, const CreationRules& rules);
