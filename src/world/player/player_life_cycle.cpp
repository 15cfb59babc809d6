#include "world/player/player_life_cycle.h"

#include <iostream>
#include <vector>

#include "core/log.h"
#include "core/text_util.h"
#include "db/bounded_like.h"
#include "net/world_packet_handlers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "script/binding/script_function.h"
#include "script/script_errors.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/map/map.h"
#include "world/pawn/server_pawn.h"
#include "world/player/accounts.h"
#include "world/player/player_database.h"
#include "world/player/players.h"

PendingCreations PendingPlayerCreations;
std::deque<QueuedLogout> LogoutQueue;

namespace {

constexpr int LOGIN_COLOUR = 6;
constexpr std::uint32_t SMALL_PACKET_CAPACITY = 16;
constexpr std::uint32_t NAMED_PACKET_CAPACITY = 64;

std::int64_t (*requestClock)() = &platform::MonotonicMilliseconds;
int (*inventoryLoader)(ServerPawn&, const std::string&) = nullptr;

// A count query's result; -1 when it failed.
int CountOf(const DBresultPtr& result) {
  return HasRow(result) ? result->GetInt(0, 0) : -1;
}

// Packet 9 echoes the name: its code byte, the name and its zero byte must
// fit one packet.
constexpr std::size_t MAX_ECHOED_NAME_BYTES = MAX_PACKET_SIZE - PACKET_HEADER_SIZE - 2;

// name, or its longest start that packet 9 can echo (no character cut in
// two).
std::string EchoableName(const std::string& name) {
  if (name.size() <= MAX_ECHOED_NAME_BYTES) return name;
  std::size_t end = MAX_ECHOED_NAME_BYTES;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void SendCreateResult(std::uint8_t code, const std::string& name, const ConnectionId& connection) {
  Packet reply(PACKET_PLAYER_CREATE_RESULT, NAMED_PACKET_CAPACITY);
  reply.WriteU8(code);
  reply.WriteStdString(EchoableName(name));
  reply.Send(connection);
}

// The refusal code of a creation request, or vokRESERVE_SUCCESS.
std::uint8_t CheckCreationRequest(int socket, const std::string& name) {
  if (LoggedInAccounts.count(socket) == 0) return vokRESERVE_FAILED;
  if (name.empty()) return vokRESERVE_RESTRICTED;
  // Its answer could not carry it: refused as a name that may not be taken.
  if (name.size() > MAX_ECHOED_NAME_BYTES) return vokRESERVE_RESTRICTED;
  // One waiting creation per socket: every request would otherwise queue
  // another row.
  if (PendingPlayerCreations.count(socket) != 0) return vokRESERVE_FAILED;
  const PlayerNameReserveType reservation = CheckPlayerNameReservation(name);
  if (reservation != vokRESERVE_SUCCESS) return reservation;
  // Two clients creating one name would both pass the table's check before
  // either row exists; the waiting names are matched as the table's are.
  if (NameIsBeingCreated(PendingPlayerCreations, name, &NameIsLike)) return vokRESERVE_UNAVAILABLE;
  return vokRESERVE_SUCCESS;
}

void CallRootFunction(const char* name, int socket) {
  try {
    SquirrelFunction<void> callback(name);
    callback(socket);
  } catch (const SquirrelError& error) {
    LogScriptCallFailure(name, error.desc());
  }
}

void CallOnPlayerLogin(int socket, const std::string& name, const std::string& key) {
  try {
    SquirrelFunction<void> callback("onPlayerLogin");
    callback(socket, name.c_str(), key.c_str());
  } catch (const SquirrelError& error) {
    LogScriptCallFailure("onPlayerLogin", error.desc());
  }
}

void SendPlayerInfoToAll(const Player& player) {
  Packet info(PACKET_PLAYER_INFO, NAMED_PACKET_CAPACITY);
  WritePlayerInfo(player, info);
  SendToAllPlayers(info);
}

bool HasQueuedLogout(const ServerPlayer& player) {
  for (const QueuedLogout& logout : LogoutQueue) {
    if (logout.socket == player.GetSocket() && logout.connection.serial == player.GetConnection().serial) return true;
  }
  return false;
}

// The live player of key, if any. One whose logout waits in the queue (its
// client has gone) leaves first, so the same player coming back on a new
// connection in the same frame is not refused as still logged in.
const ServerPlayer* LiveCopyOf(const std::string& key) {
  const ServerPlayer* live = FindServerPlayerByKey(key);
  if (!live || !HasQueuedLogout(*live)) return live;
  ProcessQueuedLogoutsOf(live->GetSocket());
  return FindServerPlayerByKey(key);
}

// Why the socket may not log a player in now; "" when it may.
std::string LoginRefusal(int socket, const ServerPlayer* liveCopy) {
  // A second login would leave the first pawn live and unreachable.
  if (Player::Find(socket)) return "the socket already has a player";
  // Two live copies of one player would overwrite each other's saves.
  if (liveCopy) return "the player is logged in on another socket";
  return std::string();
}

void AnnounceLogin(int socket, const std::string& name, const std::string& key) {
  const std::string text = "[ACCT " + AccountKeyText(socket) + "] Player login: " + name + " [PID " + key +
                           "] socket " + std::to_string(socket);
  {
    std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
    platform::SetConsoleColour(LOGIN_COLOUR);
    platform::WriteConsoleLine(text);
  }
  WritePlayerLog(text);
}

// The player's saved state onto its pawn; nothing loaded here is written
// back.
void LoadSavedState(ServerPlayer& player, ServerPawn& pawn) {
  pawn.SetPersistent(false);
  pawn.SetPlayerSocket(player.GetSocket());
  player.LoadProperties(pawn);
  if (inventoryLoader) inventoryLoader(pawn, player.GetKey());
  pawn.SetPersistent(true);
}

// The logout of one queue entry.
void CarryOutLogout(const QueuedLogout& logout) {
  ServerPlayer* player = GetServerPlayer(logout.socket);
  // A player made for a later client on the same socket number stays.
  if (player && player->GetConnection().serial == logout.connection.serial) {
    platform::SetConsoleColour(LOGIN_COLOUR);
    WritePlayerLog("Player logout: " + player->GetName() + " [PID " + player->GetKey() + "]");
    if (Pawn* pawn = Player::GetPawn(*player)) {
      player->SavePositionIfMoved(pawn->GetPosition());
      // The map keeps the stored map as it is: the next start puts the
      // player there.
      if (Map* map = GetPawnMap(*pawn)) map->RemovePawn(pawn);
    }
    QueuePlayerLogoutStatus(KeyNumber(player->GetKey()));
    DisconnectPlayer(logout.socket);
  }
  Packet done(PACKET_LOGOUT_DONE, SMALL_PACKET_CAPACITY);
  done.WriteU16(static_cast<std::uint16_t>(logout.socket));
  done.Send(logout.connection);
}

// --- requests held for a player's writes ------------------------------------------

// A packet's login or deletion of a player, as held for the player's
// writes.
struct HeldPlayerRequest {
  enum Kind { LOGIN, DELETION } kind = LOGIN;
  ConnectionId connection;  // the requesting client
  std::string name;
  std::int64_t sinceMs = 0;    // when it came, on the request clock
  std::int64_t playerKey = 0;  // whose writes it waits for
};

// By socket: at most one each, since the dispatch keeps a socket's later
// packets while its request is held.
std::map<int, HeldPlayerRequest> heldRequests;

HeldPlayerRequest NewRequest(HeldPlayerRequest::Kind kind, IncomingPacket& packet) {
  HeldPlayerRequest request;
  request.kind = kind;
  request.connection = packet.Connection();
  request.name = packet.ReadString();
  request.sinceMs = requestClock();
  return request;
}

enum class WritesState { SETTLED, IN_FLIGHT, TIMED_OUT };

bool PastTimeLimit(const HeldPlayerRequest& request) {
  return requestClock() - request.sinceMs >= static_cast<std::int64_t>(PLAYER_HELD_REQUEST_TIMEOUT_SECONDS * 1000);
}

// Whether the request may read the player's rows now. While the player's
// writes are in flight the request is held, until the time limit counted
// from its arrival; past it the request is refused (logged).
WritesState HoldForWrites(const HeldPlayerRequest& request, std::int64_t playerKey) {
  if (!PlayerHasWritesInFlight(playerKey)) return WritesState::SETTLED;
  if (PastTimeLimit(request)) {
    LogPlayerWritesStillWaiting(playerKey);
    return WritesState::TIMED_OUT;
  }
  HeldPlayerRequest held = request;
  held.playerKey = playerKey;
  heldRequests[request.connection.socket] = std::move(held);
  return WritesState::IN_FLIGHT;
}

// Whether the held request must go on waiting.
bool StillHeld(const HeldPlayerRequest& request) {
  return PlayerHasWritesInFlight(request.playerKey) && !PastTimeLimit(request);
}

}  // namespace

// --- creation --------------------------------------------------------------------

PlayerNameReserveType CheckPlayerNameReservation(const std::string& name) {
  // Past the limit SQLite would fail the check; such a name only ever
  // stands for more names, so it is taken. (Without the database there is
  // no limit, and the failing count answers.)
  const int limit = PlayerNamePatternLimit();
  if (limit > 0 && name.size() > static_cast<std::size_t>(limit)) return vokRESERVE_UNAVAILABLE;
  // A name with '%' may be as costly to match as it is long times every
  // stored name: past a few milliseconds it is taken (so is a name of more
  // than 255 bytes). The waiting creations' names are matched within the
  // same allowance.
  BeginBoundedLikeCheck();
  const int players = CountOf(CountPlayersNamedLike(name));
  if (players < 0) return vokRESERVE_FAILED;
  if (players > 0) return vokRESERVE_UNAVAILABLE;
  const int restricted = CountOf(CountRestrictedNamesLike(name));
  if (restricted < 0) return vokRESERVE_FAILED;
  return restricted > 0 ? vokRESERVE_RESTRICTED : vokRESERVE_SUCCESS;
}

void CreatePlayer(IncomingPacket& packet) {
  const std::string name = packet.ReadString();
  const int socket = packet.Socket();
  const std::uint8_t refusal = CheckCreationRequest(socket, name);
  if (refusal != vokRESERVE_SUCCESS) {
    SendCreateResult(refusal, name, packet.Connection());
    return;
  }
  std::int64_t accountKey = 0;
  FindLoggedInAccount(socket, accountKey);
  const AsyncTicket insert = QueuePlayerInsert(accountKey, name);
  PendingPlayerCreations.emplace(socket, PendingCreation{name, packet.Connection(), requestClock(), insert});
  WritePlayerLog("[ACCT " + AccountKeyText(socket) + "] Created player " + name);
}

void CheckPendingPlayerCreations() {
  // A failed insert is answered at once with the code the time-out would
  // have given it.
  const CreationRules rules{&SelectPlayerKey,          PLAYER_CREATION_TIMEOUT_SECONDS,
                            vokRESERVE_SUCCESS,        PLAYER_CREATE_TIMED_OUT,
                            PLAYER_CREATE_TIMED_OUT,   [](std::uint8_t code, const PendingCreation& settled) {
                              SendCreateResult(code, settled.name, settled.connection);
                            }};
  SettleOneCreation(PendingPlayerCreations, requestClock(), rules);
}

// --- login -----------------------------------------------------------------------

namespace {

// The player a login names, once the checks that need no player rows passed.
struct LoginTarget {
  int code = PLAYER_LOGIN_OK;
  std::string key;
  std::int64_t playerKey = 0;
};

LoginTarget FindLoginTarget(const ConnectionId& connection, const std::string& name) {
  LoginTarget target;
  if (name.empty()) {
    target.code = PLAYER_LOGIN_NAME_INVALID;
    return target;
  }
  const int socket = connection.socket;
  const DBresultPtr row = SelectPlayerForLogin(name, AccountKeyText(socket));
  if (!row || row->HasError()) {
    const char* error = row ? row->GetErrorText() : nullptr;
    WriteProgramLog("Error: Failed to query player database for player " + name +
                        (row ? ", " + std::string(error != nullptr ? error : "") : std::string()),
                    LOG_ERROR, false);
    target.code = PLAYER_LOGIN_ERROR;
    return target;
  }
  if (row->GetRowCount() <= 0) {
    static RateLimitedLog notFound("Error: Failed to query player database for players logging in");
    notFound.Write("Error: Failed to query player database for player " + name, LOG_ERROR);
    target.code = PLAYER_LOGIN_NOT_FOUND;
    return target;
  }
  target.key = CellText(row, 0, 0);
  target.playerKey = row->GetInt64(0, 0);
  // The login goes on: the socket's queued logout comes first, so that the
  // player who leaves is gone before one logs in.
  ProcessQueuedLogoutsOf(socket);
  if (const std::string refusal = LoginRefusal(socket, LiveCopyOf(target.key)); !refusal.empty()) {
    static RateLimitedLog refused("Warning: Refused player logins");
    refused.Write("Warning: Refused the login of player " + name + " [PID " + target.key + "] on socket " +
                      std::to_string(socket) + ": " + refusal,
                  LOG_WARNING);
    target.code = PLAYER_LOGIN_ERROR;
  }
  return target;
}

// The login of a player whose rows hold what its last session wrote.
int CompleteLogin(const ConnectionId& connection, const std::string& name, const LoginTarget& target) {
  const int socket = connection.socket;
  AnnounceLogin(socket, name, target.key);
  QueuePlayerLoginStamp(target.playerKey);

  ServerPawn* pawn = CreateServerPawn(Player::GetPlayerClass());
  if (!pawn) {
    WriteProgramLog("Error: Failed to create player pawn for player " + name, LOG_ERROR, false);
    return PLAYER_LOGIN_ERROR;
  }
  ServerPlayer* player = GetOrCreateServerPlayer(connection);
  if (!player) {
    WriteProgramLog("Error: Failed to create player object for player " + name, LOG_ERROR, false);
    FreeObject(pawn, true);
    return PLAYER_LOGIN_ERROR;
  }
  player->SetName(name);
  player->SetKey(target.key);
  player->SetPawnID(pawn->GetUniversalID());
  SendPlayerInfoToAll(*player);
  LoadSavedState(*player, *pawn);
  SendPlayerLoginResult(PLAYER_LOGIN_OK, connection);
  pawn->SendGlobalPropertiesToAll();
  CallOnPlayerLogin(socket, name, target.key);
  return PLAYER_LOGIN_OK;
}

}  // namespace

int LoginPlayer(const ConnectionId& connection, const std::string& name) {
  const LoginTarget target = FindLoginTarget(connection, name);
  if (target.code != PLAYER_LOGIN_OK) return target.code;
  // A script call answers at once: its saved state is read next and must
  // hold what its last session wrote, so this waits (bounded).
  if (!AwaitPlayerWrites(target.playerKey)) return PLAYER_LOGIN_ERROR;
  return CompleteLogin(connection, name, target);
}

namespace {

// The packet's login carried out now, answered with packet 11 unless it is
// held (again) while the player's writes are in flight.
void CarryOutLogin(const HeldPlayerRequest& request) {
  const ConnectionId& connection = request.connection;
  // A refusal is answered at once; a queued logout of the socket goes only
  // once the login is found to go on (FindLoginTarget), so "logout, login"
  // in one write answers the refusal before the logout, as it would be
  // with the logout carried out after the frame's packets.
  int code = PLAYER_LOGIN_ERROR;
  if (LoggedInAccounts.count(connection.socket) != 0) {
    const LoginTarget target = FindLoginTarget(connection, request.name);
    code = target.code;
    if (code == PLAYER_LOGIN_OK) {
      switch (HoldForWrites(request, target.playerKey)) {
        case WritesState::IN_FLIGHT:
          return;
        case WritesState::TIMED_OUT:
          code = PLAYER_LOGIN_ERROR;
          break;
        case WritesState::SETTLED:
          code = CompleteLogin(connection, request.name, target);
          break;
      }
    }
  }
  if (code != PLAYER_LOGIN_OK) SendPlayerLoginResult(code, connection);
}

}  // namespace

void SendPlayerLoginResult(int code, const ConnectionId& connection) {
  Packet reply(PACKET_PLAYER_LOGIN_RESULT, SMALL_PACKET_CAPACITY);
  reply.WriteU16(static_cast<std::uint16_t>(connection.socket));
  reply.WriteU8(static_cast<std::uint8_t>(code));
  reply.Send(connection);
}

// --- deletion --------------------------------------------------------------------

namespace {

// The request carried out now, or held (again) while the player's writes are
// in flight.
void CarryOutDeletion(const HeldPlayerRequest& request) {
  std::int64_t accountKey = 0;
  if (!FindLoggedInAccount(request.connection.socket, accountKey) || request.name.empty()) return;
  const DBresultPtr row = SelectPlayerForDeletion(accountKey, request.name);
  if (!HasRow(row)) return;
  // It goes on: the socket's queued logout first (its player may be the one
  // to go).
  ProcessQueuedLogoutsOf(request.connection.socket);
  const std::string key = CellText(row, 0, 0);
  // Its pawn would go on saving into rows that no longer exist.
  if (FindServerPlayerByKey(key)) {
    static RateLimitedLog refused("Warning: Refused deletions of logged-in players");
    refused.Write("Warning: Refused the deletion of player " + request.name + " [PID " + key + "]: it is logged in",
                  LOG_WARNING);
    return;
  }
  const std::int64_t playerKey = row->GetInt64(0, 0);
  // Items its last session stored are among the rows to go.
  if (HoldForWrites(request, playerKey) != WritesState::SETTLED) return;
  std::vector<std::int64_t> items;
  const DBresultPtr inventory = SelectInventoryKeysForDeletion(playerKey);
  if (HasRow(inventory)) {
    for (int i = 0; i < inventory->GetRowCount(); ++i) items.push_back(inventory->GetInt64(i, 0));
  }
  QueuePlayerDeletion(playerKey, request.name, items);
  WritePlayerLog("[ACCT " + AccountKeyText(request.connection.socket) + "] Deleted player " + request.name +
                 " [PID " + key + "]");
}

}  // namespace

void DeletePlayer(IncomingPacket& packet) {
  CarryOutDeletion(NewRequest(HeldPlayerRequest::DELETION, packet));
}

// --- logout ----------------------------------------------------------------------

void LogoutPlayer(const ConnectionId& connection) {
  CallRootFunction("onPlayerLogout", connection.socket);
  LogoutQueue.push_back(QueuedLogout{connection.socket, connection});
}

void ProcessQueuedLogoutsOf(int socket) {
  std::vector<QueuedLogout> mine;
  for (auto entry = LogoutQueue.begin(); entry != LogoutQueue.end();) {
    if (entry->socket == socket) {
      mine.push_back(*entry);
      entry = LogoutQueue.erase(entry);
    } else {
      ++entry;
    }
  }
  for (const QueuedLogout& logout : mine) CarryOutLogout(logout);
}

void ProcessLogoutQueue() {
  while (!LogoutQueue.empty()) {
    const QueuedLogout logout = LogoutQueue.front();
    LogoutQueue.pop_front();
    CarryOutLogout(logout);
  }
}

void ProcessDueLogouts() {
  std::deque<QueuedLogout> waiting;
  // A logout's removal may run script callbacks that queue more logouts:
  // they are taken in this pass too.
  while (!LogoutQueue.empty()) {
    const QueuedLogout logout = LogoutQueue.front();
    LogoutQueue.pop_front();
    if (IsCurrentConnection(logout.connection) && HasPasswordCheckInFlight(logout.socket)) {
      waiting.push_back(logout);
    } else {
      CarryOutLogout(logout);
    }
  }
  LogoutQueue.insert(LogoutQueue.begin(), waiting.begin(), waiting.end());
}

// --- hooks -------------------------------------------------------------------------

void SetPlayerInventoryLoader(int (*load)(ServerPawn& pawn, const std::string& playerKey)) {
  inventoryLoader = load;
}

bool HasHeldPlayerRequest(int socket) {
  const auto found = heldRequests.find(socket);
  // A newcomer given the number of a departed client inherits nothing.
  return found != heldRequests.end() && IsCurrentConnection(found->second.connection);
}

void SettleHeldPlayerRequests() {
  std::vector<HeldPlayerRequest> ready;
  for (auto entry = heldRequests.begin(); entry != heldRequests.end();) {
    if (IsCurrentConnection(entry->second.connection) && StillHeld(entry->second)) {
      ++entry;
      continue;
    }
    // A client gone meanwhile is answered nothing.
    if (IsCurrentConnection(entry->second.connection)) ready.push_back(std::move(entry->second));
    entry = heldRequests.erase(entry);
  }
  for (const HeldPlayerRequest& request : ready) {
    if (request.kind == HeldPlayerRequest::LOGIN) {
      CarryOutLogin(request);
    } else {
      CarryOutDeletion(request);
    }
  }
}

void DropHeldPlayerRequest(int socket) { heldRequests.erase(socket); }

void DropHeldPlayerRequests() { heldRequests.clear(); }

void SetPlayerCreationClock(std::int64_t (*nowMs)()) {
  requestClock = nowMs != nullptr ? nowMs : &platform::MonotonicMilliseconds;
}

// --- the dispatch's rows ---------------------------------------------------------

void HandleLogout(const ConnectionId& connection, bool connectionClosed) {
  LogoutPlayer(connection);
  // Its client can no longer be answered, and the socket number may go to a
  // newcomer at once.
  if (connectionClosed) {
    PendingPlayerCreations.erase(connection.socket);
    heldRequests.erase(connection.socket);
  }
}

void HandleCreatePlayer(IncomingPacket& packet) { CreatePlayer(packet); }

void HandleLoginPlayer(IncomingPacket& packet) {
  // Only a caller that bypasses the dispatch's hold can send a second one.
  if (HasHeldPlayerRequest(packet.Socket())) {
    SendPlayerLoginResult(PLAYER_LOGIN_ERROR, packet.Connection());
    return;
  }
  CarryOutLogin(NewRequest(HeldPlayerRequest::LOGIN, packet));
}

void HandleDeletePlayer(IncomingPacket& packet) {
  // As for a login: the held request stays the socket's one.
  if (HasHeldPlayerRequest(packet.Socket())) return;
  DeletePlayer(packet);
}
