/*
 * Checks PathFileName, PathExtension and PathParent on one table. Only '/' separates, a trailing
 * separator makes "." the file name, and a name with a leading or trailing dot keeps that dot in
 * its extension.
 */
#include "core/path_pieces.h"

#include <gtest/gtest.h>

TEST(PathPieces, FileNameExtensionAndParent) {
  struct Case {
    const char* path;
    const char* fileName;
    const char* extension;
    const char* parent;
  };
  const Case cases[] = {
      {"maps/town/hall.txt", "hall.txt", ".txt", "maps/town"},
      {"archive.tar.gz", "archive.tar.gz", ".gz", ""},
      {"dir/", ".", "", "dir"},
      {"a/b/", ".", "", "a/b"},
      {"hall", "hall", "", ""},
      {".profile", ".profile", ".profile", ""},
      {"dir/..", "..", "", "dir"},
      {"name.", "name.", ".", ""},
      {"/", "/", "", ""},
      {"/etc/x.ini", "x.ini", ".ini", "/etc"},
      {"maps\\town\\hall.txt", "maps\\town\\hall.txt", ".txt", ""},  // a backslash is part of a name
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathFileName(c.path), c.fileName) << c.path;
    EXPECT_EQ(PathExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(PathParent(c.path), c.parent) << c.path;
  }
}
