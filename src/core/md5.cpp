/*
 * Computes MD5 by gathering input into 64-byte blocks. update fills buffer_ and hands each full
 * block, or whole blocks taken straight from the caller's bytes, to Transform, which folds it into
 * the four state words. finalize pads, appends the bit count and writes state_ out little-endian
 * as digest_. count_ fixes both where the buffer fills next and the length written at the end.
 * Once finalized_ is set, further input is refused and the digest readers answer.
 */
#include "core/md5.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

constexpr std::size_t READ_CHUNK = 1024;

// The sine-derived additive constants, one per step.
constexpr std::uint32_t STEP_CONSTANTS[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts: four per round, repeated within the round.
constexpr unsigned ROTATIONS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n comes only from ROTATIONS, 4 to 23, so neither shift reaches 32.
std::uint32_t RotateLeft(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t ReadLittleEndian(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteLittleEndian(std::uint32_t value, unsigned char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

const char* const NOT_FINALIZED = "Can't get digest if you haven't finalized the digest!";

}  // namespace

MD5::MD5() { Reset(); }

MD5::MD5(std::istream& stream) {
  Reset();
  update(stream);
  finalize();
}

MD5::MD5(std::FILE* file) {
  Reset();
  update(file);
  finalize();
}

// The four starting state words are fixed by the algorithm; clearing digest_ and finalized_ lets
// one object be reused for a new digest.
void MD5::Reset() {
  count_[0] = count_[1] = 0;
  finalized_ = false;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  for (unsigned char& b : buffer_) b = 0;
  for (unsigned char& b : digest_) b = 0;
}

void MD5::update(const unsigned char* bytes, std::size_t length) {
  if (finalized_) {
    std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
    return;
  }
  // count_ counts bits, so shifting by 3 gives bytes, and the mask gives how many of them already
  // wait in buffer_.
  std::size_t index = (count_[0] >> 3) & 0x3F;
  // The bit count is 64 bits wide and wraps, as the algorithm defines it.
  const std::uint64_t bits = ((static_cast<std::uint64_t>(count_[1]) << 32) | count_[0]) +
                             (static_cast<std::uint64_t>(length) << 3);
  count_[0] = static_cast<std::uint32_t>(bits);
  count_[1] = static_cast<std::uint32_t>(bits >> 32);

  std::size_t used = 0;
  const std::size_t room = 64 - index;
  // Example: with 10 bytes buffered and 100 added, room is 54, which completes the buffer for one
  // Transform; the remaining 46 bytes are too few for a block and go to the start of buffer_.
  if (length >= room) {
    for (std::size_t i = 0; i < room; ++i) buffer_[index + i] = bytes[i];
    Transform(buffer_);
    // Whole blocks are transformed straight from the caller's bytes; the test needs 64 bytes
    // available from used.
    for (used = room; used + 63 < length; used += 64) Transform(bytes + used);
    index = 0;
  }
  for (std::size_t i = used; i < length; ++i) buffer_[index + i - used] = bytes[i];
}

void MD5::update(std::istream& stream) {
  char chunk[READ_CHUNK];
  // The last read may stop short at end of file; gcount still passes those bytes, and a
  // zero-length update changes nothing.
  while (stream.good()) {
    stream.read(chunk, sizeof chunk);
    update(reinterpret_cast<const unsigned char*>(chunk), static_cast<std::size_t>(stream.gcount()));
  }
}

void MD5::update(std::FILE* file) {
  unsigned char chunk[READ_CHUNK];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) update(chunk, got);
}

void MD5::finalize() {
  if (finalized_) {
    std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
    return;
  }
  // The length is taken before padding because the padding updates advance count_ too.
  unsigned char length[8];
  WriteLittleEndian(count_[0], length);
  WriteLittleEndian(count_[1], length + 4);
  const std::size_t index = (count_[0] >> 3) & 0x3F;
  // Padding ends the data 56 bytes past a block edge, leaving 8 for the length: index 50 pads 6,
  // and index 60 pads 60 to reach 120.
  const std::size_t padding = index < 56 ? 56 - index : 120 - index;
  // Only the first byte is set, the single 1 bit after the data; the rest are zero.
  static const unsigned char PADDING[64] = {0x80};
  update(PADDING, padding);
  update(length, sizeof length);
  for (int i = 0; i < 4; ++i) WriteLittleEndian(state_[i], digest_ + 4 * i);
  for (unsigned char& b : buffer_) b = 0;
  finalized_ = true;
}

std::string MD5::raw_digest() const {
  if (!finalized_) {
    std::cerr << "MD5::raw_digest:  " << NOT_FINALIZED << std::endl;
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest_), sizeof digest_);
}

std::string MD5::hex_digest() const {
  if (!finalized_) {
    std::cerr << "MD5::hex_digest:  " << NOT_FINALIZED << std::endl;
    return std::string();
  }
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (unsigned char b : digest_) {
    text.push_back(HEX[b >> 4]);
    text.push_back(HEX[b & 0x0F]);
  }
  return text;
}

void MD5::Transform(const unsigned char block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLittleEndian(block + 4 * i);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Each of the 64 steps uses the mixing function and message-word order of its round of 16.
  for (unsigned step = 0; step < 64; ++step) {
    const unsigned round = step / 16;
    std::uint32_t mixed = 0;
    unsigned word = 0;
    switch (round) {
      case 0: mixed = (b & c) | (~b & d); word = step; break;
      case 1: mixed = (b & d) | (c & ~d); word = (5 * step + 1) % 16; break;
      case 2: mixed = b ^ c ^ d; word = (3 * step + 5) % 16; break;
      default: mixed = c ^ (b | ~d); word = (7 * step) % 16; break;
    }
    const std::uint32_t rotated = RotateLeft(a + mixed + STEP_CONSTANTS[step] + x[word], ROTATIONS[round][step % 4]);
    // The four working words turn round: only b takes the new value, and the others shift one
    // place.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

std::ostream& operator<<(std::ostream& stream, const MD5& digest) { return stream << digest.hex_digest(); }

std::string MD5HexOfText(const char* text) {
  if (text == nullptr) return std::string();
  MD5 digest;
  digest.update(reinterpret_cast<const unsigned char*>(text), std::char_traits<char>::length(text));
  digest.finalize();
  return digest.hex_digest();
}

bool VerifyFile(const std::string& path, const std::string& expected) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  // Existence is checked before the type test, so a folder passes when the digest is empty.
  if (expected.empty()) return true;
  // Only a regular file has contents to digest; a folder or a pipe (which
  // could block the frame loop) never matches.
  if (!std::filesystem::is_regular_file(status)) return false;
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) return false;
  MD5 digest(file);
  // A read error marks the stream bad; end of file alone does not, so a fully read file still
  // compares.
  if (file.bad()) return false;
  return digest.hex_digest() == expected;
}
