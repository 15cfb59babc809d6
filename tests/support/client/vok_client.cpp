// vok_client [-host h] [-port p] [-wait seconds] account password player
//
// A command-line game client for the demo game: creates the account and the
// player when they do not exist yet, logs in, prints in plain words what the
// server sends and reads commands from standard input (type "help").
#include "support/client/commands.h"
#include "support/client/result_codes.h"
#include "support/client/terminal.h"
#include "support/client/test_client.h"
#include "support/client/world_view.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "world/player/accounts.h"
#include "world/player/player_life_cycle.h"

using namespace vokclient;

namespace {

constexpr double REPLY_TIMEOUT_SECONDS = 15.0;
constexpr int DEFAULT_PORT = 58888;

const char* const USAGE = "usage: vok_client [-host h] [-port p] [-wait seconds] account password player";

struct Options {
  std::string host = "127.0.0.1";
  int port = DEFAULT_PORT;
  double waitSeconds = 0.0;  // how long a refused connection is tried again
  std::string account;
  std::string password;
  std::string player;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "-host" || arg == "-port" || arg == "-wait";
    if (valued && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "-host") options.host = value;
      if (arg == "-port") options.port = std::atoi(value);
      if (arg == "-wait") options.waitSeconds = std::atof(value);
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 3 || options.port <= 0 || options.port > 65535 || options.waitSeconds < 0) return false;
  options.account = words[0];
  options.password = words[1];
  options.player = words[2];
  return true;
}

void Fail(const std::string& text) { std::cerr << "vok_client: " << text << "\n"; }

// Ctrl-C ends the play with a logout, like quit. Until the play starts it
// ends the client at once, as it would any program.
volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: the wait for input wakes up
}

bool Connect(TestClient& client, const Options& options) {
  const std::string address = options.host + ":" + std::to_string(options.port);
  if (client.Connect(options.host, options.port, options.waitSeconds,
                     [&] { std::cout << "waiting for the server at " << address << " ..." << std::endl; })) {
    return true;
  }
  Fail(client.Error());
  if (client.Refused()) {
    Fail(options.waitSeconds > 0 ? "the server did not start listening in time"
                                 : "no server listens at " + address +
                                       ": start it (scripts/run-demo.sh), or give -wait SECONDS to wait while it "
                                       "starts; a server started with -port N is reached with -port N here too");
  }
  return false;
}

// Sends a request and waits for its reply of that type; says why when none
// comes, or when it does not decode.
template <typename Reply, typename Decode>
std::optional<Reply> Ask(TestClient& client, const Packet& request, std::uint8_t replyType, Decode decode) {
  std::optional<Packet> reply = client.Ask(request, replyType, REPLY_TIMEOUT_SECONDS);
  if (!reply) {
    Fail(client.Error());
    return std::nullopt;
  }
  std::optional<Reply> decoded = decode(*reply);
  if (!decoded) Fail("the server's reply of type " + std::to_string(replyType) + " is malformed");
  return decoded;
}

bool Refused(const char* what, std::uint8_t replyType, std::uint8_t code) {
  Fail(std::string(what) + ": " + ExplainResult(replyType, code));
  return false;
}

std::optional<AccountLogin> LogInToAccount(TestClient& client, const Options& options) {
  return Ask<AccountLogin>(client, LoginAccountPacket(options.account, options.password),
                           PACKET_ACCOUNT_LOGIN_RESULT, DecodeAccountLogin);
}

// Account login, creating the account first when there is none.
bool EnterAccount(TestClient& client, const Options& options, AccountLogin& login) {
  std::optional<AccountLogin> answer = LogInToAccount(client, options);
  if (answer && answer->code == ACCOUNT_LOGIN_NOT_FOUND) {
    std::cout << "Creating account " << options.account << "\n";
    const std::optional<std::uint8_t> code = Ask<std::uint8_t>(
        client, CreateAccountPacket(options.account, "", options.password), PACKET_ACCOUNT_CREATE_RESULT, DecodeCode);
    if (!code) return false;
    if (*code != ACCOUNT_CREATED) return Refused("the account could not be created", PACKET_ACCOUNT_CREATE_RESULT, *code);
    answer = LogInToAccount(client, options);
  }
  if (!answer) return false;
  if (answer->code != ACCOUNT_LOGIN_OK) return Refused("account login failed", PACKET_ACCOUNT_LOGIN_RESULT, answer->code);
  login = *answer;
  return true;
}

// Player login, creating the player first when the account has none of
// that name. The socket the server knows the client by, or no value.
std::optional<std::uint16_t> EnterWorld(TestClient& client, const Options& options, const AccountLogin& account) {
  bool known = false;
  for (const std::string& name : account.players) known = known || name == options.player;
  if (!known) {
    std::cout << "Creating player " << options.player << "\n";
    const std::optional<PlayerCreated> created =
        Ask<PlayerCreated>(client, CreatePlayerPacket(options.player), PACKET_PLAYER_CREATE_RESULT, DecodePlayerCreated);
    if (!created) return std::nullopt;
    if (created->code != vokRESERVE_SUCCESS) {
      Refused("the player could not be created", PACKET_PLAYER_CREATE_RESULT, created->code);
      return std::nullopt;
    }
  }
  const std::optional<PlayerLogin> login =
      Ask<PlayerLogin>(client, LoginPlayerPacket(options.player), PACKET_PLAYER_LOGIN_RESULT, DecodePlayerLogin);
  if (!login) return std::nullopt;
  if (login->code != PLAYER_LOGIN_OK) {
    Refused("player login failed", PACKET_PLAYER_LOGIN_RESULT, login->code);
    return std::nullopt;
  }
  std::cout << "Logged in as " << options.player << " (socket " << login->socket << "). Type help for commands.\n";
  return login->socket;
}

void ShowReceived(TestClient& client, WorldView& world, Terminal& terminal) {
  for (const Packet& packet : client.TakeKept()) {
    for (const std::string& line : world.Describe(packet)) terminal.Show(line);
  }
}

enum class Outcome { Go, Quit };

Outcome RunCommand(TestClient& client, WorldView& world, Terminal& terminal, const std::string& line) {
  const Command command = ParseCommand(line, world.SelfAt());
  if (command.quit) return Outcome::Quit;
  if (command.quiet) world.SetQuiet(*command.quiet);
  if (command.where) terminal.Show(world.DescribeSelf());
  if (!command.reply.empty()) terminal.Show(command.reply);
  if (command.send && !client.Send(*command.send)) terminal.ShowError("vok_client: " + client.Error());
  return Outcome::Go;
}

// Until quit, Ctrl-C, the end of the input or of the connection.
void Play(TestClient& client, WorldView& world, Terminal& terminal) {
  bool inputOpen = true;
  while (inputOpen && client.Connected() && !interrupted) {
    pollfd entries[2] = {{client.Descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[0].revents) client.Receive(0);
    ShowReceived(client, world, terminal);
    if (!entries[1].revents) continue;
    inputOpen = terminal.Read();
    std::string line;
    while (terminal.NextLine(line)) {
      if (RunCommand(client, world, terminal, line) == Outcome::Quit) return;
    }
    if (!inputOpen && RunCommand(client, world, terminal, terminal.Rest()) == Outcome::Quit) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << USAGE << "\n";
    return 2;
  }
  TestClient client;
  if (!Connect(client, options)) return 1;
  AccountLogin account;
  if (!EnterAccount(client, options, account)) return 1;
  const std::optional<std::uint16_t> socket = EnterWorld(client, options, account);
  if (!socket) return 1;
  WorldView world;
  world.SetSelf(*socket, options.player);
  CatchInterrupt();
  Terminal terminal;
  terminal.StartPrompt();
  ShowReceived(client, world, terminal);
  Play(client, world, terminal);
  terminal.EndPrompt();
  if (!client.Connected()) {
    Fail(client.Error());
    return 1;
  }
  client.Send(LogoutPacket());
  const bool loggedOut = client.WaitFor(PACKET_LOGOUT_DONE, REPLY_TIMEOUT_SECONDS).has_value();
  // What came before the logout's answer, then the answer.
  ShowReceived(client, world, terminal);
  if (!loggedOut) {
    Fail(client.Error());
    return 1;
  }
  std::cout << "Logged out\n";
  return 0;
}
