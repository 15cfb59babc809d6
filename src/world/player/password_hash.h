// Account passwords at rest: a salted, slow Argon2id hash in libsodium's
// self-describing text form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash").
// A password is never stored, logged or compared in the clear.
//
// Rows written before hashing hold the password as the client sent it; such
// a row is verified once against the clear text and then replaced by a hash
// (NeedsUpgrade tells the caller to do so).
//
// The cost is set so that one verification takes a few milliseconds of the
// frame (bench/password_hash_bench.cpp measures it). Any thread.
#pragma once

#include <cstddef>
#include <string>

// Argon2id work factors for new hashes: passes over the memory, and memory.
constexpr unsigned long long PASSWORD_HASH_PASSES = 2;
constexpr std::size_t PASSWORD_HASH_MEMORY_BYTES = 2u << 20;

// The stored form of password; "" when the hash could not be made (out of
// memory, or the library failed to start).
std::string HashPassword(const std::string& password);

// Whether stored (a hash, or a legacy clear row) accepts password.
bool VerifyPassword(const std::string& stored, const std::string& password);

// True when stored should be rewritten with HashPassword after a successful
// verification: a legacy clear row, or a hash made with other work factors.
bool NeedsUpgrade(const std::string& stored);
