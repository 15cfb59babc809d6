/*
 * Holds the SQL for player.db. Reads run synchronously through Read, and writes go to the
 * asynchronous writer. Writes made through WriteFor record their ticket under the player's key in
 * WritesInFlight. PlayerHasWritesInFlight and AwaitPlayerWrites look that ticket up before a
 * player's rows are read, and AwaitPlayerWrites charges each wait to frameWaitSeconds, which
 * StartFrameOfPlayerWaits resets. Writes through Write or plain QueueAsyncQuery are not recorded;
 * these are the login stamp, the password update, item deletion and the item property inserts and
 * updates. Name checks shorten a LIKE pattern with ShortestLikePattern before bounded_like sees
 * it.
 */
#include "world/player/player_database.h"

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "core/text_util.h"
#include "platform/clock.h"

namespace {

DBresultPtr Read(const char* sql, const DBParams& params) { return QueryDatabase(DB_PLAYER, sql, params); }

// The last write queued for each player that may not have run yet.
class WritesInFlight {
 public:
  // Pruning happens before the insert, once the map has reached pruneAt_; a player's newer ticket
  // then replaces the older one.
  void Note(std::int64_t playerKey, AsyncTicket ticket) {
    if (byPlayer_.size() >= pruneAt_) Prune();
    byPlayer_[playerKey] = ticket;
  }
  AsyncTicket LastOf(std::int64_t playerKey) const {
    const auto found = byPlayer_.find(playerKey);
    // 0 stands for no recorded write, and the callers read it as nothing in flight.
    return found == byPlayer_.end() ? 0 : found->second;
  }
  void Forget(std::int64_t playerKey) { byPlayer_.erase(playerKey); }

 private:
  // Players whose writes are done need no entry; pruning when the table has
  // doubled keeps its cost per write constant.
  void Prune() {
    for (auto entry = byPlayer_.begin(); entry != byPlayer_.end();) {
      // erase returns the next iterator, so only kept entries advance with std::next.
      entry = IsAsyncTicketDone(entry->second) ? byPlayer_.erase(entry) : std::next(entry);
    }
    // If 600 entries remain, the next prune comes at 1200; if 10 remain, it comes at 256.
    pruneAt_ = std::max<std::size_t>(MIN_PRUNE_SIZE, 2 * byPlayer_.size());
  }

  static constexpr std::size_t MIN_PRUNE_SIZE = 256;
  std::unordered_map<std::int64_t, AsyncTicket> byPlayer_;
  std::size_t pruneAt_ = MIN_PRUNE_SIZE;
};

WritesInFlight& InFlight() {
  // The table is built on first use and lives for the rest of the program.
  static WritesInFlight writes;
  return writes;
}

void WriteFor(std::int64_t playerKey, AsyncBatch batch) {
  InFlight().Note(playerKey, QueueAsyncQuery(DB_PLAYER, std::move(batch)));
}

void WriteFor(std::int64_t playerKey, const char* sql, DBParams params) {
  WriteFor(playerKey, AsyncBatch{AsyncStatement{sql, std::move(params)}});
}

void WriteFor(const std::string& playerKey, const char* sql, DBParams params) {
  // A key text that KeyNumber turns into 0 is recorded under player 0.
  WriteFor(KeyNumber(playerKey), sql, std::move(params));
}

// The ticket is discarded, so no read waits for these writes.
void Write(const char* sql, DBParams params) { QueueAsyncQuery(DB_PLAYER, sql, std::move(params)); }

}  // namespace

std::int64_t KeyNumber(const std::string& key) { return LeadingInteger(key.c_str()); }

// --- accounts ----------------------------------------------------------------

DBresultPtr SelectAccountKeys(const std::string& name) {
  return Read("SELECT key FROM account WHERE name = ?", {name});
}

DBresultPtr SelectAccountKey(const std::string& name) {
  return Read("SELECT key FROM account WHERE name = ? LIMIT 1", {name});
}

DBresultPtr SelectAccountLogin(const std::string& name) {
  return Read("SELECT key, password FROM account WHERE name = ? LIMIT 1", {name});
}

AsyncTicket QueueAccountInsert(const std::string& name, const std::string& email, const std::string& password) {
  // This is a watched query, so the batch's outcome can later be taken by its ticket
  // (TakeAsyncOutcome); password is already the stored form here.
  return QueueWatchedAsyncQuery(
      DB_PLAYER,
      {{"INSERT INTO account (key, name, email, password) VALUES (NULL, ?, ?, ?)", {name, email, password}}});
}

// The update goes through Write, because an account key is not a player key and no player read
// waits on it.
void QueueAccountPasswordUpdate(const std::string& key, const std::string& password) {
  Write("UPDATE account SET password = ? WHERE key = ?", {password, key});
}

// --- players -----------------------------------------------------------------

DBresultPtr SelectPlayerNamesOfAccount(const std::string& accountKey) {
  return Read("SELECT name FROM player WHERE account_key = ?", {accountKey});
}

std::string ShortestLikePattern(const std::string& pattern) {
  std::string shortest;
  shortest.reserve(pattern.size());
  bool anySequence = false;  // a '%' in the run of wildcards being read
  // Literals and '_' are copied at once, but a '%' is held back until its run of wildcards ends.
  // For "a%_%%b": 'a' is copied, '_' is copied inside the run, and 'b' first writes one '%',
  // giving "a_%b".
  for (const char c : pattern) {
    if (c == '%') {
      anySequence = true;
      continue;
    }
    if (c != '_' && anySequence) {
      shortest += '%';
      anySequence = false;
    }
    shortest += c;
  }
  // A run at the end of the pattern has no literal to flush its '%', so it is written here.
  if (anySequence) shortest += '%';
  return shortest;
}

DBresultPtr CountPlayersNamedLike(const std::string& pattern) {
  // The pattern is bound as the first argument of bounded_like and the stored name as the second.
  return Read("SELECT COUNT(*) FROM player WHERE bounded_like(?, name)", {ShortestLikePattern(pattern)});
}

DBresultPtr CountRestrictedNamesLike(const std::string& pattern) {
  return Read("SELECT COUNT(*) FROM restricted_names WHERE bounded_like(?, name)", {ShortestLikePattern(pattern)});
}

bool NameIsLike(const std::string& name, const std::string& pattern) {
  const DBresultPtr match = Read("SELECT bounded_like(?, ?)", {ShortestLikePattern(pattern), name});
  // Both a missing row and a nonzero cell give true, so only a row whose first cell is 0 rejects
  // the name.
  return !HasRow(match) || match->GetInt(0, 0) != 0;
}

int PlayerNamePatternLimit() { return LikePatternLimit(DB_PLAYER); }

AsyncTicket QueuePlayerInsert(std::int64_t accountKey, const std::string& name) {
  // This is watched like the account insert; the new player's map and position start at -1.
  return QueueWatchedAsyncQuery(DB_PLAYER, {{"INSERT INTO player (key, account_key, name, status, datetime, map,"
                                             " posx, posy) VALUES (NULL, ?, ?, 0, DATETIME('NOW'), -1, -1, -1)",
                                             {accountKey, name}}});
}

DBresultPtr SelectPlayerKey(const std::string& name) {
  return Read("SELECT key FROM player WHERE name = ? LIMIT 1", {name});
}

DBresultPtr SelectPlayerForLogin(const std::string& name, const std::string& accountKey) {
  return Read("SELECT key, status FROM player WHERE name = ? AND account_key = ? LIMIT 1", {name, accountKey});
}

void QueuePlayerLoginStamp(std::int64_t playerKey) {
  // Not remembered against the player: no read of its rows depends on it,
  // and the start that follows every login would otherwise wait for it.
  Write("UPDATE player SET datetime = DATETIME('NOW'), status = 1 WHERE key = ?", {playerKey});
}

DBresultPtr SelectPlayerPosition(const std::string& playerKey) {
  return Read("SELECT map, posx, posy FROM player WHERE key = ? LIMIT 1", {playerKey});
}

void QueuePlayerMap(std::int64_t playerKey, std::int64_t mapId) {
  // Recorded under the player, so a later read of its rows waits for this update.
  WriteFor(playerKey, "UPDATE player SET map = ? WHERE key = ?", {mapId, playerKey});
}

void QueuePlayerPosition(std::int64_t playerKey, std::int64_t x, std::int64_t y) {
  WriteFor(playerKey, "UPDATE player SET posx = ?, posy = ? WHERE key = ?", {x, y, playerKey});
}

void QueuePlayerPlace(std::int64_t playerKey, std::int64_t mapId, std::int64_t x, std::int64_t y) {
  WriteFor(playerKey, "UPDATE player SET map = ?, posx = ?, posy = ? WHERE key = ?", {mapId, x, y, playerKey});
}

void QueuePlayerLogoutStatus(std::int64_t playerKey) {
  WriteFor(playerKey, "UPDATE player SET status = 0 WHERE key = ?", {playerKey});
}

DBresultPtr SelectPlayerForDeletion(std::int64_t accountKey, const std::string& name) {
  return Read("SELECT key, status FROM player WHERE account_key = ? AND name = ? LIMIT 1", {accountKey, name});
}

DBresultPtr SelectInventoryKeysForDeletion(std::int64_t playerKey) {
  return Read("SELECT key FROM inventory WHERE player_key = ?", {playerKey});
}

void QueuePlayerDeletion(std::int64_t playerKey, const std::string& name,
                         const std::vector<std::int64_t>& inventoryKeys) {
  AsyncBatch batch;
  // Item property rows are deleted before the items, and the items before the player's properties
  // and its row, all in one transaction. The inventory delete is skipped when no item keys were
  // read.
  batch.push_back({"BEGIN TRANSACTION", {}});
  for (const std::int64_t itemKey : inventoryKeys) {
    batch.push_back({"DELETE FROM inventory_properties WHERE inventory_key = ?", {itemKey}});
  }
  if (!inventoryKeys.empty()) batch.push_back({"DELETE FROM inventory WHERE player_key = ?", {playerKey}});
  batch.push_back({"DELETE FROM player_properties WHERE player_key = ?", {playerKey}});
  // The name is matched too, so the row goes only while that key still has this name.
  batch.push_back({"DELETE FROM player WHERE key = ? AND name = ?", {playerKey, name}});
  batch.push_back({"COMMIT", {}});
  WriteFor(playerKey, std::move(batch));
}

// --- player properties -------------------------------------------------------

void QueuePlayerPropertyInsert(const std::string& propertyId, const StoredValue& value,
                               const std::string& playerKey, const std::string& priority) {
  // The player key text is turned into a number (KeyNumber) to record the ticket.
  WriteFor(playerKey,
           "INSERT INTO player_properties (key, property_id, value_type, value, player_key, priority)"
           " VALUES (NULL, ?, ?, ?, ?, ?)",
           {propertyId, value.type, value.text, playerKey, priority});
}

DBresultPtr SelectPlayerPropertyKey(const std::string& propertyId, const std::string& playerKey) {
  return Read("SELECT key FROM player_properties WHERE property_id = ? AND player_key = ? LIMIT 1",
              {propertyId, playerKey});
}

void QueuePlayerPropertyUpdate(const std::string& rowKey, const std::string& playerKey, const StoredValue& value) {
  // The statement matches on rowKey alone; playerKey serves only to record the ticket.
  WriteFor(playerKey, "UPDATE player_properties SET value_type = ?, value = ? WHERE key = ?",
           {value.type, value.text, rowKey});
}

void QueuePlayerPropertyUpdateById(const std::string& propertyId, const std::string& playerKey,
                                   const StoredValue& value) {
  WriteFor(playerKey,
           "UPDATE player_properties SET value_type = ?, value = ? WHERE property_id = ? AND player_key = ?",
           {value.type, value.text, propertyId, playerKey});
}

DBresultPtr SelectPlayerProperties(const std::string& playerKey) {
  return Read("SELECT key, property_id, value_type, value FROM player_properties WHERE player_key = ?"
              " ORDER BY priority DESC",
              {playerKey});
}

// --- inventory -----------------------------------------------------------------

DBresultPtr SelectInventoryOfPlayer(const std::string& playerKey) {
  return Read("SELECT key, inventory_id FROM inventory WHERE player_key = ?", {playerKey});
}

DBresultPtr SelectInventoryProperties(const std::string& itemKey) {
  return Read("SELECT property_id, value_type, value FROM inventory_properties WHERE inventory_key = ?", {itemKey});
}

namespace {

const char* const INVENTORY_PROPERTY_INSERT =
    "INSERT INTO inventory_properties (key, inventory_key, property_id, value_type, value) VALUES (?, ?, ?, ?, ?)";

// The insert of one property row under a new key; false when the counter is
// unset (it then gives 0 every time).
bool AddPropertyInsert(AsyncBatch& batch, const std::string& itemKey, const StoredProperty& property) {
  const std::int64_t key = TakeNextKey(KEY_INVENTORY_PROPERTIES);
  // A 0 key leaves the batch unqueued; the caller drops the batch.
  if (key == 0) return false;
  batch.push_back({INVENTORY_PROPERTY_INSERT,
                   {Int64ToText(key, 10), itemKey, property.propertyId, property.value.type, property.value.text}});
  return true;
}

}  // namespace

bool QueueInventoryInsert(const std::string& itemKey, const std::string& inventoryId,
                          const std::string& playerKey, const std::vector<StoredProperty>& properties) {
  AsyncBatch batch;
  batch.push_back({"INSERT INTO inventory (inventory_id, player_key, key) VALUES (?, ?, ?)",
                   {inventoryId, playerKey, itemKey}});
  for (const StoredProperty& property : properties) {
    // The first property without a key ends the call, and the item row already in the batch is not
    // queued either.
    if (!AddPropertyInsert(batch, itemKey, property)) return false;
  }
  // The item's writes are recorded under its owner's numeric key.
  WriteFor(KeyNumber(playerKey), std::move(batch));
  return true;
}

bool QueueInventoryPropertyInsert(const std::string& itemKey, const StoredProperty& property) {
  AsyncBatch batch;
  if (!AddPropertyInsert(batch, itemKey, property)) return false;
  // Not recorded against any player.
  QueueAsyncQuery(DB_PLAYER, std::move(batch));
  return true;
}

void QueueInventoryOwner(const std::string& itemKey, const std::string& playerKey) {
  // Recorded under the new owner only.
  WriteFor(playerKey, "UPDATE inventory SET player_key = ? WHERE key = ?", {playerKey, itemKey});
}

void QueueInventoryDeletion(const std::string& itemKey) {
  AsyncBatch batch;
  batch.push_back({"DELETE FROM inventory_properties WHERE inventory_key = ?", {itemKey}});
  batch.push_back({"DELETE FROM inventory WHERE key = ?", {itemKey}});
  // Not recorded; the properties go before the item in one batch.
  QueueAsyncQuery(DB_PLAYER, std::move(batch));
}

void QueueInventoryPropertyUpdate(const std::string& itemKey, const std::string& propertyId,
                                  const StoredValue& value) {
  // Not recorded; it matches the item and property, not a row key.
  Write("UPDATE inventory_properties SET value_type = ?, value = ? WHERE inventory_key = ? AND property_id = ?",
        {value.type, value.text, itemKey, propertyId});
}

// --- reads after writes ------------------------------------------------------

bool PlayerHasWritesInFlight(std::int64_t playerKey) {
  const AsyncTicket last = InFlight().LastOf(playerKey);
  if (last == 0) return false;
  // No time to wait: only the pass of an absent writer thread is made here.
  if (!AwaitAsyncTicket(last, 0)) return true;
  // Once the ticket is done the entry is removed, so the next call returns false straight from
  // LastOf.
  InFlight().Forget(playerKey);
  return false;
}

namespace {

// What this frame's waits for players' writes have taken so far.
double frameWaitSeconds = 0.0;

}  // namespace

void StartFrameOfPlayerWaits() { frameWaitSeconds = 0.0; }

bool AwaitPlayerWrites(std::int64_t playerKey) {
  const AsyncTicket last = InFlight().LastOf(playerKey);
  // When nothing is recorded, or the ticket is already done, the call returns at once and nothing
  // is charged to the frame.
  if (last == 0 || IsAsyncTicketDone(last)) return true;
  const double budgetSeconds = PLAYER_WRITE_WAIT_MS_PER_FRAME / 1000.0;
  // After 80 ms of waits this frame, 20 ms remain. After 99.5 ms, 0.5 truncates to 0 and the read
  // is refused.
  const int leftMs = static_cast<int>((budgetSeconds - frameWaitSeconds) * 1000.0);
  if (leftMs <= 0) {
    WriteProgramLog("Error: The rows of player [PID " + std::to_string(playerKey) +
                        "] were not read: this frame has waited for the database as long as it may",
                    LOG_ERROR, false);
    return false;
  }
  const double start = platform::MonotonicSeconds();
  const bool done = AwaitAsyncTicket(last, leftMs);
  // The time actually spent is charged whether or not the ticket finished, so a failed wait still
  // uses up the frame's budget.
  frameWaitSeconds += platform::MonotonicSeconds() - start;
  if (!done) {
    LogPlayerWritesStillWaiting(playerKey);
    return false;
  }
  // The entry is removed only after a wait that finished; on failure it stays, and the next read
  // checks the ticket again.
  InFlight().Forget(playerKey);
  return true;
}

void LogPlayerWritesStillWaiting(std::int64_t playerKey) {
  WriteProgramLog("Error: The rows of player [PID " + std::to_string(playerKey) +
                      "] were not read: its last writes are still waiting for the database",
                  LOG_ERROR, false);
}
