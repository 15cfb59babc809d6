#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

long ReadHolder(int fd) {
  char text[24] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? pid : 0;
}

void WriteHolder(int fd) {
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  // The id is only for messages: a failed write leaves the lock in force.
  static_cast<void>(::pwrite(fd, text.data(), text.size(), 0));
}

}  // namespace

FileLockResult LockFileForProcess(const std::string& path, long* holder) {
  // flock rather than a record lock: it belongs to this descriptor alone, so
  // no other open and close of the file in this process can drop it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd == -1) return FileLockResult::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    WriteHolder(fd);
    return FileLockResult::Locked;  // the descriptor stays open: it is the lock
  }
  const int error = errno;
  if (error == EWOULDBLOCK) {
    if (holder != nullptr) *holder = ReadHolder(fd);
    ::close(fd);
    return FileLockResult::Held;
  }
  ::close(fd);
  errno = error;
  return FileLockResult::Failed;
}

}  // namespace platform
