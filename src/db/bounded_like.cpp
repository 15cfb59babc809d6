#include "db/bounded_like.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"

namespace {

// The work of matching a pattern with '%' grows with at most the product of
// the two lengths (about a nanosecond per unit at worst). A single pair whose
// product passes this could spend the allowance alone.
constexpr std::uint64_t MAX_PAIR_COST = 2'000'000;
// A pattern without '%' costs at most the shorter length per row; one longer
// than this may still cost milliseconds against many long names, and is
// held to the allowance too.
constexpr std::size_t LONG_PATTERN_BYTES = 255;
// The clock is read once this much work may have been done since its last
// reading, so that a check over many short names reads it a few times only.
constexpr std::uint64_t COST_BETWEEN_CLOCK_READS = 50'000;

struct Check {
  double deadline = 0;
  std::uint64_t costSinceClock = 0;
  bool spent = false;
};

// The synchronous connections, the only ones with the function, belong to
// the frame thread.
Check& CurrentCheck() {
  static Check check;
  return check;
}

// Whether the current check's allowance is spent, counting cost as done.
bool AllowanceSpent(std::uint64_t cost) {
  Check& check = CurrentCheck();
  if (check.spent) return true;
  check.costSinceClock += cost;
  if (check.costSinceClock < COST_BETWEEN_CLOCK_READS) return false;
  check.costSinceClock = 0;
  check.spent = platform::MonotonicSeconds() >= check.deadline;
  return check.spent;
}

// Whether the pattern holds '%'. Looked for once per statement: the pattern
// is the same on every row, and reading 50,000 bytes again for each of them
// would cost more than the matching.
bool HasAnySequence(sqlite3_context* context, const unsigned char* pattern, std::size_t patternBytes) {
  static const bool HAS = true;
  static const bool HAS_NOT = false;
  if (const void* known = sqlite3_get_auxdata(context, 0)) return *static_cast<const bool*>(known);
  const bool has = std::memchr(pattern, '%', patternBytes) != nullptr;
  sqlite3_set_auxdata(context, 0, const_cast<bool*>(has ? &HAS : &HAS_NOT), nullptr);
  return has;
}

void BoundedLike(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* pattern = sqlite3_value_text(values[0]);
  const std::size_t patternBytes = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
  const unsigned char* text = sqlite3_value_text(values[1]);
  const std::size_t textBytes = static_cast<std::size_t>(sqlite3_value_bytes(values[1]));
  if (pattern == nullptr || text == nullptr) {  // as LIKE: NULL against anything is NULL
    sqlite3_result_null(context);
    return;
  }
  const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (patternBytes > static_cast<std::size_t>(limit)) {
    sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  // Without '%' the match is one pass over the shorter of the two, like an
  // equality: a name of usual length is matched in full however many rows
  // there are, as an equality would be.
  const bool anySequence = HasAnySequence(context, pattern, patternBytes);
  if (anySequence || patternBytes > LONG_PATTERN_BYTES) {
    const std::uint64_t cost = anySequence ? static_cast<std::uint64_t>(patternBytes + 1) * (textBytes + 1)
                                           : std::min(patternBytes, textBytes) + 1;
    if (cost > MAX_PAIR_COST || AllowanceSpent(cost)) {
      sqlite3_result_int(context, 1);
      return;
    }
  }
  const char* patternText = reinterpret_cast<const char*>(pattern);
  const bool match = sqlite3_strlike(patternText, reinterpret_cast<const char*>(text), 0) == 0;
  sqlite3_result_int(context, match ? 1 : 0);
}

}  // namespace

void BeginBoundedLikeCheck() {
  Check& check = CurrentCheck();
  check.deadline = platform::MonotonicSeconds() + BOUNDED_LIKE_ALLOWANCE_SECONDS;
  check.costSinceClock = 0;
  check.spent = false;
}

bool RegisterBoundedLike(sqlite3* connection) {
  // Not deterministic: its answer also depends on the check's allowance.
  return sqlite3_create_function(connection, "bounded_like", 2, SQLITE_UTF8, nullptr, &BoundedLike, nullptr,
                                 nullptr) == SQLITE_OK;
}
