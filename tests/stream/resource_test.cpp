// Primitive layouts, cursors, growth and files of the streams.
#include "stream/resource.h"

#include "core/archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests ResourceSaver and ResourceLoader: big-endian layouts of the primitives, zero-terminated
// strings, and a loader that reads nothing once too few bytes remain and from then on reports
// Exhausted. They also cover clamped seeks, growth of the saver's buffer, and saving and loading
// plain files and archive entries. LoaderOf exists only to reach SetData, and SavedBytes copies
// the saver's first DataSize bytes for comparison.
Bytes SavedBytes(const ResourceSaver& saver) { return Bytes(saver.Data(), saver.Data() + saver.DataSize()); }

struct LoaderOf : ResourceLoader {
  explicit LoaderOf(const Bytes& bytes) { SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size())); }
};

TEST(Resource, PrimitiveLayouts) {
  struct Case {
    const char* what;
    void (*write)(ResourceSaver&);
    Bytes bytes;
  };
  const Case cases[] = {
      {"u32 258", [](ResourceSaver& s) { s.WriteU32(258); }, {0, 0, 1, 2}},
      {"u16 258", [](ResourceSaver& s) { s.WriteU16(258); }, {1, 2}},
      {"u64", [](ResourceSaver& s) { s.WriteU64((1ull << 32) + 2); }, {0, 0, 0, 1, 0, 0, 0, 2}},
      {"u32 -1", [](ResourceSaver& s) { s.WriteU32(static_cast<std::uint32_t>(-1)); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"float 1.0", [](ResourceSaver& s) { float f = 1.0f; s.SerializeNativeFloat(f); }, {0x3F, 0x80, 0, 0}},
      {"bool", [](ResourceSaver& s) { bool b = true; s.SerializeNativeBool(b); }, {1}},
      {"abc", [](ResourceSaver& s) { s.WriteStdString("abc"); }, {'a', 'b', 'c', 0}},
      {"empty", [](ResourceSaver& s) { s.WriteCString(""); }, {0}},
  };
  for (const Case& c : cases) {
    ResourceSaver saver(64);
    c.write(saver);
    EXPECT_EQ(SavedBytes(saver), c.bytes) << c.what;
  }
}

TEST(Resource, ReadsStopAtTheEndOfTheData) {
  // The byte 0x02 reads as true, then "abc" with its terminator, ending at offset 5.
  LoaderOf loader({0x02, 'a', 'b', 'c', 0, 0, 0, 1});
  bool flag = false;
  std::string text;
  loader.SerializeNativeBool(flag).SerializeStdString(text);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(loader.GetOffset(), 5u);

  // Three bytes left for a u32: nothing is read, and the data has ended.
  std::uint32_t value = 7;
  // The u32 is left as 7, and the following u8 read does nothing even though bytes remain, because
  // the data has been marked as ended.
  loader.SerializeU32(value);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(loader.Exhausted());
  std::uint8_t byte = 9;
  loader.SerializeU8(byte);
  EXPECT_EQ(byte, 9);

  // A text without its terminator reads nothing.
  LoaderOf open({'x', 'y'});
  std::string unterminated = "kept";
  open.SerializeStdString(unterminated);
  EXPECT_EQ(unterminated, "kept");
  EXPECT_TRUE(open.Exhausted());

  ResourceLoader empty;
  empty.SerializeU32(value);
  EXPECT_TRUE(empty.Exhausted());
  EXPECT_EQ(empty.LoadFile("/nonexistent/file.pwn"), 0u);
  EXPECT_TRUE(empty.Exhausted());
}

TEST(Resource, SeekGrowthRewindAndFiles) {
  LoaderOf loader({1, 2, 3});
  // A seek past the end stops at the data size, 3.
  loader.Seek(10);
  EXPECT_EQ(loader.GetOffset(), 3u);

  ResourceSaver saver(8);
  saver.WriteU16(0xABCD);
  saver.WriteStdString(std::string(20, 'z'));
  // 2 + 20 + 1 = 23 bytes outgrow the 8-byte start, and the capacity then reads 32.
  EXPECT_EQ(saver.Capacity(), 32u);
  EXPECT_EQ(saver.DataSize(), 23u);
  EXPECT_EQ(saver.Data()[0], 0xAB);
  saver.Seek(100);
  // The saver clamps to its capacity of 32, not its data size of 23.
  EXPECT_EQ(saver.GetOffset(), 32u);

  saver.Rewind();
  saver.WriteU8(5);
  const std::string path = ::testing::TempDir() + "vok_resource_test.bin";
  ASSERT_EQ(saver.SaveFile(path), 0);
  ResourceLoader reread;
  // Only one byte is saved, so Rewind also reset the data size.
  EXPECT_EQ(reread.LoadFile(path), 1u);
  std::uint8_t byte = 0;
  reread.SerializeU8(byte);
  EXPECT_EQ(byte, 5);
  std::remove(path.c_str());
  // A folder that does not exist makes SaveFile return 1.
  EXPECT_EQ(saver.SaveFile("/nonexistent/folder/x.bin"), 1);
}

TEST(Resource, LoadsAnArchiveEntry) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "vok_resource_archive";
  fs::remove_all(folder);
  fs::create_directories(folder / "maps");
  // The entry holds 0, 0, 1, 2, which reads back as the big-endian value 258.
  std::ofstream(folder / "maps" / "one.pwn", std::ios::binary) << std::string("\x00\x00\x01\x02", 4);
  ArchiveWriter writer;
  ASSERT_TRUE(writer.AddFolder(folder.string()));
  const std::string archive = (folder / "pack.vokz").string();
  ASSERT_EQ(writer.Create(archive), 0);

  ResourceLoader loader;
  // The entry is found by its bare name although it is stored under maps, and the call returns its
  // 4-byte size.
  ASSERT_EQ(loader.LoadFromArchive("one.pwn", archive), 4u);
  std::uint32_t value = 0;
  loader.SerializeU32(value);
  EXPECT_EQ(value, 258u);
  EXPECT_EQ(loader.LoadFromArchive("missing.pwn", archive), 0u);
  // A failed lookup leaves the loader ended, with nothing to read.
  EXPECT_TRUE(loader.Exhausted());
  EXPECT_EQ(loader.LoadFromArchive("one.pwn", (folder / "none.vokz").string()), 0u);
  fs::remove_all(folder);
}

}  // namespace
