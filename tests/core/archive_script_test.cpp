// vokExtractArchive through the real script engine.
#include "core/archive.h"

#include <filesystem>
#include <string>

#include "script/engine/binding_fixture.h"
#include "support/test_support.h"

namespace {

class ArchiveScriptTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    // Registers vokExtractArchive after the base fixture's setup, so the scripts run by Run and
    // ErrorOf can call it.
    RegisterExtractArchive();
  }
  testsupport::ScratchFolder scratch;
};

TEST_F(ArchiveScriptTest, ExtractsAnArchiveBesideItself) {
  const std::string source = scratch.File("source");
  std::filesystem::create_directories(source + "/maps");
  testsupport::WriteFile(source + "/maps/one.map", "tiles");
  ArchiveWriter writer;
  ASSERT_TRUE(writer.AddFolder(source));
  ASSERT_EQ(writer.Create(source + "/pack.vokz"), 0);
  const std::string target = scratch.File("target");
  std::filesystem::create_directories(target);
  // The archive is copied into an empty folder, so any file that appears there can only have come
  // from extracting the copy beside it.
  std::filesystem::copy_file(source + "/pack.vokz", target + "/pack.vokz");

  EXPECT_EQ(Run(("return vokExtractArchive(\"" + target + "/pack.vokz\");").c_str()).ToInteger(), 0);
  EXPECT_EQ(testsupport::ReadFile(target + "/maps/one.map"), "tiles");
  // A missing archive also gives 0 to the script rather than raising an error.
  EXPECT_EQ(Run(("return vokExtractArchive(\"" + target + "/none.vokz\");").c_str()).ToInteger(), 0);
  // A non-string argument and a missing argument both raise a script error instead of returning a
  // code.
  EXPECT_EQ(ErrorOf("return vokExtractArchive(5);"), "Incorrect function argument");
  EXPECT_EQ(ErrorOf("return vokExtractArchive();"), "Incorrect function argument");
}

}  // namespace
