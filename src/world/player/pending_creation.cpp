#include "world/player/pending_creation.h"

#include <cctype>

namespace {

bool SameName(const std::string& a, const std::string& b, NameMatch match) {
  if (match == NameMatch::EXACT) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    // LIKE folds ASCII letters only; other bytes must match as they are.
    if (x != y && (x >= 0x80 || y >= 0x80 || std::tolower(x) != std::tolower(y))) return false;
  }
  return true;
}

bool TimedOut(const PendingCreation& creation, std::int64_t nowMs, double timeoutSeconds) {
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
        code = HasRow(rules.selectRow(creation.name)) ? rules.created : rules.failed;
        return true;
      case AsyncOutcome::PENDING:
        break;
    }
  }
  if (!TimedOut(creation, nowMs, rules.timeoutSeconds)) return false;
  code = rules.timedOut;
  return true;
}

}  // namespace

bool NameIsBeingCreated(const PendingCreations& pending, const std::string& name, NameMatch match) {
  for (const auto& entry : pending) {
    if (SameName(entry.second.name, name, match)) return true;
  }
  return false;
}

void SettleOneCreation(PendingCreations& pending, std::int64_t nowMs, const CreationRules& rules) {
  for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
    std::uint8_t code;
    if (!SettlingCode(entry->second, nowMs, rules, code)) continue;
    const PendingCreation settled = entry->second;
    pending.erase(entry);
    rules.reply(code, settled);
    return;
  }
}
