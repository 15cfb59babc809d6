// Accounts: creation (packet 3, answered by 4) and login (packet 5, answered
// by 6), the creations that wait for their queued INSERT, and which socket is
// logged in to which account.
//
// A creation waits for its INSERT, which runs later on the database thread:
// CheckPendingAccountCreations settles it once the writer says the insert is
// done (pending_creation.h), at most one creation a frame, giving up after
// ten seconds.
// One creation may wait per socket and per name. Passwords are stored as
// hashes only (world/player/password_hash.h); a row that still holds a clear
// password is upgraded at its first successful login.
//
// Threads: everything here runs on the frame loop thread, which owns both
// registries.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "net/connection_identity.h"
#include "world/player/pending_creation.h"

class IncomingPacket;

// Codes of packet 4 (account creation result).
enum AccountCreateResult : std::uint8_t {
  ACCOUNT_CREATED = 0,
  // Also: a creation of this socket is still waiting, or the insert failed.
  ACCOUNT_CREATE_ERROR = 1,
  ACCOUNT_NAME_EXISTS = 2,   // also: another socket is creating this name
  ACCOUNT_NAME_INVALID = 3,
  ACCOUNT_PASSWORD_INVALID = 4,
  ACCOUNT_CREATE_TIMED_OUT = 6,
};

// Codes of packet 6 (account login result) on failure; 0 is success.
enum AccountLoginResult : std::uint8_t {
  ACCOUNT_LOGIN_OK = 0,
  ACCOUNT_LOGIN_ERROR = 1,
  ACCOUNT_LOGIN_NAME_INVALID = 2,
  ACCOUNT_LOGIN_PASSWORD_INVALID = 3,
  ACCOUNT_LOGIN_NOT_FOUND = 4,
  ACCOUNT_LOGIN_AUTH_FAILED = 5,
  ACCOUNT_LOGIN_ALREADY_ACTIVE = 6,
};

// A pending creation waits this long for its row before code 6.
constexpr double ACCOUNT_CREATION_TIMEOUT_SECONDS = 10.0;
// Packet 6 counts the account's players in one byte.
constexpr std::size_t MAX_LISTED_PLAYERS = 255;

// Socket to account key; an entry lives from a successful login until the
// socket's logout or close notice.
extern std::map<int, std::int32_t> LoggedInAccounts;
extern PendingCreations PendingAccountCreations;

// Packet 3.
void CreateAccount(IncomingPacket& packet);
// Packet 5; the code sent (0 after a login with its player list).
int LoginAccount(IncomingPacket& packet);
// Settles at most one waiting creation; called each frame while any waits.
void CheckPendingAccountCreations();
// Packet 6 with only a code.
void SendAccountLoginResult(std::uint8_t code, const ConnectionId& connection);

// The account key of a socket; false when it is not logged in.
bool FindLoggedInAccount(int socket, std::int32_t& accountKey);
// The socket's account key in decimal, "0" when it is not logged in.
std::string AccountKeyText(int socket);
// The socket leaves LoggedInAccounts; with connectionClosed its waiting
// creation is dropped as well (its client can no longer be answered).
void EndAccountSession(int socket, bool connectionClosed);

// The clock that stamps and times out creations, in milliseconds; a steady
// clock by default. Tests point it elsewhere; null restores the default.
void SetAccountClock(std::int64_t (*nowMs)());
