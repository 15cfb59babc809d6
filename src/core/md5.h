// MD5 message digests (RFC 1321) of memory, streams and files, and the file
// check scripts use to see whether a game file exists and is unchanged.
//
// An MD5 object is local to one computation. Misuse (adding to or finishing a
// digest that is already finished, reading one that is not) changes nothing,
// writes a line to standard error and gives an empty result; it never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

class MD5 {
 public:
  MD5();
  // Digests the whole source and finishes.
  explicit MD5(std::istream& stream);
  explicit MD5(std::FILE* file);

  void Reset();
  void update(const unsigned char* bytes, std::size_t length);
  // Reads while the stream is good, 1024 bytes at a time.
  void update(std::istream& stream);
  // Reads an open file in 1024-byte chunks until a read gives nothing.
  void update(std::FILE* file);
  void finalize();

  // The 16 digest bytes, or "" before finalize.
  std::string raw_digest() const;
  // 32 lower-case hexadecimal digits, or "" before finalize.
  std::string hex_digest() const;

 private:
  void Transform(const unsigned char block[64]);

  std::uint32_t state_[4];
  std::uint32_t count_[2];  // bits added so far, low word first
  unsigned char buffer_[64];
  unsigned char digest_[16];
  bool finalized_;
};

// Writes the hex digest.
std::ostream& operator<<(std::ostream& stream, const MD5& digest);

// The hex digest of a zero-terminated text (without the terminator); "" for a
// null pointer.
std::string MD5HexOfText(const char* text);

// False when nothing exists at path (or its status cannot be read). With an
// empty expected digest, true: an existence test that folders pass too.
// Otherwise true only when path is a readable file whose hex digest equals
// expected exactly (lower-case digits). Relative paths are taken against the
// working folder. Logs nothing.
bool VerifyFile(const std::string& path, const std::string& expected);
