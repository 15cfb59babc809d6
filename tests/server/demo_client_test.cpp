// The demo game played by hand, as the README tells: vok_client against the
// real vok_server on a copy of games/demo, its commands given on standard
// input, its words checked as a person reads them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/client/test_client.h"
#include "support/test_support.h"

using testsupport::ScratchFolder;
using testsupport::ServerProcess;

namespace {

constexpr double TIMEOUT = 30.0;  // generous for a loaded machine and the sanitizer build

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }  // no quote in the tests' texts

class DemoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = folder_.File("game");
    testsupport::CopyDemoGame(game_);
  }

  void StartServer() {
    server_ = std::make_unique<ServerProcess>(
        folder_.Path(), std::vector<std::string>{"-game", game_, "-port", std::to_string(port_), "-fps", "50"});
    ASSERT_TRUE(server_->WaitForOutput("Frame info displayed every", TIMEOUT)) << server_->Output();
  }

  // Starts vok_client on the server's port with these arguments (after
  // -port) and these commands on its standard input.
  std::unique_ptr<ServerProcess> StartClient(const std::vector<std::string>& args, const std::string& commands) {
    clients_.push_back(std::make_unique<ScratchFolder>());
    const ScratchFolder& client = *clients_.back();
    testsupport::WriteFile(client.File("commands"), commands);
    // Quoted: the clone's folder may hold spaces.
    std::string line = "exec " + Quoted(testsupport::ClientBinary()) + " -port " + std::to_string(port_);
    for (const std::string& arg : args) line += " " + Quoted(arg);
    line += " < " + Quoted(client.File("commands"));
    return std::make_unique<ServerProcess>(client.Path(), std::vector<std::string>{"-c", line}, "/bin/sh");
  }

  struct Run {
    int exitCode = -1;
    std::string output;
    std::string errors;
  };

  // Runs vok_client to its end.
  Run Play(const std::vector<std::string>& args, const std::string& commands) {
    std::unique_ptr<ServerProcess> client = StartClient(args, commands);
    EXPECT_TRUE(client->WaitForExit(TIMEOUT));
    return Run{client->ExitCode(), client->Output(), client->ErrorOutput()};
  }

  ScratchFolder folder_;
  std::string game_;
  int port_ = testsupport::FreeLoopbackPort();
  std::unique_ptr<ServerProcess> server_;
  std::vector<std::unique_ptr<ScratchFolder>> clients_;
};

TEST_F(DemoClientTest, ANewPlayerStepsChatsAndComesBackWhereItLeft) {
  StartServer();
  const Run first = Play({"ann", "secret", "Ann"}, "move 1 0\nsay hello\njump\nmove 0 5\n");
  EXPECT_EQ(first.exitCode, 0) << first.output << first.errors;
  for (const char* line : {"Creating account ann\n", "Creating player Ann\n", "Logged in as Ann",
                           "You are on map 1 at (2, 5)\n", "creature 1 appears at", "You moved to (3, 5)\n",
                           "Ann: hello\n", "unknown command: jump; type help\n",
                           "a move is one step (DX and DY from -1 to 1)\n", "Logged out\n"}) {
    EXPECT_TRUE(Contains(first.output, line)) << line << " in:\n" << first.output;
  }
  // The own pawn is announced once, although the server sends it twice.
  EXPECT_EQ(testsupport::CountOccurrences(first.output, "You are on map"), 1) << first.output;
  EXPECT_FALSE(Contains(first.output, "You appear")) << first.output;
  EXPECT_FALSE(Contains(first.output, "Ann logged in")) << first.output;
  const Run again = Play({"ann", "secret", "Ann"}, "quit\n");
  EXPECT_FALSE(Contains(again.output, "Creating")) << again.output;
  EXPECT_TRUE(Contains(again.output, "You are on map 1 at (3, 5)\n")) << again.output;
}

// A walk to a place off the town says so, not that there is no path, and
// where says where the player stands.
TEST_F(DemoClientTest, AWalkOffTheMapSaysSoAndWhereTellsThePosition) {
  StartServer();
  const Run run = Play({"cy", "secret", "Cy"}, "to 50 3\nwhere\nquit\n");
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_TRUE(Contains(run.output, "that is off the map\n")) << run.output;
  EXPECT_FALSE(Contains(run.output, "no path")) << run.output;
  EXPECT_EQ(testsupport::CountOccurrences(run.output, "You are on map 1 at (2, 5)\n"), 2) << run.output;
}

// Every refusal of a login step says what the code means, then the code.
TEST_F(DemoClientTest, RefusedLoginsAreExplained) {
  StartServer();
  ASSERT_EQ(Play({"ann", "secret", "Ann"}, "quit\n").exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"ann", "wrong", "Ann"}, "account login failed: wrong password (code 5)"},
      {{"", "secret", "Ann"}, "account login failed: the account name is empty (code 2)"},
      {{"bob", "", "Bob"}, "account login failed: the password is empty (code 3)"},
      {{"bob", "secret", "Ann"}, "the player could not be created: that name is taken (code 2)"},
      {{"bob", "secret", "server"}, "the player could not be created: that name is empty or not allowed (code 3)"},
  };
  for (const Case& c : cases) {
    const Run run = Play(c.args, "quit\n");
    EXPECT_EQ(run.exitCode, 1) << c.error;
    EXPECT_EQ(run.errors, std::string("vok_client: ") + c.error + "\n");
  }

  // Ann already plays on another connection.
  vokclient::TestClient other;
  ASSERT_TRUE(other.Connect("127.0.0.1", port_, TIMEOUT));
  ASSERT_TRUE(other.Ask(vokclient::LoginAccountPacket("ann", "secret"), PACKET_ACCOUNT_LOGIN_RESULT, TIMEOUT));
  ASSERT_TRUE(other.Ask(vokclient::LoginPlayerPacket("Ann"), PACKET_PLAYER_LOGIN_RESULT, TIMEOUT));
  const Run twice = Play({"ann", "secret", "Ann"}, "quit\n");
  EXPECT_EQ(twice.errors,
            "vok_client: player login failed: the player is already playing on another connection, this connection "
            "already plays one, or the server met an error (code 1)\n");
}

// Nothing listens: the client says so at once rather than trying for its
// reply time; with -wait it says that it waits and logs in once the server
// listens.
TEST_F(DemoClientTest, ARefusedConnectionIsReportedAtOnceOrWaitedForWhenAsked) {
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  std::unique_ptr<ServerProcess> refused = StartClient({"ann", "secret", "Ann"}, "quit\n");
  ASSERT_TRUE(refused->WaitForExit(5.0)) << "well within the 15 s a reply may take";
  EXPECT_EQ(refused->ExitCode(), 1);
  EXPECT_EQ(refused->ErrorOutput(), "vok_client: cannot connect to " + address + ": Connection refused\n" +
                                        "vok_client: no server listens at " + address +
                                        ": start it (scripts/run-demo.sh), or give -wait SECONDS to wait while it "
                                        "starts; a server started with -port N is reached with -port N here too\n");

  std::unique_ptr<ServerProcess> waiting = StartClient({"-wait", "60", "ann", "secret", "Ann"}, "quit\n");
  ASSERT_TRUE(waiting->WaitForOutput("waiting for the server at " + address + " ...\n", TIMEOUT));
  StartServer();
  ASSERT_TRUE(waiting->WaitForExit(TIMEOUT));
  EXPECT_EQ(waiting->ExitCode(), 0) << waiting->ErrorOutput();
  EXPECT_TRUE(Contains(waiting->Output(), "Logged in as Ann")) << waiting->Output();
}

}  // namespace
