#include "core/path_pieces.h"

#include <filesystem>

namespace fs = std::filesystem;

// The standard library names the last component of "dir/" and of "/" the
// empty text; scripts have always been given "." and "/" for them.
std::string PathFileName(const std::string& path) {
  const fs::path p(path);
  if (p.empty()) return std::string();
  if (p.has_filename()) return p.filename().string();
  if (p.has_relative_path()) return ".";
  return p.root_directory().string();
}

std::string PathExtension(const std::string& path) {
  const std::string name = PathFileName(path);
  if (name == "." || name == "..") return std::string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string PathParent(const std::string& path) {
  const fs::path p(path);
  // The root alone has no parent (the library would give the root itself).
  if (!p.has_relative_path()) return std::string();
  return p.parent_path().string();
}
