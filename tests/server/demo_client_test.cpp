// The demo game played by hand, as the README tells: vok_client against the
// real vok_server on a copy of games/demo, its commands given on standard
// input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

using testsupport::ScratchFolder;
using testsupport::ServerProcess;

namespace {

constexpr double TIMEOUT = 30.0;  // generous for a loaded machine and the sanitizer build

class DemoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = folder_.File("game");
    testsupport::CopyDemoGame(game_);
    server_ = std::make_unique<ServerProcess>(
        folder_.Path(), std::vector<std::string>{"-game", game_, "-port", std::to_string(port_), "-fps", "50"});
    ASSERT_TRUE(server_->WaitForOutput("Frame info displayed every", TIMEOUT)) << server_->Output();
  }

  // Runs vok_client to its end with these commands; its console output.
  std::string Play(const std::string& commands) {
    ScratchFolder client;
    testsupport::WriteFile(client.File("commands"), commands);
    // Quoted: the clone's folder may hold spaces.
    const std::string line = "exec '" + testsupport::ClientBinary() + "' -port " + std::to_string(port_) +
                             " ann secret Ann < '" + client.File("commands") + "'";
    ServerProcess run(client.Path(), {"-c", line}, "/bin/sh");
    EXPECT_TRUE(run.WaitForExit(TIMEOUT));
    EXPECT_EQ(run.ExitCode(), 0) << run.Output() << run.ErrorOutput();
    return run.Output();
  }

  ScratchFolder folder_;
  std::string game_;
  int port_ = testsupport::FreeLoopbackPort();
  std::unique_ptr<ServerProcess> server_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(DemoClientTest, ANewPlayerStepsChatsAndComesBackWhereItLeft) {
  const std::string first = Play("move 1 0\nsay hello\n");
  for (const char* line : {"Creating account ann", "Creating player Ann", "Logged in as Ann",
                           "Player Ann is on map 1 at (2, 5)", "creature 1 appears at", "Ann moved to (3, 5)",
                           "Script object: instance of class 3:2 {text = \"hello\", from = \"Ann\"}", "Logged out"}) {
    EXPECT_TRUE(Contains(first, line)) << line << " in:\n" << first;
  }
  const std::string again = Play("quit\n");
  EXPECT_FALSE(Contains(again, "Creating")) << again;
  EXPECT_TRUE(Contains(again, "Player Ann is on map 1 at (3, 5)")) << again;
}

}  // namespace
