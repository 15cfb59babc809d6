// Every statement the game world runs against player.db (database 2): the
// synchronous reads and the writes queued for the database thread. The SQL
// of each lives here once; callers pass the values, which are always bound
// as parameters. Parameters taken as std::string are bound as text and the
// numeric ones as integers, which is how existing files compare them.
//
// The server never creates or alters these tables; it reads every cell as
// text. Writes queued here become visible to the reads a little later (the
// database thread runs them): a creation waits for its insert's ticket, and
// the reads of a player's rows come after the writes queued for that player
// (PlayerHasWritesInFlight, AwaitPlayerWrites), so a read never misses a
// write queued before it.
//
// Frame loop thread (the queued writes themselves run on the database thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/async_database.h"
#include "db/database.h"

// A property value as stored: the decimal script type code and the text.
struct StoredValue {
  std::string type;
  std::string text;
};

// A stored key (of an account, a player, an item or a property row) as a
// number: its whole decimal text in 64 bits, as SQLite keeps it; 0 for a text
// that holds none.
std::int64_t KeyNumber(const std::string& key);

// One property of an inventory item as stored.
struct StoredProperty {
  std::string propertyId;
  StoredValue value;
};

// --- accounts ----------------------------------------------------------------
// `key` of every account named exactly name.
DBresultPtr SelectAccountKeys(const std::string& name);
// `key` of at most one account named exactly name.
DBresultPtr SelectAccountKey(const std::string& name);
// `key`, `password` of at most one account named exactly name.
DBresultPtr SelectAccountLogin(const std::string& name);
// A new account row (the database assigns the key); password is its stored
// form. The insert's ticket, whose outcome the writer keeps.
AsyncTicket QueueAccountInsert(const std::string& name, const std::string& email, const std::string& password);
// Replaces the stored password of account key (a legacy row's upgrade).
void QueueAccountPasswordUpdate(const std::string& key, const std::string& password);

// --- players -----------------------------------------------------------------
// `name` of every player of the account.
DBresultPtr SelectPlayerNamesOfAccount(const std::string& accountKey);
// Count of players / restricted names that a new name matches as an SQL
// LIKE pattern: its % and _ are wildcards, ASCII letters match either case.
// The pattern is first made its shortest equal form (ShortestLikePattern),
// so that a client's run of wildcards costs nothing per stored name, and is
// matched by bounded_like (db/bounded_like.h): a pattern with '%' (or of
// more than 255 bytes) that the current check has no time left for, or that
// could take that long on one name, counts as a match.
DBresultPtr CountPlayersNamedLike(const std::string& pattern);
DBresultPtr CountRestrictedNamesLike(const std::string& pattern);
// pattern with each run of wildcards written as its '_'s and then one '%'
// when it holds any: it matches exactly what pattern matches ("%_%%" is
// "_%"), but SQLite reads such a run again for every string it compares.
std::string ShortestLikePattern(const std::string& pattern);
// Whether name matches pattern under the same LIKE, bounded the same way;
// true when the check itself fails.
bool NameIsLike(const std::string& name, const std::string& pattern);
// The longest pattern those checks take, in bytes (SQLite's limit).
int PlayerNamePatternLimit();
// A new player of the account: status 0, created now, map and position -1.
// The insert's ticket, whose outcome the writer keeps.
AsyncTicket QueuePlayerInsert(std::int64_t accountKey, const std::string& name);
// `key` of at most one player named exactly name.
DBresultPtr SelectPlayerKey(const std::string& name);
// `key`, `status` of at most one player of that name and account.
DBresultPtr SelectPlayerForLogin(const std::string& name, const std::string& accountKey);
// Status 1 and the login time; the one write of a player that its reads
// do not wait for (none of them depends on it).
void QueuePlayerLoginStamp(std::int64_t playerKey);
// `map`, `posx`, `posy` of at most one player.
DBresultPtr SelectPlayerPosition(const std::string& playerKey);
void QueuePlayerMap(std::int64_t playerKey, std::int64_t mapId);
void QueuePlayerPosition(std::int64_t playerKey, std::int64_t x, std::int64_t y);
// The map and the position together, in one statement: a crash never leaves
// a player on a map with a position from elsewhere.
void QueuePlayerPlace(std::int64_t playerKey, std::int64_t mapId, std::int64_t x, std::int64_t y);
// Status 0.
void QueuePlayerLogoutStatus(std::int64_t playerKey);
// `key`, `status` of at most one player of that account and name.
DBresultPtr SelectPlayerForDeletion(std::int64_t accountKey, const std::string& name);
// `key` of every inventory item of the player.
DBresultPtr SelectInventoryKeysForDeletion(std::int64_t playerKey);
// One transaction: the items' properties, the items (when there were any),
// the player's properties, then the player row of that key and name.
void QueuePlayerDeletion(std::int64_t playerKey, const std::string& name,
                         const std::vector<std::int64_t>& inventoryKeys);

// --- player properties -------------------------------------------------------
void QueuePlayerPropertyInsert(const std::string& propertyId, const StoredValue& value,
                               const std::string& playerKey, const std::string& priority);
// `key` of at most one property row of the player.
DBresultPtr SelectPlayerPropertyKey(const std::string& propertyId, const std::string& playerKey);
// By the row's key; playerKey is the row's player.
void QueuePlayerPropertyUpdate(const std::string& rowKey, const std::string& playerKey, const StoredValue& value);
// The same while the row's key is not known yet.
void QueuePlayerPropertyUpdateById(const std::string& propertyId, const std::string& playerKey,
                                   const StoredValue& value);
// `key`, `property_id`, `value_type`, `value` of the player's properties,
// highest priority first.
DBresultPtr SelectPlayerProperties(const std::string& playerKey);

// --- inventory -----------------------------------------------------------------
// `key`, `inventory_id` of the player's items.
DBresultPtr SelectInventoryOfPlayer(const std::string& playerKey);
// `property_id`, `value_type`, `value` of an item.
DBresultPtr SelectInventoryProperties(const std::string& itemKey);
// One batch: the item row, then one row per property, each keyed from the
// inventory property counter. False (nothing queued) when that counter has
// no key to give, as rows keyed 0 would collide.
bool QueueInventoryInsert(const std::string& itemKey, const std::string& inventoryId,
                          const std::string& playerKey, const std::vector<StoredProperty>& properties);
// One more property row of a stored item, keyed from the same counter; false
// (nothing queued) when it has no key to give.
bool QueueInventoryPropertyInsert(const std::string& itemKey, const StoredProperty& property);
void QueueInventoryOwner(const std::string& itemKey, const std::string& playerKey);
// One batch: the item's properties, then the item.
void QueueInventoryDeletion(const std::string& itemKey);
void QueueInventoryPropertyUpdate(const std::string& itemKey, const std::string& propertyId,
                                  const StoredValue& value);

// --- reads after writes ------------------------------------------------------
// Every write above that names a player is remembered against that player
// until the writer has run it; the writes of an item follow the player it
// goes to, and a player's own logout writes come after those of its items.
//
// Whether writes queued for the player of playerKey have not been run yet;
// never waits. Without a writer thread (tools, tests) the writer's pass is
// made here first, so nothing stays in flight for want of a writer. The
// packet requests that read a player (login, deletion) are held while this
// is true instead of waiting (player_life_cycle.h).
bool PlayerHasWritesInFlight(std::int64_t playerKey);
// Waits (on the frame thread) until every write queued so far for the player
// of playerKey has been run; returns at once when none is in flight, which
// is the normal case. Only the script calls that must read a player's stored
// rows (vokPlayerLogin, vokPlayerStart without a place of its own) wait:
// they answer within the call. A player read again within moments of its
// last writes waits about one write's time. All the waits of one frame
// together take at most PLAYER_WRITE_WAIT_MS_PER_FRAME, so that a database
// that cannot write stalls the other clients only that long. False (logged)
// when the frame's time ran out; the caller then refuses what it was doing
// rather than read stale rows.
bool AwaitPlayerWrites(std::int64_t playerKey);
constexpr int PLAYER_WRITE_WAIT_MS_PER_FRAME = 100;
// A new frame: its waits for players' writes start with the whole time
// (called first in each frame).
void StartFrameOfPlayerWaits();
// The line logged when a read of the player is refused because its writes
// are still waiting for the database.
void LogPlayerWritesStillWaiting(std::int64_t playerKey);
