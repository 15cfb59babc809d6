#include "world/player/accounts.h"

#include <cstring>

#include "core/log.h"
#include "core/text_util.h"
#include "net/peer_address.h"
#include "net/world_packet_handlers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "script/binding/script_function.h"
#include "script/script_errors.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/player/password_worker.h"
#include "world/player/player_database.h"
#include "world/player/player_life_cycle.h"

std::map<int, std::int64_t> LoggedInAccounts;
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

// A request whose password work is on the worker thread, and what its answer
// needs once the work is done.
struct PendingCheck {
  std::uint32_t ticket = 0;
  bool creation = false;  // an account creation (a hash) or a login (a verification)
  ConnectionId connection;
  std::string name;
  std::string email;  // creation only
  std::string key;    // login only: the account key as stored
};

// By socket; at most one each, since the dispatch holds a socket's later
// packets until its check is settled.
std::map<int, PendingCheck> pendingChecks;
std::uint32_t lastTicket = 0;

PasswordWorker& Worker() {
  static PasswordWorker worker;
  return worker;
}

// Hands the job to the worker for the socket's request; false when the
// worker could not take it. The checks of one client address take their
// turn together, so many sockets of one address cannot hold up another's.
bool StartCheck(int socket, PasswordJob job, PendingCheck check) {
  check.ticket = ++lastTicket;
  job.tag = (static_cast<std::uint64_t>(check.ticket) << 32) | static_cast<std::uint32_t>(socket);
  job.source = PeerAddressOf(socket);
  if (!Worker().Submit(std::move(job))) return false;
  pendingChecks[socket] = std::move(check);
  return true;
}

bool NameIsBeingHashed(const std::string& name) {
  for (const auto& entry : pendingChecks) {
    if (entry.second.creation && entry.second.name == name) return true;
  }
  return false;
}

// The refusal code of a creation request, or ACCOUNT_CREATED when it may go on.
std::uint8_t CheckCreationRequest(int socket, const std::string& name, const std::string& password) {
  if (name.empty()) return ACCOUNT_NAME_INVALID;
  if (password.empty()) return ACCOUNT_PASSWORD_INVALID;
  // One waiting creation per socket: every request would otherwise queue
  // another row.
  if (PendingAccountCreations.count(socket) != 0 || HasRequestInFlight(socket)) return ACCOUNT_CREATE_ERROR;
  // Two clients creating one name would both pass the check below before
  // either row exists.
  if (NameIsBeingCreated(PendingAccountCreations, name) || NameIsBeingHashed(name)) return ACCOUNT_NAME_EXISTS;
  // A failed check does not stop the creation.
  if (HasRow(SelectAccountKeys(name))) return ACCOUNT_NAME_EXISTS;
  return ACCOUNT_CREATED;
}

// A game without the function hears of the login through the logged
// failure of the call, as for every root callback.
void CallOnAccountLogin(int socket, const std::string& name, const std::string& key) {
  // Outside the server there may be no VM at all, and nothing to call.
  if (!ScriptVM::IsVMCurrent()) return;
  try {
    SquirrelFunction<void> callback("onAccountLogin");
    callback(socket, name.c_str(), key.c_str());
  } catch (const SquirrelError& e) {
    LogScriptCallFailure("onAccountLogin", e.desc());
  }
}

// Packet 6 with the names of the account's players that fit one packet, in
// the order they were read: at most 255, and a name that would take the
// packet past its size is left out (the count says how many follow). False
// when the names could not be read.
bool SendPlayerList(const std::string& accountKey, const ConnectionId& connection) {
  const DBresultPtr players = SelectPlayerNamesOfAccount(accountKey);
  if (!players || players->HasError()) return false;
  Packet reply(PACKET_ACCOUNT_LOGIN_RESULT, PLAYER_LIST_CAPACITY);
  reply.WriteU8(ACCOUNT_LOGIN_OK);
  reply.WriteU16(static_cast<std::uint16_t>(connection.socket));
  const std::uint32_t countAt = reply.GetOffset();
  reply.WriteU8(0);
  std::size_t count = 0;
  for (int row = 0; row < players->GetRowCount() && count < MAX_LISTED_PLAYERS; ++row) {
    const char* name = players->GetString(row, 0);
    if (name == nullptr) name = "";
    if (reply.GetOffset() + std::strlen(name) + 1 > static_cast<std::size_t>(MAX_PACKET_SIZE)) continue;
    reply.WriteCString(name);
    ++count;
  }
  const std::uint32_t end = reply.GetOffset();
  reply.Seek(countAt);
  reply.WriteU8(static_cast<std::uint8_t>(count));
  reply.Seek(end);
  reply.Send(connection);
  return true;
}

// The creation's hash is made: its row is queued and it waits for the row.
void SettleCreation(int socket, const PendingCheck& check, const PasswordJob& job) {
  if (job.hash.empty()) {
    SendAccountCreateResult(ACCOUNT_CREATE_ERROR, check.connection);
    return;
  }
  const AsyncTicket insert = QueueAccountInsert(check.name, check.email, job.hash);
  PendingAccountCreations.emplace(socket, PendingCreation{check.name, check.connection, accountClock(), insert});
}

// The login's password is checked: the rest of the login, as it would have
// gone on at once.
void SettleLogin(int socket, const PendingCheck& check, const PasswordJob& job) {
  if (!job.accepted) {
    SendAccountLoginResult(ACCOUNT_LOGIN_AUTH_FAILED, check.connection);
    return;
  }
  // A legacy clear row, or a hash of other work factors, is replaced.
  if (!job.hash.empty()) QueueAccountPasswordUpdate(check.key, job.hash);
  if (!LoggedInAccounts.emplace(socket, KeyNumber(check.key)).second) {
    SendAccountLoginResult(ACCOUNT_LOGIN_ALREADY_ACTIVE, check.connection);
    return;
  }
  // A client left without the list would wait for ever: it is told of the
  // failure and may try again.
  if (!SendPlayerList(check.key, check.connection)) {
    LoggedInAccounts.erase(socket);
    SendAccountLoginResult(ACCOUNT_LOGIN_ERROR, check.connection);
    return;
  }
  CallOnAccountLogin(socket, check.name, check.key);
}

void SettleCheck(const PasswordJob& job) {
  const int socket = static_cast<int>(static_cast<std::uint32_t>(job.tag));
  const auto found = pendingChecks.find(socket);
  if (found == pendingChecks.end() || found->second.ticket != static_cast<std::uint32_t>(job.tag >> 32)) return;
  const PendingCheck check = std::move(found->second);
  pendingChecks.erase(found);
  if (check.creation) {
    SettleCreation(socket, check, job);
  } else {
    SettleLogin(socket, check, job);
  }
}

}  // namespace

void CreateAccount(IncomingPacket& packet) {
  const std::string name = packet.ReadString();
  const std::string email = packet.ReadString();
  std::string password = packet.ReadString();
  const int socket = packet.Socket();

  std::uint8_t refusal = CheckCreationRequest(socket, name, password);
  if (refusal == ACCOUNT_CREATED) {
    PasswordJob job;
    job.kind = PasswordJob::HASH;
    job.password = std::move(password);
    PendingCheck check;
    check.creation = true;
    check.connection = packet.Connection();
    check.name = name;
    check.email = email;
    if (StartCheck(socket, std::move(job), std::move(check))) return;
    refusal = ACCOUNT_CREATE_ERROR;
  }
  SendAccountCreateResult(refusal, packet.Connection());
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
  std::string password = packet.ReadString();
  const ConnectionId& connection = packet.Connection();
  const auto refuse = [&connection](std::uint8_t code) {
    SendAccountLoginResult(code, connection);
    return static_cast<int>(code);
  };
  if (name.empty()) return refuse(ACCOUNT_LOGIN_NAME_INVALID);
  if (password.empty()) return refuse(ACCOUNT_LOGIN_PASSWORD_INVALID);
  // Only a caller that bypasses the dispatch's hold can get here twice.
  if (HasRequestInFlight(connection.socket)) return refuse(ACCOUNT_LOGIN_ERROR);

  const DBresultPtr account = SelectAccountLogin(name);
  if (!account || account->HasError()) return refuse(ACCOUNT_LOGIN_ERROR);
  if (account->GetRowCount() <= 0) return refuse(ACCOUNT_LOGIN_NOT_FOUND);
  PendingCheck check;
  check.connection = connection;
  check.name = name;
  check.key = CellText(account, 0, 0);

  platform::SetConsoleColour(WARNING_COLOUR);
  WriteProgramLog("[ACCT " + check.key + "] Account login: " + name + " socket " +
                      std::to_string(connection.socket),
                  0, false);
  PasswordJob job;
  job.kind = PasswordJob::VERIFY;
  job.stored = CellText(account, 0, 1);
  job.password = std::move(password);
  if (!StartCheck(connection.socket, std::move(job), std::move(check))) return refuse(ACCOUNT_LOGIN_ERROR);
  return ACCOUNT_LOGIN_PENDING;
}

void SettleFinishedPasswordChecks() {
  if (pendingChecks.empty()) return;
  for (const PasswordJob& job : Worker().TakeFinished()) SettleCheck(job);
}

void WaitForPasswordChecks() {
  Worker().WaitUntilIdle();
  SettleFinishedPasswordChecks();
}

void DropPasswordChecks() {
  Worker().Stop();
  pendingChecks.clear();
}

bool HasPasswordCheckInFlight(int socket) { return pendingChecks.count(socket) != 0; }

void SendAccountLoginResult(std::uint8_t code, const ConnectionId& connection) {
  Packet reply(PACKET_ACCOUNT_LOGIN_RESULT, SMALL_PACKET_CAPACITY);
  reply.WriteU8(code);
  reply.Send(connection);
}

bool FindLoggedInAccount(int socket, std::int64_t& accountKey) {
  const auto entry = LoggedInAccounts.find(socket);
  if (entry == LoggedInAccounts.end()) return false;
  accountKey = entry->second;
  return true;
}

std::string AccountKeyText(int socket) {
  std::int64_t key = 0;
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
bool HasRequestInFlight(int socket) { return HasPasswordCheckInFlight(socket) || HasHeldPlayerRequest(socket); }
void SettleFinishedRequests() {
  SettleFinishedPasswordChecks();
  SettleHeldPlayerRequests();
}
