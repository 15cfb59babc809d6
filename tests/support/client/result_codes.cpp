/*
 * Maps a reply packet type and a result code to a sentence for the player. MEANINGS is one flat
 * table keyed by the pair, because the same code number means different things under different
 * reply types. ExplainResult scans it row by row and appends the numeric code, so the raw value
 * stays visible. A pair that is not in the table still gets an answer, worded as unknown.
 */
#include "support/client/result_codes.h"

#include "stream/packet_types.h"
#include "world/player/accounts.h"
#include "world/player/player_life_cycle.h"

namespace vokclient {

namespace {

// One row: the reply packet type, the code within that type, and the words for it.
struct Meaning {
  std::uint8_t replyType;
  std::uint8_t code;
  const char* text;
};

// Code 5 of packet 4 (the passwords differ) and code 4 of packets 9 and 11
// belong to the protocol's code sets, though the server never sends them.
constexpr std::uint8_t ACCOUNT_PASSWORD_MISMATCH = 5;

// A lookup needs both fields to match. Row order matters only if a pair were listed twice, and
// then the earlier row would win.
const Meaning MEANINGS[] = {
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_CREATED, "the account was created"},
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_CREATE_ERROR,
     "the server met an error, or a creation from this connection is still waiting"},
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_NAME_EXISTS, "an account of that name exists"},
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_NAME_INVALID, "the account name is empty"},
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_PASSWORD_INVALID, "the password is empty"},
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_PASSWORD_MISMATCH, "the passwords do not match"},
    {PACKET_ACCOUNT_CREATE_RESULT, ACCOUNT_CREATE_TIMED_OUT, "the server could not store the new account, or did not confirm it in time"},

    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_OK, "logged in"},
    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_ERROR, "the server met an error looking up the account"},
    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_NAME_INVALID, "the account name is empty"},
    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_PASSWORD_INVALID, "the password is empty"},
    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_NOT_FOUND, "no account has that name"},
    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_AUTH_FAILED, "wrong password"},
    {PACKET_ACCOUNT_LOGIN_RESULT, ACCOUNT_LOGIN_ALREADY_ACTIVE, "this connection is already logged in to an account"},

    {PACKET_PLAYER_CREATE_RESULT, vokRESERVE_SUCCESS, "the player was created"},
    {PACKET_PLAYER_CREATE_RESULT, vokRESERVE_FAILED,
     "the server could not check the name: an error, no account login on this connection, or a creation "
     "from it still waiting"},
    {PACKET_PLAYER_CREATE_RESULT, vokRESERVE_UNAVAILABLE, "that name is taken"},
    {PACKET_PLAYER_CREATE_RESULT, vokRESERVE_RESTRICTED, "that name is empty, too long or not allowed"},
    {PACKET_PLAYER_CREATE_RESULT, PLAYER_CREATE_TIMED_OUT, "the server could not store the new player, or did not confirm it in time"},

    {PACKET_PLAYER_LOGIN_RESULT, PLAYER_LOGIN_OK, "logged in"},
    {PACKET_PLAYER_LOGIN_RESULT, PLAYER_LOGIN_ERROR,
     "the player is already playing on another connection, this connection already plays one, or the server "
     "met an error"},
    {PACKET_PLAYER_LOGIN_RESULT, PLAYER_LOGIN_NAME_INVALID, "the player name is empty"},
    {PACKET_PLAYER_LOGIN_RESULT, PLAYER_LOGIN_NOT_FOUND, "this account has no player of that name"},
};

}  // namespace

std::string ExplainResult(std::uint8_t replyType, std::uint8_t code) {
  // std::to_string promotes the uint8_t to int, so the code prints as digits rather than as a
  // character. The suffix is built once, so the found and the unknown wording end the same way.
  const std::string number = " (code " + std::to_string(code) + ")";
  for (const Meaning& meaning : MEANINGS) {
    if (meaning.replyType == replyType && meaning.code == code) return meaning.text + number;
  }
  // Replying type 6 with an unlisted code 200 gives "an unknown result (code 200)".
  return "an unknown result" + number;
}

}  // namespace vokclient
