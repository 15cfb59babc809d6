// An advisory lock held on a file for the rest of the process's life, so that
// two processes never work on the same files at once. The file holds the
// process id of its holder, for the message of the one that is turned away.
//
// Any thread may call; a lock taken is never given back before the process
// ends (the system releases it then, also after a crash).
#pragma once

#include <string>

namespace platform {

enum class FileLockResult {
  Locked,  // this process holds the lock now
  Held,    // another process holds it
  Failed,  // the file could not be made or opened (errno tells why)
};

// Creates the file at path when missing and takes an exclusive lock on it
// without waiting. When another process holds it, *holder is the process id
// that process wrote into the file (0 when it cannot be read).
FileLockResult LockFileForProcess(const std::string& path, long* holder);

}  // namespace platform
