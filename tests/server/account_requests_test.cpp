// Account requests against the real vok_server on the fixture game, over
// loopback: a flood of wrong passwords from one client costs the others
// nothing, a client's later packets wait for its account login's answer,
// the player list fits one packet whatever the names, a game without
// onAccountLogin hears of each login through the logged failure, and a burst
// of player logins is spread over frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/client/test_client.h"
#include "support/test_support.h"

using namespace vokclient;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;

namespace {

constexpr double START_TIMEOUT = 30.0;
constexpr double REPLY_TIMEOUT = 20.0;
constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";
constexpr int FPS = 20;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Packet PatchRequest() { return Packet{PACKET_PATCH_INFO_REQUEST, {}}; }

Bytes Join(const std::vector<Packet>& packets) {
  Bytes bytes;
  for (const Packet& packet : packets) {
    const Bytes frame = Frame(packet);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

class AccountRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }

  void StartServer() {
    game_ = folder_.File("game");
    testsupport::CopyFixtureGame(game_);
    port_ = testsupport::FreeLoopbackPort();
    server_ = std::make_unique<ServerProcess>(
        folder_.Path(),
        std::vector<std::string>{"-game", game_, "-port", std::to_string(port_), "-fps", std::to_string(FPS)});
    ASSERT_TRUE(server_->WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server_->Output();
  }

  void TearDown() override {
    server_->Signal(SIGTERM);
    ASSERT_TRUE(server_->WaitForExit(START_TIMEOUT));
    EXPECT_EQ(server_->ExitCode(), 0) << server_->Output();
  }

  void Connect(TestClient& client) { ASSERT_TRUE(client.Connect("127.0.0.1", port_, START_TIMEOUT)) << client.Error(); }

  static Packet Ask(TestClient& client, const Packet& request, std::uint8_t replyType) {
    std::optional<Packet> reply = client.Ask(request, replyType, REPLY_TIMEOUT);
    EXPECT_TRUE(reply) << client.Error();
    return reply.value_or(Packet{});
  }

  void CreateAccount(const std::string& name, const std::string& password) {
    TestClient client;
    Connect(client);
    const Packet created = Ask(client, CreateAccountPacket(name, "", password), PACKET_ACCOUNT_CREATE_RESULT);
    ASSERT_EQ(DecodeCode(created), std::optional<std::uint8_t>(0));
  }

  // The program log once it holds text (the server writes it as it goes).
  std::string LogWith(const std::string& text) {
    const auto start = Clock::now();
    std::string log = testsupport::ReadFile(folder_.File("vok.log"));
    while (log.find(text) == std::string::npos && SecondsSince(start) < REPLY_TIMEOUT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      log = testsupport::ReadFile(folder_.File("vok.log"));
    }
    return log;
  }

  ScratchFolder folder_;
  std::string game_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(AccountRequestsTest, AFloodOfWrongPasswordsCostsTheOtherClientsNothing) {
  constexpr int FLOOD = 3000;
  CreateAccount("ann", "secret");
  TestClient flood;
  Connect(flood);
  ASSERT_TRUE(flood.SendRaw(Join(std::vector<Packet>(FLOOD, LoginAccountPacket("ann", "wrong"))))) << flood.Error();
  ASSERT_TRUE(flood.WaitFor(PACKET_ACCOUNT_LOGIN_RESULT, REPLY_TIMEOUT)) << flood.Error();

  // Checked on the frame thread, the flood held every frame for seconds.
  TestClient probe;
  Connect(probe);
  double slowest = 0.0;
  for (int round = 0; round < 10; ++round) {
    const auto start = Clock::now();
    ASSERT_TRUE(probe.Ask(PatchRequest(), PACKET_PATCH_INFO, REPLY_TIMEOUT)) << probe.Error();
    slowest = std::max(slowest, SecondsSince(start));
  }
  EXPECT_LT(slowest, 1.0) << "a frame is " << 1.0 / FPS << " s";

  TestClient owner;
  Connect(owner);
  const auto start = Clock::now();
  const std::optional<AccountLogin> login =
      DecodeAccountLogin(Ask(owner, LoginAccountPacket("ann", "secret"), PACKET_ACCOUNT_LOGIN_RESULT));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->code, 0) << "the right password still opens the account";
  EXPECT_LT(SecondsSince(start), 1.0);

  // One check of the flooding client at a time: it is still being answered,
  // every answer a refusal.
  ASSERT_TRUE(flood.Receive(0));
  const std::deque<Packet> answers = flood.TakeKept();
  EXPECT_LT(answers.size() + 1, static_cast<std::size_t>(FLOOD));
  for (const Packet& answer : answers) {
    EXPECT_EQ(answer.type, PACKET_ACCOUNT_LOGIN_RESULT);
    EXPECT_EQ(DecodeCode(answer), std::optional<std::uint8_t>(5));
  }
}

// Hundreds of sockets of one address each with a wrong password being
// checked: a client on another address of the loopback range has its login
// checked in turn with theirs, not after all of them.
TEST_F(AccountRequestsTest, ManySocketsOfOneAddressDoNotHoldUpTheLoginOfAnother) {
  constexpr int CROWD = 300;
  CreateAccount("dee", "secret");
  std::vector<std::unique_ptr<TestClient>> crowd;
  for (int i = 0; i < CROWD; ++i) {
    crowd.push_back(std::make_unique<TestClient>());
    Connect(*crowd.back());
  }
  for (auto& client : crowd) ASSERT_TRUE(client->Send(LoginAccountPacket("dee", "wrong"))) << client->Error();
  // Their checks are under way once the first is answered.
  std::vector<pollfd> sockets;
  for (auto& client : crowd) sockets.push_back(pollfd{client->Descriptor(), POLLIN, 0});
  ASSERT_GT(poll(sockets.data(), sockets.size(), static_cast<int>(REPLY_TIMEOUT * 1000)), 0);

  TestClient owner;
  owner.ConnectFrom("127.0.0.2");
  Connect(owner);
  const std::optional<AccountLogin> login =
      DecodeAccountLogin(Ask(owner, LoginAccountPacket("dee", "secret"), PACKET_ACCOUNT_LOGIN_RESULT));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->code, 0);
  std::size_t answered = 0;
  for (auto& client : crowd) {
    ASSERT_TRUE(client->Receive(0)) << client->Error();
    for (const Packet& answer : client->TakeKept()) {
      EXPECT_EQ(DecodeCode(answer), std::optional<std::uint8_t>(5));
      ++answered;
    }
  }
  // First come, first served, it would have come after all of theirs.
  EXPECT_LT(answered, static_cast<std::size_t>(CROWD / 2)) << "of " << CROWD << " wrong passwords checked first";
}

TEST_F(AccountRequestsTest, ALoginsLaterPacketsWaitForItsAnswerAndAMissingOnAccountLoginIsLogged) {
  CreateAccount("bo", "secret");
  TestClient client;
  Connect(client);
  // One write: the player login and the rest must not overtake the account
  // login whose password is still being checked.
  ASSERT_TRUE(client.SendRaw(Join({LoginAccountPacket("bo", "secret"), LoginPlayerPacket("nobody"), PatchRequest(),
                                   LoginAccountPacket("bo", "secret"), LogoutPacket()})));
  std::vector<std::uint8_t> types;
  std::vector<int> codes;
  while (types.size() < 5) {
    const std::optional<Packet> next = client.Next(REPLY_TIMEOUT);
    ASSERT_TRUE(next) << client.Error();
    types.push_back(next->type);
    if (next->type == PACKET_ACCOUNT_LOGIN_RESULT) codes.push_back(DecodeAccountLogin(*next).value().code);
    if (next->type == PACKET_PLAYER_LOGIN_RESULT) codes.push_back(DecodePlayerLogin(*next).value().code);
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{PACKET_ACCOUNT_LOGIN_RESULT, PACKET_PLAYER_LOGIN_RESULT,
                                              PACKET_PATCH_INFO, PACKET_ACCOUNT_LOGIN_RESULT, PACKET_LOGOUT_DONE}));
  // Logged in; no such player (not "not logged in"); already active.
  EXPECT_EQ(codes, (std::vector<int>{0, 3, 6}));

  // The fixture game has no onAccountLogin: the call is made and fails.
  const std::string failure = "Error: Call to script function onAccountLogin() failed: ";
  EXPECT_EQ(testsupport::CountOccurrences(LogWith(failure), failure), 1);
}

TEST_F(AccountRequestsTest, ThePlayerListHoldsTheNamesThatFitOnePacket) {
  CreateAccount("cy", "secret");
  const std::vector<std::string> names = {std::string(40000, 'a'), std::string(40000, 'b'), "short"};
  {
    TestClient client;
    Connect(client);
    ASSERT_EQ(DecodeAccountLogin(Ask(client, LoginAccountPacket("cy", "secret"), PACKET_ACCOUNT_LOGIN_RESULT))->code, 0);
    for (const std::string& name : names) {
      const std::optional<PlayerCreated> created =
          DecodePlayerCreated(Ask(client, CreatePlayerPacket(name), PACKET_PLAYER_CREATE_RESULT));
      ASSERT_TRUE(created);
      ASSERT_EQ(created->code, 0);
    }
  }
  TestClient client;
  Connect(client);
  const std::optional<AccountLogin> login =
      DecodeAccountLogin(Ask(client, LoginAccountPacket("cy", "secret"), PACKET_ACCOUNT_LOGIN_RESULT));
  ASSERT_TRUE(login);
  ASSERT_EQ(login->code, 0);
  // The second long name would pass the packet's 65,535 bytes: left out, and
  // the count says so.
  EXPECT_EQ(login->players, (std::vector<std::string>{names[0], names[2]}));
}

// A frame that handles only one player login of the burst.
class LoginBurstTest : public AccountRequestsTest {
 protected:
  void SetUp() override {
    setenv("VOK_LOGIN_BUDGET_MILLISECONDS", "0", 1);
    StartServer();
  }
  void TearDown() override {
    AccountRequestsTest::TearDown();
    unsetenv("VOK_LOGIN_BUDGET_MILLISECONDS");
  }
};

TEST_F(LoginBurstTest, ABurstOfLoginsIsSpreadOverFramesInEachClientsOrder) {
  constexpr int BURST = 8;
  CreateAccount("dee", "secret");
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < BURST; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    TestClient& client = *clients.back();
    Connect(client);
    ASSERT_EQ(DecodeAccountLogin(Ask(client, LoginAccountPacket("dee", "secret"), PACKET_ACCOUNT_LOGIN_RESULT))->code,
              0);
    ASSERT_EQ(DecodePlayerCreated(Ask(client, CreatePlayerPacket("p" + std::to_string(i)), PACKET_PLAYER_CREATE_RESULT))
                  ->code,
              0);
  }
  TestClient probe;
  Connect(probe);

  // Each client's login with a request behind it that must not overtake it;
  // the probe asks for the patch information once it has its last answer.
  for (int i = 0; i < BURST; ++i) {
    ASSERT_TRUE(clients[i]->SendRaw(Join({LoginPlayerPacket("p" + std::to_string(i)), PatchRequest()})));
  }
  ASSERT_TRUE(probe.Send(PatchRequest()));
  std::vector<std::vector<std::uint8_t>> answers(BURST);  // 11 and 2, as they come
  int loginsAnswered = 0;
  int loginsBeforeFirstProbeAnswer = -1;
  int probeAnswersBeforeLastLogin = 0;
  std::vector<pollfd> watched;
  for (const auto& client : clients) watched.push_back(pollfd{client->Descriptor(), POLLIN, 0});
  watched.push_back(pollfd{probe.Descriptor(), POLLIN, 0});
  const auto start = Clock::now();
  auto done = [&] {
    return std::all_of(answers.begin(), answers.end(), [](const auto& got) { return got.size() == 2; });
  };
  while (!done() && SecondsSince(start) < REPLY_TIMEOUT) {
    ASSERT_GE(poll(watched.data(), watched.size(), 100), 0);
    for (int i = 0; i < BURST; ++i) {
      if (watched[i].revents == 0) continue;
      ASSERT_TRUE(clients[i]->Receive(0)) << clients[i]->Error();
      for (const Packet& packet : clients[i]->TakeKept()) {
        if (packet.type != PACKET_PLAYER_LOGIN_RESULT && packet.type != PACKET_PATCH_INFO) continue;
        answers[i].push_back(packet.type);
        if (packet.type != PACKET_PLAYER_LOGIN_RESULT) continue;
        EXPECT_EQ(DecodePlayerLogin(packet)->code, 0) << "client " << i;
        ++loginsAnswered;
      }
    }
    if (watched[BURST].revents == 0) continue;
    ASSERT_TRUE(probe.Receive(0)) << probe.Error();
    for (const Packet& packet : probe.TakeKept()) {
      if (packet.type != PACKET_PATCH_INFO) continue;
      if (loginsBeforeFirstProbeAnswer < 0) loginsBeforeFirstProbeAnswer = loginsAnswered;
      if (loginsAnswered < BURST) ++probeAnswersBeforeLastLogin;
      ASSERT_TRUE(probe.Send(PatchRequest())) << probe.Error();
    }
  }
  for (int i = 0; i < BURST; ++i) {
    EXPECT_EQ(answers[i], (std::vector<std::uint8_t>{PACKET_PLAYER_LOGIN_RESULT, PACKET_PATCH_INFO})) << "client " << i;
  }
  // The probe's request came with the burst, and a frame handles one login
  // (the burst may straddle two frames' reads).
  EXPECT_GE(loginsBeforeFirstProbeAnswer, 0);
  EXPECT_LE(loginsBeforeFirstProbeAnswer, 2);
  // Each of its round trips takes a frame at least.
  EXPECT_GE(probeAnswersBeforeLastLogin, BURST / 2);
}

}  // namespace
