#include "world/player/accounts.h"

#include <algorithm>

#include "core/log.h"
#include "core/text_util.h"
#include "net/world_packet_handlers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "script/binding/script_function.h"
#include "script/script_errors.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/player/password_hash.h"
#include "world/player/player_database.h"

std::map<int, std::int32_t> LoggedInAccounts;
PendingCreations PendingAccountCreations;

namespace {

constexpr int WARNING_COLOUR = 6;
constexpr std::uint32_t SMALL_PACKET_CAPACITY = 16;
constexpr std::uint32_t PLAYER_LIST_CAPACITY = 256;

std::int64_t (*accountClock)() = &platform::MonotonicMilliseconds;

void SendAccountCreateResult(std::uint8_t code, const ConnectionId& connection) {
  Packet reply(PACKET_ACCOUNT_CREATE_RESULT, SMALL_PACKET_CAPACITY);
  reply.WriteU8(code);
  reply.Send(connection);
}

// The refusal code of a creation request, or ACCOUNT_CREATED when it may go on.
std::uint8_t CheckCreationRequest(int socket, const std::string& name, const std::string& password) {
  if (name.empty()) return ACCOUNT_NAME_INVALID;
  if (password.empty()) return ACCOUNT_PASSWORD_INVALID;
  // One waiting creation per socket: every request would otherwise queue
  // another row.
  if (PendingAccountCreations.count(socket) != 0) return ACCOUNT_CREATE_ERROR;
  // Two clients creating one name would both pass the check below before
  // either row exists.
  if (NameIsBeingCreated(PendingAccountCreations, name)) return ACCOUNT_NAME_EXISTS;
  // A failed check does not stop the creation.
  if (HasRow(SelectAccountKeys(name))) return ACCOUNT_NAME_EXISTS;
  return ACCOUNT_CREATED;
}

void CallOnAccountLogin(int socket, const std::string& name, const std::string& key) {
  if (!ScriptVM::IsVMCurrent()) return;
  try {
    SquirrelFunction<void> callback("onAccountLogin");
    const SQObjectType type = callback.GetFunction().GetType();
    if (type != OT_CLOSURE && type != OT_NATIVECLOSURE) return;
    callback(socket, name.c_str(), key.c_str());
  } catch (const SquirrelError& e) {
    LogScriptCallFailure("onAccountLogin", e.desc());
  }
}

// Packet 6 with the names of the account's players; false when they could
// not be read.
bool SendPlayerList(const std::string& accountKey, const ConnectionId& connection) {
  const DBresultPtr players = SelectPlayerNamesOfAccount(accountKey);
  if (!players || players->HasError()) return false;
  const int rows = players->GetRowCount() > 0 ? players->GetRowCount() : 0;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(rows), MAX_LISTED_PLAYERS);
  Packet reply(PACKET_ACCOUNT_LOGIN_RESULT, PLAYER_LIST_CAPACITY);
  reply.WriteU8(ACCOUNT_LOGIN_OK);
  reply.WriteU16(static_cast<std::uint16_t>(connection.socket));
  reply.WriteU8(static_cast<std::uint8_t>(count));
  for (std::size_t row = 0; row < count; ++row) {
    const char* name = players->GetString(static_cast<int>(row), 0);
    reply.WriteCString(name != nullptr ? name : "");
  }
  reply.Send(connection);
  return true;
}

// Whether the sent password opens the account; a legacy clear row that does
// is replaced by its hash.
bool Authenticate(const std::string& key, const std::string& stored, const std::string& password) {
  if (!VerifyPassword(stored, password)) return false;
  if (NeedsUpgrade(stored)) {
    const std::string hash = HashPassword(password);
    if (!hash.empty()) QueueAccountPasswordUpdate(key, hash);
  }
  return true;
}

}  // namespace

void CreateAccount(IncomingPacket& packet) {
  const std::string name = packet.ReadString();
  const std::string email = packet.ReadString();
  const std::string password = packet.ReadString();
  const int socket = packet.Socket();

  std::uint8_t refusal = CheckCreationRequest(socket, name, password);
  std::string stored;
  if (refusal == ACCOUNT_CREATED) {
    stored = HashPassword(password);
    if (stored.empty()) refusal = ACCOUNT_CREATE_ERROR;
  }
  if (refusal != ACCOUNT_CREATED) {
    SendAccountCreateResult(refusal, packet.Connection());
    return;
  }
  const AsyncTicket insert = QueueAccountInsert(name, email, stored);
  PendingAccountCreations.emplace(socket, PendingCreation{name, packet.Connection(), accountClock(), insert});
}

void CheckPendingAccountCreations() {
  const CreationRules rules{&SelectAccountKey,     ACCOUNT_CREATION_TIMEOUT_SECONDS,
                            ACCOUNT_CREATED,       ACCOUNT_CREATE_TIMED_OUT,
                            ACCOUNT_CREATE_ERROR,  [](std::uint8_t code, const PendingCreation& settled) {
                              SendAccountCreateResult(code, settled.connection);
                            }};
  SettleOneCreation(PendingAccountCreations, accountClock(), rules);
}

int LoginAccount(IncomingPacket& packet) {
  const std::string name = packet.ReadString();
  const std::string password = packet.ReadString();
  const ConnectionId& connection = packet.Connection();
  const auto refuse = [&connection](std::uint8_t code) {
    SendAccountLoginResult(code, connection);
    return static_cast<int>(code);
  };
  if (name.empty()) return refuse(ACCOUNT_LOGIN_NAME_INVALID);
  if (password.empty()) return refuse(ACCOUNT_LOGIN_PASSWORD_INVALID);

  const DBresultPtr account = SelectAccountLogin(name);
  if (!account || account->HasError()) return refuse(ACCOUNT_LOGIN_ERROR);
  if (account->GetRowCount() <= 0) return refuse(ACCOUNT_LOGIN_NOT_FOUND);
  const std::string key = CellText(account, 0, 0);
  const std::string stored = CellText(account, 0, 1);

  platform::SetConsoleColour(WARNING_COLOUR);
  WriteProgramLog("[ACCT " + key + "] Account login: " + name + " socket " + std::to_string(connection.socket), 0,
                  false);
  if (!Authenticate(key, stored, password)) return refuse(ACCOUNT_LOGIN_AUTH_FAILED);
  if (!LoggedInAccounts.emplace(connection.socket, LeadingDecimal(key.c_str())).second) {
    return refuse(ACCOUNT_LOGIN_ALREADY_ACTIVE);
  }
  // A client left without the list would wait for ever: it is told of the
  // failure and may try again.
  if (!SendPlayerList(key, connection)) {
    LoggedInAccounts.erase(connection.socket);
    return refuse(ACCOUNT_LOGIN_ERROR);
  }
  CallOnAccountLogin(connection.socket, name, key);
  return ACCOUNT_LOGIN_OK;
}

void SendAccountLoginResult(std::uint8_t code, const ConnectionId& connection) {
  Packet reply(PACKET_ACCOUNT_LOGIN_RESULT, SMALL_PACKET_CAPACITY);
  reply.WriteU8(code);
  reply.Send(connection);
}

bool FindLoggedInAccount(int socket, std::int32_t& accountKey) {
  const auto entry = LoggedInAccounts.find(socket);
  if (entry == LoggedInAccounts.end()) return false;
  accountKey = entry->second;
  return true;
}

std::string AccountKeyText(int socket) {
  std::int32_t key = 0;
  FindLoggedInAccount(socket, key);
  return std::to_string(key);
}

void EndAccountSession(int socket, bool connectionClosed) {
  LoggedInAccounts.erase(socket);
  if (connectionClosed) PendingAccountCreations.erase(socket);
}

void SetAccountClock(std::int64_t (*nowMs)()) {
  accountClock = nowMs != nullptr ? nowMs : &platform::MonotonicMilliseconds;
}

// --- the dispatch's rows ---------------------------------------------------------

void HandleCreateAccount(IncomingPacket& packet) { CreateAccount(packet); }
void HandleLoginAccount(IncomingPacket& packet) { LoginAccount(packet); }
void HandleAccountSessionEnd(const ConnectionId& connection, bool connectionClosed) {
  EndAccountSession(connection.socket, connectionClosed);
}
