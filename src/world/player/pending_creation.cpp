#include "world/player/pending_creation.h"

bool NameIsBeingCreated(const PendingCreations& pending, const std::string& name) {
  for (const auto& entry : pending) {
    if (entry.second.name == name) return true;
  }
  return false;
}

void SettleOneCreation(PendingCreations& pending, std::int64_t nowMs, const CreationRules& rules) {
  for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
    std::uint8_t code;
    if (HasRow(rules.selectRow(entry->second.name))) {
      code = rules.created;
    } else if (static_cast<double>(nowMs - entry->second.stampMs) / 1000.0 > rules.timeoutSeconds) {
      code = rules.timedOut;
    } else {
      continue;
    }
    const PendingCreation settled = entry->second;
    pending.erase(entry);
    rules.reply(code, settled);
    return;
  }
}
