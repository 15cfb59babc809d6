/*
 * Tests the archive writer, the reader and the extractor against real files in a scratch folder.
 * Well-formed archives come from ArchiveWriter. ArchiveBytes builds archives byte by byte, so bad
 * headers, hostile names and inconsistent sizes can be fed to the reader and to vokExtractArchive.
 * The fixture starts the logs in the scratch folder before each test, so tests can search vok.log
 * for what the archive code reported. Extraction is judged by the files left on disk, including
 * that nothing lands outside the archive's folder or over the archive itself.
 */
#include "core/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

namespace {

// compressBound is the worst-case output size zlib gives for compress, so the buffer never has to
// grow. It is then trimmed to the length compress stores back in size.
std::string Deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

void PutU32(std::string& out, std::uint32_t value) {
  // Writes the value big-endian, most significant byte first: 0x01020304 becomes the bytes 01 02
  // 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One entry as ArchiveBytes lays it out. statedSize may differ from the length of data, so the
// header can lie about the size.
struct RawEntry {
  std::string name;
  std::string data;
  std::uint32_t statedSize;  // the uncompressed size written in the header
  bool noData = false;       // a compressed size of 0: no zlib stream at all
};

// An archive assembled byte by byte, so that damaged ones can be made too.
std::string ArchiveBytes(const std::vector<RawEntry>& entries, int version = 1) {
  // Layout: the five-byte tag, one version byte and a two-byte big-endian entry count. Then, per
  // entry, a NUL-terminated name, three big-endian 32-bit fields and the compressed bytes.
  std::string out = "vok_z";
  out.push_back(static_cast<char>(version));
  out.push_back(static_cast<char>(entries.size() >> 8));
  out.push_back(static_cast<char>(entries.size() & 0xFF));
  for (const RawEntry& entry : entries) {
    const std::string packed = entry.noData ? std::string() : Deflated(entry.data);
    out += entry.name;
    out.push_back('\0');
    // The first field gets the same fixed value for every entry. Only the compressed size and the
    // stated size written next vary.
    PutU32(out, 1234);
    PutU32(out, static_cast<std::uint32_t>(packed.size()));
    PutU32(out, entry.statedSize);
    out += packed;
  }
  return out;
}

// An honest entry, whose stated size equals the length of its data.
RawEntry Entry(const std::string& name, const std::string& data) {
  return {name, data, static_cast<std::uint32_t>(data.size())};
}

class ArchiveTest : public ::testing::Test {
 protected:
  // The logs are placed in the scratch folder so that Log() can read what the archive code wrote
  // during the test.
  void SetUp() override { InitLogs(scratch.File("vok.log"), scratch.File("chat.log"), scratch.File("player.log")); }

  std::string Folder(const std::string& name) {
    const std::string path = scratch.File(name);
    fs::create_directories(path);
    return path;
  }
  std::string Log() const { return ReadFile(scratch.File("vok.log")); }

  ScratchFolder scratch;
};

TEST_F(ArchiveTest, NestedFoldersRoundTripAndNamesAreFound) {
  const std::string game = Folder("game");
  fs::create_directories(game + "/sub/deeper");
  const std::string big(200000, 'x');
  WriteFile(game + "/a.txt", "alpha");
  WriteFile(game + "/sub/b.txt", "bravo, with more text");
  WriteFile(game + "/sub/deeper/big.bin", big + std::string(1, '\0') + "tail");
  WriteFile(game + "/sub/deeper/empty", "");
  WriteFile(game + "/sub/leftover", "voktz and the rest");  // a writer's temporary file

  const std::string archivePath = game + "/game.vokz";
  ArchiveWriter writer;
  // Four of the five files are listed; leftover is not among them.
  ASSERT_EQ(ArchiveWriter::BuildTOC(game, archivePath, writer.Entries()), 0);
  EXPECT_EQ(writer.Entries().size(), 4u);
  ASSERT_EQ(writer.Create(archivePath), 0);
  ASSERT_EQ(writer.Create(archivePath), 0);  // the old archive is replaced, not listed

  {
    ArchiveReader reader(archivePath);
    EXPECT_EQ(reader.GetFileCount(), 4);
    ArchiveEntry entry;
    // Lookup by base name finds sub/b.txt. The B.TXT check below shows matching is case-sensitive.
    ASSERT_TRUE(reader.FindEntry("b.txt", entry));
    EXPECT_EQ(entry.name, "sub/b.txt");
    EXPECT_EQ(entry.uncompressedSize, 21u);
    std::vector<std::uint8_t> bytes(entry.uncompressedSize);
    // ReadEntryData reads the entry found last and returns its byte count: 21 for the 21-character
    // text.
    EXPECT_EQ(reader.ReadEntryData(bytes.data()), 21);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bravo, with more text");
    EXPECT_TRUE(reader.FindEntry("sub/deeper/empty", entry));
    EXPECT_EQ(entry.uncompressedSize, 0u);
    EXPECT_FALSE(reader.FindEntry("B.TXT", entry));
    EXPECT_FALSE(reader.FindEntry("leftover", entry));
  }

  const std::string copy = Folder("copy");
  fs::copy_file(archivePath, copy + "/game.vokz");
  // The copy extracts into its own folder, rebuilding the sub/deeper tree. The 200000-byte file
  // with a NUL inside checks that binary content survives intact.
  EXPECT_EQ(vokExtractArchive(copy + "/game.vokz"), 0);
  EXPECT_EQ(ReadFile(copy + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(copy + "/sub/b.txt"), "bravo, with more text");
  EXPECT_EQ(ReadFile(copy + "/sub/deeper/big.bin"), big + std::string(1, '\0') + "tail");
  EXPECT_TRUE(fs::is_regular_file(copy + "/sub/deeper/empty"));
  EXPECT_EQ(fs::file_size(copy + "/sub/deeper/empty"), 0u);
  EXPECT_FALSE(fs::exists(copy + "/sub/leftover"));
}

TEST_F(ArchiveTest, HeadersThatAreNotAcceptedGiveNoEntries) {
  const std::string folder = Folder("headers");
  // The "cut in the count" case keeps 7 bytes: the tag, the version and only the high byte of the
  // two-byte count.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"version 2", ArchiveBytes({Entry("a.txt", "a")}, 2)},
      {"other tag", "zip!!" + ArchiveBytes({Entry("a.txt", "a")}).substr(5)},
      {"cut in the count", ArchiveBytes({Entry("a.txt", "a")}).substr(0, 7)},
      {"empty", ""},
  };
  // Every case reuses x.vokz. A refused header yields no entries, and extraction returns 0, as for
  // a missing archive, not the 1 given for damaged entries.
  for (const auto& c : cases) {
    WriteFile(folder + "/x.vokz", c.bytes);
    ArchiveReader reader(folder + "/x.vokz");
    EXPECT_FALSE(reader.HasMoreEntries()) << c.name;
    EXPECT_EQ(reader.GetFileCount(), 0) << c.name;
    EXPECT_EQ(vokExtractArchive(folder + "/x.vokz"), 0) << c.name;
    EXPECT_FALSE(fs::exists(folder + "/a.txt")) << c.name;
  }
  EXPECT_EQ(vokExtractArchive(folder + "/missing.vokz"), 0);
}

// Each archive holds one good entry first and then the damaged one: the good
// one is written, the damaged one refused, the file it names is left as it
// was, and nothing lands outside.
TEST_F(ArchiveTest, DamagedAndHostileEntriesAreRefused) {
  // Two honest entries. The "data cut short" and "header cut short" cases below are slices of this
  // archive.
  const std::string good = ArchiveBytes({Entry("good.txt", "fine"), Entry("next.txt", "0123456789")});
  std::string pastTheEnd = ArchiveBytes({Entry("good.txt", "fine")});
  // Byte 7 is the low byte of the entry count, so the archive states two entries while only one is
  // built. The second is appended by hand.
  pastTheEnd[7] = 2;
  pastTheEnd += std::string("next.txt") + '\0';
  PutU32(pastTheEnd, 1234);
  PutU32(pastTheEnd, 1000);  // 1000 bytes of data stated, 10 there
  PutU32(pastTheEnd, 10);
  pastTheEnd += Deflated("0123456789");
  std::string unterminated = ArchiveBytes({Entry("good.txt", "fine")});
  unterminated[7] = 2;  // two entries stated
  // With no NUL after it, the name runs on to the end of the file.
  unterminated += "name-without-end";
  std::string longName = ArchiveBytes({Entry("good.txt", "fine")});
  longName[7] = 2;
  // A name ten bytes longer than ARCHIVE_MAX_NAME, terminated, with no fields after it.
  longName += std::string(ARCHIVE_MAX_NAME + 10, 'n');
  longName.push_back('\0');
  // The size cases state 4 bytes, or 0xFFFFFFFF, for ten bytes of data. "header cut short" keeps
  // next.txt (8), its NUL (1) and 3 bytes of the first field: 12 bytes past the name's start.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"parent name", ArchiveBytes({Entry("good.txt", "fine"), Entry("../escaped.txt", "bad")})},
      {"nested parent", ArchiveBytes({Entry("good.txt", "fine"), Entry("sub/../../escaped.txt", "bad")})},
      {"parent name with backslashes", ArchiveBytes({Entry("good.txt", "fine"), Entry("..\\escaped.txt", "bad")})},
      {"nested parent with backslashes",
       ArchiveBytes({Entry("good.txt", "fine"), Entry("sub\\..\\..\\escaped.txt", "bad")})},
      {"absolute name", ArchiveBytes({Entry("good.txt", "fine"), Entry("/tmp/vok_escaped.txt", "bad")})},
      {"inflates past its size", ArchiveBytes({Entry("good.txt", "fine"), {"next.txt", "0123456789", 4}})},
      {"more than its data can hold", ArchiveBytes({Entry("good.txt", "fine"), {"next.txt", "0123456789", 0xFFFFFFFF}})},
      {"data past the end of the file", pastTheEnd},
      {"data cut short", good.substr(0, good.size() - 3)},
      {"header cut short", good.substr(0, good.find("next.txt") + 12)},
      {"unterminated name", unterminated},
      {"name too long", longName},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder two levels below case/, so an escaped.txt one or two levels up
    // is caught by the checks below.
    const std::string folder = Folder(std::string("case/") + c.name + "/inside");
    WriteFile(folder + "/x.vokz", c.bytes);
    // next.txt is written beforehand, so a refused entry of that name can be seen to leave it as
    // it was.
    WriteFile(folder + "/next.txt", "old");
    // A return of 1 means an entry was refused. good.txt, extracted first, stays on disk.
    EXPECT_EQ(vokExtractArchive(folder + "/x.vokz"), 1) << c.name;
    EXPECT_EQ(ReadFile(folder + "/good.txt"), "fine") << c.name;
    EXPECT_EQ(ReadFile(folder + "/next.txt"), "old") << c.name;
    // Exactly x.vokz, good.txt and next.txt remain, so nothing else was created in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << c.name;
    EXPECT_FALSE(fs::exists(folder + "/../escaped.txt")) << c.name;
    EXPECT_FALSE(fs::exists(folder + "/../../escaped.txt")) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/vok_escaped.txt"));
}

TEST_F(ArchiveTest, AnEntryShorterThanStatedIsWrittenAndOneNamedAsTheArchiveIsRefused) {
  const std::string folder = Folder("short");
  // The first entry states 40 bytes but inflates to 10. It is still written, the next entry
  // follows and the result is 0; the shortfall is only logged.
  WriteFile(folder + "/x.vokz", ArchiveBytes({{"next.txt", "0123456789", 40}, Entry("after.txt", "after")}));
  EXPECT_EQ(vokExtractArchive(folder + "/x.vokz"), 0);
  EXPECT_EQ(ReadFile(folder + "/next.txt"), "0123456789");
  EXPECT_EQ(ReadFile(folder + "/after.txt"), "after");
  EXPECT_NE(Log().find("Extract to file expected to store 40 bytes, but stored 10 bytes instead for file " + folder +
                       "/x.vokz"),
            std::string::npos);

  // An entry named like the archive stops the whole extraction. a.txt before it is written, b.txt
  // after it is not, and the archive's bytes stay the same.
  const std::string itself = ArchiveBytes({Entry("a.txt", "a"), Entry("x.vokz", "replaced"), Entry("b.txt", "b")});
  WriteFile(folder + "/x.vokz", itself);
  EXPECT_EQ(vokExtractArchive(folder + "/x.vokz"), 1);
  EXPECT_EQ(ReadFile(folder + "/x.vokz"), itself);
  EXPECT_EQ(ReadFile(folder + "/a.txt"), "a");
  EXPECT_FALSE(fs::exists(folder + "/b.txt"));
  EXPECT_NE(Log().find("Refused to extract x.vokz from " + folder + "/x.vokz: it would replace the archive itself"),
            std::string::npos);
}

TEST_F(ArchiveTest, AnArchiveIsMadeAsAnyNewFileAndAFailingEntryIsNamed) {
  const std::string game = Folder("modes");
  WriteFile(game + "/a.txt", "alpha");
  // The archive's mode is 0644 with the masked bits cleared. For example, 022 and 0 give 0644,
  // while 077 gives 0600.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    // The previous umask is put back right after Create, so later steps see the process mask
    // unchanged.
    const mode_t previous = ::umask(mask);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(game + "/a.txt"));
    const int created = writer.Create(game + "/game.vokz");
    ::umask(previous);
    ASSERT_EQ(created, 0);
    EXPECT_EQ(static_cast<unsigned>(fs::status(game + "/game.vokz").permissions()), 0644u & ~mask) << mask;
  }

  // A link that leads to itself cannot be told a file or not: the walk stops
  // there and names it.
  fs::create_directories(game + "/sub");
  // The relative target "loop" names the link itself, so resolving it never ends.
  fs::create_symlink("loop", game + "/sub/loop");
  std::vector<ArchiveEntry> list;
  testing::internal::CaptureStdout();
  // BuildTOC returns 1 and prints the link's path, followed by a space and a newline, on stdout.
  EXPECT_EQ(ArchiveWriter::BuildTOC(game, game + "/game.vokz", list), 1);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find(game + "/sub/loop \n"), std::string::npos) << output;
}

// Nothing at all is made outside: neither the file nor the folders of its
// path below the link.
TEST_F(ArchiveTest, ALinkedSubfolderCannotLeadOutside) {
  const std::string outside = Folder("outside");
  const std::string folder = Folder("linked");
  // sub is a link to a folder outside. Every name goes through it, with slashes or backslashes,
  // and the deeper ones would need folders created through the link.
  fs::create_directory_symlink(outside, folder + "/sub");
  for (const char* name : {"sub/planted.txt", "sub/new/deeper/planted.txt", "sub\\new\\planted.txt"}) {
    WriteFile(folder + "/x.vokz", ArchiveBytes({Entry(name, "bad")}));
    EXPECT_EQ(vokExtractArchive(folder + "/x.vokz"), 1) << name;
    EXPECT_TRUE(fs::is_empty(outside)) << name;
  }
}

// An entry without data reads as 0 bytes and the walk goes on; names stored
// with backslashes (as the kit's own platform writes them) are paths.
TEST_F(ArchiveTest, EntriesWithoutDataAndBackslashNamesAreExtracted) {
  const std::string folder = Folder("kit");
  // none states 0 bytes and stated states 40, and neither has data. Both are extracted as empty
  // files.
  RawEntry none{"none.txt", "", 0, true};
  RawEntry stated{"stated.txt", "", 40, true};
  WriteFile(folder + "/x.vokz", ArchiveBytes({Entry("a.txt", "alpha"), none, stated,
                                              Entry("maps\\town\\b.txt", "bravo"), Entry("after.txt", "after")}));
  {
    ArchiveReader reader(folder + "/x.vokz");
    ArchiveEntry entry;
    ASSERT_TRUE(reader.FindEntry("stated.txt", entry));
    std::vector<std::uint8_t> bytes(entry.uncompressedSize);
    // An entry without data reads as 0 bytes even though 40 are stated.
    EXPECT_EQ(reader.ReadEntryData(bytes.data()), 0);
    ASSERT_TRUE(reader.FindEntry("b.txt", entry));
    // Backslashes in a stored name come back as slashes, and lookup accepts either form.
    EXPECT_EQ(entry.name, "maps/town/b.txt");
    EXPECT_TRUE(reader.FindEntry("maps\\town\\b.txt", entry));
  }
  EXPECT_EQ(vokExtractArchive(folder + "/x.vokz"), 0);
  EXPECT_EQ(ReadFile(folder + "/a.txt"), "alpha");
  for (const char* name : {"/none.txt", "/stated.txt"}) {
    ASSERT_TRUE(fs::is_regular_file(folder + name)) << name;
    EXPECT_EQ(fs::file_size(folder + name), 0u) << name;
  }
  EXPECT_EQ(ReadFile(folder + "/maps/town/b.txt"), "bravo");
  EXPECT_EQ(ReadFile(folder + "/after.txt"), "after");
  const std::string mismatch = "Extract to file expected to store ";
  EXPECT_NE(Log().find(mismatch + "40 bytes, but stored 0 bytes instead for file " + folder + "/x.vokz"),
            std::string::npos);
  // Exactly one mismatch is logged, because none.txt states 0 and gets 0.
  EXPECT_EQ(testsupport::CountOccurrences(Log(), mismatch), 1) << Log();
}

TEST_F(ArchiveTest, CreateFailsInsteadOfWritingABadArchive) {
  const std::string game = Folder("create");
  WriteFile(game + "/a.txt", "alpha");
  WriteFile(game + "/old.vokz", "previous archive");
  const std::string other = Folder("elsewhere");
  WriteFile(other + "/b.txt", "bravo");

  const struct {
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {"a file that went missing", {game + "/a.txt", game + "/gone.txt"}},
      {"a file outside the folder", {game + "/a.txt", other + "/b.txt"}},
      {"the archive itself", {game + "/a.txt", game + "/./old.vokz"}},
  };
  // Entries are pushed by hand with full paths, bypassing BuildTOC. Create refuses a missing file,
  // a file outside the archive's folder and the archive itself, even when it is written with /./.
  for (const auto& c : cases) {
    ArchiveWriter writer;
    for (const std::string& file : c.files) {
      ArchiveEntry entry;
      entry.name = file;
      writer.Entries().push_back(entry);
    }
    // Create returns 1 and the existing archive keeps its bytes.
    EXPECT_EQ(writer.Create(game + "/old.vokz"), 1) << c.name;
    EXPECT_EQ(ReadFile(game + "/old.vokz"), "previous archive") << c.name;
  }
  ArchiveWriter tooMany;
  // One entry more than ARCHIVE_MAX_ENTRIES is refused even though every entry is a real file, and
  // the old archive is kept.
  tooMany.Entries().resize(ARCHIVE_MAX_ENTRIES + 1, ArchiveEntry{game + "/a.txt", 0, 0, 0});
  EXPECT_EQ(tooMany.Create(game + "/old.vokz"), 1);
  EXPECT_EQ(ReadFile(game + "/old.vokz"), "previous archive");
  // No temporary file is left behind by any of the failures.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(game)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  EXPECT_NE(Log().find("Failed to compress: " + game + "/gone.txt"), std::string::npos);
  // The message quotes the path as given, /./ included.
  EXPECT_NE(Log().find("Error creating archive: " + game + "/./old.vokz is the archive itself"), std::string::npos);
}

TEST_F(ArchiveTest, FileCrcIsZlibsAndZeroForAMissingFile) {
  WriteFile(scratch.File("crc.txt"), "123456789");
  EXPECT_EQ(FileCRC32(scratch.File("crc.txt")), 0xCBF43926u);
  // A missing file gives 0 rather than an error code.
  EXPECT_EQ(FileCRC32(scratch.File("none.txt")), 0u);
}

}  // namespace
