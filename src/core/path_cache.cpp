/*
 * Keeps a name-to-path multimap filled by one sorted, depth-first walk and answers lookups from
 * it. It searches the disk only when the map is empty. WalkFiles serves the cache build and both
 * disk searches, and its visitor decides whether walking goes on. Filesystem calls use error
 * codes, and their errors are logged.
 */
#include "core/path_cache.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <system_error>

#include "core/log.h"
#include "core/settings.h"

namespace fs = std::filesystem;

namespace {

// Shared by every PathCache member; a multimap keeps each key's entries in insertion order, which
// is walk order.
std::multimap<std::string, std::string>& Cache() {
  static std::multimap<std::string, std::string> cache;
  return cache;
}

// Drops the folders from a query: "maps/town/hall.txt" looks up "hall.txt".
std::string FileNamePart(const std::string& name) { return fs::path(name).filename().string(); }

bool IsDirectory(const std::string& folder) {
  std::error_code error;
  return !folder.empty() && fs::is_directory(folder, error);
}

void LogEntryError(const fs::path& entry, const std::string& what) {
  WriteProgramLog("Error: " + entry.string() + " " + what, LOG_INFO, false);
}

// Calls visit(path) for every non-directory below folder, each folder's
// entries in name order; visit returns false to stop. Returns false when
// stopped. A folder that cannot be listed is logged and skipped.
bool WalkFiles(const fs::path& folder, const std::function<bool(const fs::path&)>& visit) {
  std::error_code error;
  std::vector<fs::path> entries;
  // Entries are gathered first so they can be sorted; after a listing error, those read so far are
  // still walked.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) LogEntryError(folder, error.message());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    // symlink_status looks at the link itself, so a link to a folder is not entered as a folder.
    const fs::file_status status = fs::symlink_status(entry, error);
    if (error) {
      LogEntryError(entry, error.message());
      continue;
    }
    if (fs::is_directory(status)) {
      // A false from a nested walk ends every level, so a visitor's stop is final.
      if (!WalkFiles(entry, visit)) return false;
    } else if (fs::is_symlink(status) && fs::is_directory(entry, error)) {
      continue;  // a link to a folder is a folder: neither entered nor recorded
    } else if (!visit(entry)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int PathCache::Build(const std::string& folder) {
  Cache().clear();
  WriteProgramLog("Caching project path: " + folder, LOG_INFO, false);
  if (!IsDirectory(folder)) {
    WriteProgramLog("Failed to created file cache for folder: " + folder, LOG_INFO, false);
    return 0;
  }
  int count = 0;
  WalkFiles(folder, [&count](const fs::path& file) {
    // The key is the bare file name and the value the full path as walked, relative when folder is
    // relative.
    Cache().emplace(file.filename().string(), file.string());
    ++count;
    return true;
  });
  return count;
}

bool PathCache::FindAll(const std::string& name, std::vector<std::string>& paths) {
  const auto range = Cache().equal_range(FileNamePart(name));
  for (auto it = range.first; it != range.second; ++it) paths.push_back(it->second);
  // Reports whether the cache is empty rather than whether anything matched, so callers can tell
  // "nothing cached" from "not present".
  return !Cache().empty();
}

bool PathCache::FindFile(const std::string& name, std::string& result) {
  result.clear();
  std::vector<std::string> paths;
  const bool cacheHoldsFiles = FindAll(name, paths);
  if (!paths.empty()) {
    result = paths.front();
    if (paths.size() > 1) {
      WriteProgramLog("Warning: Multiple occurrences of the file " + name +
                          " were found in the path cache. Using the first encountered file: " + result,
                      LOG_WARNING, false);
    }
  }
  // With a filled cache, a name missing from it stays missing; the disk is searched only when
  // nothing was cached.
  if (!cacheHoldsFiles) FindFileRecursive(name, GetGameFolder(), result);
  return !result.empty();
}

bool PathCache::FindFiles(const std::string& name, std::vector<std::string>& paths) {
  paths.clear();
  if (!FindAll(name, paths)) FindAllFilesRecursive(name, GetGameFolder(), paths);
  return !paths.empty();
}

bool FindFileRecursive(const std::string& name, const std::string& folder, std::string& result) {
  if (!IsDirectory(folder)) return false;
  WriteProgramLog("Performance warning: Recursive file search", LOG_WARNING, false);
  const std::string target = FileNamePart(name);
  bool found = false;
  WalkFiles(folder, [&](const fs::path& file) {
    if (file.filename().string() != target) return true;
    result = file.string();
    found = true;
    // Returning false stops the walk at the first match in sorted order.
    return false;
  });
  return found;
}

bool FindAllFilesRecursive(const std::string& name, const std::string& folder,
                           std::vector<std::string>& paths) {
  if (!IsDirectory(folder)) return false;
  WriteProgramLog("Performance warning: Recursive file search", LOG_WARNING, false);
  const std::string target = FileNamePart(name);
  bool found = false;
  WalkFiles(folder, [&](const fs::path& file) {
    if (file.filename().string() == target) {
      paths.push_back(file.string());
      found = true;
    }
    return true;
  });
  return found;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  // An error from the type test counts as not a directory, and the open attempt decides.
  if (path.empty() || fs::is_directory(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  return file.is_open();
}
