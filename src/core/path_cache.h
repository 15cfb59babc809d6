// The game folder's files by bare file name.
//
// Game data names files by file name alone (a map's tile file, a pawn file)
// while the files lie anywhere below the game folder. Build walks the folder
// once at start; lookups then search memory. Names compare case-sensitively;
// files of the same name keep the walk's order, and the walk visits each
// folder's entries sorted by name so that the first of several duplicates is
// the same on every machine.
//
// Built and read by the thread that runs start-up and the frame loop; no lock.
// No function here throws: failures are logged and become empty results.
#pragma once

#include <string>
#include <vector>

class PathCache {
 public:
  // Empties the cache and records every file below folder (links to folders
  // are not followed). Returns the number of files recorded; 0 when folder is
  // not a directory.
  static int Build(const std::string& folder);

  // Appends the full path of every entry for the file-name part of name.
  // Returns whether the cache holds any entry at all.
  static bool FindAll(const std::string& name, std::vector<std::string>& paths);

  // The first path recorded for the file-name part of name (with a warning
  // when there are several). Only when the cache is empty is the game folder
  // searched on disk. True when a path was found.
  static bool FindFile(const std::string& name, std::string& result);

  // Every path for the name (from disk when the cache is empty). True when
  // the list is not empty.
  static bool FindFiles(const std::string& name, std::vector<std::string>& paths);
};

// Searches folder on disk for the first file named like the file-name part of
// name; logs a performance warning. False when none or folder is no directory.
bool FindFileRecursive(const std::string& name, const std::string& folder, std::string& result);

// Appends every file below folder named like the file-name part of name.
bool FindAllFilesRecursive(const std::string& name, const std::string& folder,
                           std::vector<std::string>& paths);

// True when path names a file that can be opened for reading (not a folder).
bool FileExists(const std::string& path);
