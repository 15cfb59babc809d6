/*
 * Checks MD5 against known digests. Input is fed through update in pieces of several sizes, or
 * read from a stream or a FILE handle. An MD5 takes update calls, is closed by finalize, and only
 * then yields hex_digest or raw_digest. Reset starts it over. Calls in the wrong order write a
 * message to standard error and change nothing. VerifyFile is checked on a file, a missing path
 * and a folder.
 */
#include "core/md5.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

// Feeds the data to one digest in pieces of chunk bytes, with the last piece shorter. Empty data
// makes no update call, so only finalize runs.
std::string HexOf(const std::string& data, std::size_t chunk) {
  MD5 digest;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::string piece = data.substr(at, chunk);
    digest.update(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
  digest.finalize();
  return digest.hex_digest();
}

// A repeating byte pattern that includes zero bytes, so the length, not a terminator, decides
// where the input ends.
std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace

// The RFC 1321 suite, and lengths either side of the padding and block
// boundaries; each fed whole and in uneven pieces.
TEST(MD5, ReproducesKnownDigests) {
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {PatternBytes(1025), "3f3789452b88cb32b8cbfbafe715e29a"},
  };
  for (const Case& c : cases) {
    // A chunk of size + 1 hands over the whole input in one call. A chunk of 1 feeds single bytes.
    // Chunks of 63 and 65 keep piece edges off the 64-byte block edges, so buffered leftovers must
    // be joined across calls.
    for (std::size_t chunk : {c.data.size() + 1, std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
      EXPECT_EQ(HexOf(c.data, chunk), c.hex) << c.data.size() << " bytes in pieces of " << chunk;
    }
  }
  EXPECT_EQ(MD5HexOfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5HexOfText(nullptr), "");
}

TEST(MD5, StreamsFileHandlesAndOutputAgree) {
  const std::string data = PatternBytes(1025);
  std::istringstream stream(data);
  // The stream constructor reads to the end and finalizes, so hex_digest works without a finalize
  // call. operator<< writes the same hex text.
  MD5 fromStream(stream);
  EXPECT_EQ(fromStream.hex_digest(), "3f3789452b88cb32b8cbfbafe715e29a");
  std::ostringstream out;
  out << fromStream;
  EXPECT_EQ(out.str(), "3f3789452b88cb32b8cbfbafe715e29a");

  testsupport::ScratchFolder folder;
  testsupport::WriteFile(folder.File("data.bin"), data);
  std::FILE* file = std::fopen(folder.File("data.bin").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  MD5 fromFile(file);
  // The handle is closed by the test, after the constructor has already digested its contents.
  std::fclose(file);
  EXPECT_EQ(fromFile.hex_digest(), "3f3789452b88cb32b8cbfbafe715e29a");
  EXPECT_EQ(fromFile.raw_digest().size(), 16u);
  // The raw digest is 16 bytes in order, so its first byte matches the first hex pair.
  EXPECT_EQ(static_cast<unsigned char>(fromFile.raw_digest()[0]), 0x3fu);
}

// Misuse writes its message, changes nothing and gives empty results.
TEST(MD5, MisuseIsReportedOnStandardErrorAndChangesNothing) {
  MD5 open;
  testing::internal::CaptureStderr();
  EXPECT_EQ(open.hex_digest(), "");
  EXPECT_EQ(open.raw_digest(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
            "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n");

  MD5 done;
  done.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  done.finalize();
  testing::internal::CaptureStderr();
  done.finalize();
  done.update(reinterpret_cast<const unsigned char*>("x"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::finalize:  Already finalized this digest!\n"
            "MD5::update:  Can't update a finalized digest!\n");
  // The finalized digest is still that of "abc", despite the refused calls.
  EXPECT_EQ(done.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");

  // After Reset the object takes input again. Finalizing with no input gives the empty-input
  // digest from the table.
  done.Reset();
  done.finalize();
  EXPECT_EQ(done.hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(VerifyFile, TestsExistenceAndTheExactLowerCaseDigest) {
  testsupport::ScratchFolder folder;
  testsupport::WriteFile(folder.File("abc.txt"), "abc");
  std::filesystem::create_directory(folder.File("sub"));
  const std::string file = folder.File("abc.txt");
  const std::string missing = folder.File("missing.txt");
  const std::string sub = folder.File("sub");
  struct Case {
    std::string path;
    std::string expected;
    bool result;
  };
  // An empty expected digest only asks whether the path exists, which a folder passes. A given
  // digest must match exactly: lower case and full length.
  const Case cases[] = {
      {file, "", true},
      {file, "900150983cd24fb0d6963f7d28e17f72", true},
      {file, "900150983CD24FB0D6963F7D28E17F72", false},
      {file, "900150983cd24fb0d6963f7d28e17f7", false},
      {missing, "", false},
      {missing, "900150983cd24fb0d6963f7d28e17f72", false},
      {sub, "", true},
      {sub, "d41d8cd98f00b204e9800998ecf8427e", false},  // a folder has no contents to digest
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyFile(c.path, c.expected), c.result) << c.path << " / " << c.expected;
  }
}
