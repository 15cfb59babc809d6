// New files made under a fresh name beside a chosen one, for data that is
// written whole and then renamed into place, so a failure never damages the
// file it was meant to replace.
//
// A TempFile belongs to the thread that made it; the name source is safe for
// any number of threads.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

class TempFile {
 public:
  // Creates a new file named prefix and a unique suffix (".xxxxxxxx"), open
  // for reading and writing, exclusively (an existing file is never opened),
  // with mode less the process's umask as any new file gets. Get() is null
  // when it could not be made.
  TempFile(const std::string& prefix, unsigned mode);
  // Removes the file unless it was moved into place.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::FILE* Get() const { return file_; }
  const std::string& Path() const { return path_; }
  // Flushes to the disk and closes; false when anything written did not
  // reach the file.
  bool Close();
  // Closes and renames the file to path; false (the file is then removed
  // with this object) on failure.
  bool MoveTo(const std::string& path);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool moved_ = false;
};

}  // namespace platform
