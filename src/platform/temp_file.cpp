/*
 * Creates a file under a new name made of a prefix and a random eight-character suffix, with
 * O_EXCL so an existing file is never opened, and wraps it as a FILE* in TempFile. Close flushes
 * and syncs it to the disk; MoveTo then renames it into place, and otherwise the destructor
 * deletes it.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace platform {

namespace {

constexpr int ATTEMPTS = 100;
constexpr char SUFFIX_LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int SUFFIX_LENGTH = 8;

// A different number on every call, in every process: the clock, the process
// and a counter mixed together.
std::uint64_t NextNameNumber() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= static_cast<std::uint64_t>(::getpid()) << 32;
  // The atomic counter makes two calls within one clock tick still differ; the later shifts and
  // multiply spread those differences across all 64 bits.
  x += 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

std::string Suffix() {
  std::uint64_t number = NextNameNumber();
  std::string suffix = ".";
  for (int i = 0; i < SUFFIX_LENGTH; ++i) {
    // sizeof counts the literal's terminating null, so the -1 leaves 62 letters, and each step
    // takes one base-62 digit, lowest first.
    suffix += SUFFIX_LETTERS[number % (sizeof SUFFIX_LETTERS - 1)];
    number /= sizeof SUFFIX_LETTERS - 1;
  }
  return suffix;
}

// The descriptor of a new file named prefix and a suffix, or -1.
int CreateUnique(const std::string& prefix, unsigned mode, std::string& path) {
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const std::string candidate = prefix + Suffix();
    int fd;
    do {
      fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd == -1 && errno == EINTR);
    if (fd != -1) {
      path = candidate;
      return fd;
    }
    // Only a name collision is retried, up to ATTEMPTS times; any other open error ends at once
    // with errno set.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

TempFile::TempFile(const std::string& prefix, unsigned mode) {
  const int fd = CreateUnique(prefix, mode, path_);
  if (fd == -1) return;
  file_ = ::fdopen(fd, "wb+");
  // If fdopen fails, the file just created is closed and deleted, and path_ is cleared, so the
  // destructor has nothing to remove.
  if (file_ == nullptr) {
    ::close(fd);
    std::remove(path_.c_str());
    path_.clear();
  }
}

TempFile::~TempFile() {
  Close();
  // An empty path_ means no file was made, so there is nothing to delete.
  if (!moved_ && !path_.empty()) std::remove(path_.c_str());
}

bool TempFile::Close() {
  if (file_ == nullptr) return true;
  // fsync runs only when fflush succeeded; fclose below always runs, so the FILE is released even
  // after a failed flush.
  const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed;
}

bool TempFile::MoveTo(const std::string& path) {
  // On failure moved_ stays false, so the destructor deletes the file left under path_.
  if (path_.empty() || !Close() || std::rename(path_.c_str(), path.c_str()) != 0) return false;
  moved_ = true;
  return true;
}

}  // namespace platform
