/*
 * Takes a file lock for this process in the folder that holds the game file. When another process
 * holds the lock, or it cannot be taken, the start is refused with a reason on standard error.
 */
#include "server/game_folder_lock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "platform/file_lock.h"
#include "server/settings_file.h"

const char* const GAME_FOLDER_LOCK_FILE_NAME = "vok_server.lock";

namespace {

namespace fs = std::filesystem;

void Refuse(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  std::cerr << text << std::endl;
}

}  // namespace

int LockGameFolder(const configStruct& settings) {
  std::error_code error;
  const fs::path gameFile(GameFilePath(settings));
  // A failed check lands in error and counts as no game file, so nothing is locked.
  if (!fs::is_regular_file(gameFile, error)) return 0;
  const fs::path folder = gameFile.parent_path();
  const std::string lockPath = (folder / GAME_FOLDER_LOCK_FILE_NAME).string();
  // The folder is shown as an absolute, normalized path; an empty parent, from a game file named
  // without a folder, is shown as the current folder.
  const std::string shown = fs::absolute(folder.empty() ? fs::path(".") : folder, error).lexically_normal().string();
  long holder = 0;
  const platform::FileLockResult result = platform::LockFileForProcess(lockPath, &holder);
  // errno is saved at once, before the writes below can change it; only the Failed case uses it.
  const int reason = errno;
  switch (result) {
    case platform::FileLockResult::Locked:
      return 0;
    case platform::FileLockResult::Held:
      Refuse("Error: The game folder " + shown + " is in use by another server (process id " +
             (holder > 0 ? std::to_string(holder) : std::string("unknown")) +
             "): stop that server first, or give this one another game folder with -game");
      return 1;
    case platform::FileLockResult::Failed:
      break;
  }
  Refuse("Error: Cannot lock the game folder " + shown + " (" + lockPath + ": " + std::strerror(reason) +
         "): the server must be able to write in its game folder");
  return 1;
}
