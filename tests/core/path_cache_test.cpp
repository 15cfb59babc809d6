/*
 * Checks PathCache, which records the files below a folder so that lookups by file name need not
 * walk the disk. The fixture sends logging into one scratch folder and points the global server
 * settings at a second one that serves as the game folder, so each test can read its log lines
 * back. Build returns the number of files recorded. FindFile, FindFiles and FindAll look files up
 * by name, and an empty cache makes FindFile search the disk instead.
 */
#include "core/path_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

namespace {

class PathCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // Any console output from InitLogs is captured and thrown away.
    testing::internal::CaptureStdout();
    InitLogs(logs.File("vok.log"), logs.File("chat.log"), logs.File("player.log"));
    testing::internal::GetCapturedStdout();
    settings.gameFolder = game.Path();
    ActiveServerSettings = &settings;
  }
  // The settings live inside the fixture, so the global pointer is cleared before the fixture goes
  // away.
  void TearDown() override { ActiveServerSettings = nullptr; }
  void Touch(const std::string& relative) {
    fs::create_directories(fs::path(game.File(relative)).parent_path());
    WriteFile(game.File(relative), "x");
  }
  std::string Log() const { return ReadFile(logs.File("vok.log")); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  ScratchFolder logs;
  ScratchFolder game;
  configStruct settings;
};

}  // namespace

TEST_F(PathCacheTest, FindsFilesByNameAnywhereBelowTheFolder) {
  Touch("maps/town.map");
  Touch("b/a.map");
  Touch("a/a.map");
  Touch("a/deeper/x.pwn");
  EXPECT_EQ(PathCache::Build(game.Path()), 4);
  EXPECT_TRUE(Logged("] Caching project path: " + game.Path() + "\n"));

  struct Case {
    const char* name;
    bool found;
    const char* path;
  };
  // Only the last path component is matched, and case counts. "other/town.map" still finds
  // maps/town.map, while "Town.map" finds nothing.
  const Case cases[] = {
      {"town.map", true, "maps/town.map"}, {"other/town.map", true, "maps/town.map"},
      {"x.pwn", true, "a/deeper/x.pwn"},   {"Town.map", false, ""},
      {"nothing.map", false, ""},
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows that a miss resets the result to empty.
    std::string result = "stale";
    EXPECT_EQ(PathCache::FindFile(c.name, result), c.found) << c.name;
    EXPECT_EQ(result, c.found ? game.File(c.path) : "") << c.name;
  }
  EXPECT_FALSE(Logged("Performance warning")) << "a cache that holds files is never bypassed";
}

TEST_F(PathCacheTest, TheFirstOfSeveralFilesWinsWithAWarning) {
  Touch("b/a.map");
  Touch("a/a.map");
  PathCache::Build(game.Path());
  std::string result;
  ASSERT_TRUE(PathCache::FindFile("a.map", result));
  // a/a.map comes first although b/a.map was created first, so the order is the cache's, not the
  // order of creation. FindFiles returns both in that order.
  EXPECT_EQ(result, game.File("a/a.map"));
  EXPECT_TRUE(Logged("] Warning: Multiple occurrences of the file a.map were found in the path cache. "
                     "Using the first encountered file: " + game.File("a/a.map") + "\n"));
  std::vector<std::string> all;
  ASSERT_TRUE(PathCache::FindFiles("a.map", all));
  EXPECT_EQ(all, (std::vector<std::string>{game.File("a/a.map"), game.File("b/a.map")}));
}

TEST_F(PathCacheTest, AnEmptyCacheSearchesTheDiskWithAWarning) {
  EXPECT_EQ(PathCache::Build(game.Path()), 0);
  Touch("late/new.map");  // made after the cache was built
  std::string result;
  // The empty cache is passed over, so the disk search finds a file made after Build.
  EXPECT_TRUE(PathCache::FindFile("new.map", result));
  EXPECT_EQ(result, game.File("late/new.map"));
  EXPECT_TRUE(Logged("] Performance warning: Recursive file search\n"));
}

TEST_F(PathCacheTest, BuildOfSomethingThatIsNoFolderLeavesTheCacheEmpty) {
  Touch("file.txt");
  for (const std::string& folder : {game.File("file.txt"), game.File("missing"), std::string()}) {
    EXPECT_EQ(PathCache::Build(folder), 0);
    EXPECT_TRUE(Logged("] Failed to created file cache for folder: " + folder + "\n")) << folder;
  }
}

TEST_F(PathCacheTest, LinkedFoldersAreNotFollowedAndFoldersAreNoFiles) {
  Touch("real/a.map");
  fs::create_directory_symlink(game.File("real"), game.File("link"));
  EXPECT_EQ(PathCache::Build(game.Path()), 1) << "a link to a folder is neither entered nor recorded";
  std::vector<std::string> all;
  PathCache::FindAll("a.map", all);
  EXPECT_EQ(all.size(), 1u);
  // FileExists holds only for the regular file: the folder and the missing path both give false.
  EXPECT_TRUE(FileExists(game.File("real/a.map")));
  EXPECT_FALSE(FileExists(game.File("real")));
  EXPECT_FALSE(FileExists(game.File("real/none")));
}
