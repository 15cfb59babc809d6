/*
 * Hashes passwords with libsodium's Argon2id at the configured passes and memory, verifies a
 * password against either such a hash or a legacy clear-text row, and tells whether a stored value
 * should be rehashed; an empty result means hashing failed.
 */
#include "world/player/password_hash.h"

#include <sodium.h>

#include <cstring>

namespace {

constexpr const char* HASH_PREFIX = "$argon2id$";

bool LibraryReady() {
  // sodium_init runs once; if it fails, hashing returns empty, verifying a hash fails and
  // NeedsUpgrade says no.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A value shorter than the prefix compares unequal, so it counts as clear text.
bool IsHash(const std::string& stored) { return stored.compare(0, std::strlen(HASH_PREFIX), HASH_PREFIX) == 0; }

// A legacy row: equal length and bytes, compared without an early exit so
// the time taken does not tell how much of a guess was right.
bool ClearTextMatches(const std::string& stored, const std::string& password) {
  if (stored.size() != password.size()) return false;
  return sodium_memcmp(stored.data(), password.data(), stored.size()) == 0;
}

}  // namespace

std::string HashPassword(const std::string& password) {
  if (!LibraryReady()) return std::string();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), PASSWORD_HASH_PASSES,
                            PASSWORD_HASH_MEMORY_BYTES, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::string();
  }
  return out;
}

bool VerifyPassword(const std::string& stored, const std::string& password) {
  if (!IsHash(stored)) return ClearTextMatches(stored, password);
  if (!LibraryReady()) return false;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool NeedsUpgrade(const std::string& stored) {
  if (!IsHash(stored)) return true;
  if (!LibraryReady()) return false;
  // A hash made with other passes or memory, or one libsodium cannot parse, gives non-zero and is
  // upgraded.
  return crypto_pwhash_str_needs_rehash(stored.c_str(), PASSWORD_HASH_PASSES, PASSWORD_HASH_MEMORY_BYTES) != 0;
}
