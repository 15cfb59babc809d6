/*
 * Settles account or player creations that wait for their row, at most one per call.
 * SettleOneCreation walks the map in socket order and asks SettlingCode for each entry.
 * SettlingCode goes by the insert's writer ticket when there is one, polls the row when there is
 * none, and falls back to the timeout. The first entry that settles is erased and then replied to.
 */
#include "world/player/pending_creation.h"

namespace {

bool TimedOut(const PendingCreation& creation, std::int64_t nowMs, double timeoutSeconds) {
  // The comparison is strict. With a 10-second timeout, an entry stamped at 1000 ms times out at
  // 11001 ms but not at 11000 ms.
  return static_cast<double>(nowMs - creation.stampMs) / 1000.0 > timeoutSeconds;
}

// The code that settles the creation now; false while it still waits.
bool SettlingCode(const PendingCreation& creation, std::int64_t nowMs, const CreationRules& rules,
                  std::uint8_t& code) {
  if (creation.insert == 0) {
    // No ticket to go by: the table is asked each frame.
    if (HasRow(rules.selectRow(creation.name))) {
      code = rules.created;
      return true;
    }
  } else {
    switch (TakeAsyncOutcome(creation.insert)) {
      case AsyncOutcome::FAILED:
        code = rules.failed;
        return true;
      case AsyncOutcome::WRITTEN:
        // A written batch is still confirmed by one read, and a missing row counts as failed.
        code = HasRow(rules.selectRow(creation.name)) ? rules.created : rules.failed;
        return true;
      case AsyncOutcome::PENDING:
        break;
    }
  }
  // The timeout is checked only after the outcome, so an insert that finished in the same frame
  // wins over it.
  if (!TimedOut(creation, nowMs, rules.timeoutSeconds)) return false;
  code = rules.timedOut;
  return true;
}

}  // namespace

bool NameIsBeingCreated(const PendingCreations& pending, const std::string& requested,
                        bool (*matches)(const std::string& waiting, const std::string& requested)) {
  for (const auto& entry : pending) {
    const std::string& waiting = entry.second.name;
    // Without matches, only an exact name compare is made.
    if (matches ? matches(waiting, requested) : waiting == requested) return true;
  }
  return false;
}

bool HasWaitingCreation(const PendingCreations& pending, int socket) {
  const auto found = pending.find(socket);
  // The socket number may now belong to another client; only the connection there now counts.
  return found != pending.end() && IsCurrentConnection(found->second.connection);
}

void SettleOneCreation(PendingCreations& pending, std::int64_t nowMs, const CreationRules& rules) {
  for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
    std::uint8_t code;
    if (!SettlingCode(entry->second, nowMs, rules, code)) continue;
    // The entry is copied before erase invalidates it. The reply then runs with the entry already
    // gone from pending, and the return follows because the loop's iterator is no longer valid.
    const PendingCreation settled = entry->second;
    pending.erase(entry);
    rules.reply(code, settled);
    return;
  }
}
