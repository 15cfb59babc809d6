// Accounts: creation (packet 3, answered by 4) and login (packet 5, answered
// by 6), the creations that wait for their queued INSERT, and which socket is
// logged in to which account.
//
// Passwords are hashed and verified on a worker thread (password_worker.h):
// a login's or a creation's request hands its password work over and is
// answered in a later frame, when SettleFinishedPasswordChecks finds the work
// done. Until then the dispatch holds that socket's later packets, so each
// client's requests are still answered in the order it sent them.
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
// registries and the requests waiting for their password work.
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
// LoginAccount's result when the password is being checked: the answer
// follows in a later frame.
constexpr int ACCOUNT_LOGIN_PENDING = -1;

// A pending creation waits this long for its row before code 6.
constexpr double ACCOUNT_CREATION_TIMEOUT_SECONDS = 10.0;
// Packet 6 counts the account's players in one byte; it lists those whose
// names fit one packet, at most this many.
constexpr std::size_t MAX_LISTED_PLAYERS = 255;

// Socket to account key; an entry lives from a successful login until the
// socket's logout or close notice.
extern std::map<int, std::int64_t> LoggedInAccounts;
extern PendingCreations PendingAccountCreations;

// Packet 3: the name is checked, then the password's hash is made off the
// frame thread; the row is queued once it is there.
void CreateAccount(IncomingPacket& packet);
// Packet 5; the code sent, or ACCOUNT_LOGIN_PENDING once the stored password
// is being checked off the frame thread.
int LoginAccount(IncomingPacket& packet);
// Answers the requests whose password work has finished since the last
// call; called at the start of each frame's dispatch. Never waits.
void SettleFinishedPasswordChecks();
// Whether a request of the socket waits for its password work.
bool HasPasswordCheckInFlight(int socket);
// Waits for all password work handed over, then settles it (tests only).
void WaitForPasswordChecks();
// Forgets every request waiting for its password work and stops the worker
// (shutdown; a later request starts it again).
void DropPasswordChecks();
// Settles at most one waiting creation; called each frame while any waits.
void CheckPendingAccountCreations();
// Packet 6 with only a code.
void SendAccountLoginResult(std::uint8_t code, const ConnectionId& connection);

// The account key of a socket; false when it is not logged in.
bool FindLoggedInAccount(int socket, std::int64_t& accountKey);
// The socket's account key in decimal, "0" when it is not logged in.
std::string AccountKeyText(int socket);
// The socket leaves LoggedInAccounts; with connectionClosed its waiting
// creation is dropped as well (its client can no longer be answered).
void EndAccountSession(int socket, bool connectionClosed);

// The clock that stamps and times out creations, in milliseconds; a steady
// clock by default. Tests point it elsewhere; null restores the default.
void SetAccountClock(std::int64_t (*nowMs)());
