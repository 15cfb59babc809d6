// bench_server_load [seconds] [players per map]: 1,000 clients logged in on
// one server at 10 frames per second, each moving once a second.
//
// The process forks before anything starts: the parent is the server, the
// child drives the clients, so the server's resident memory holds nothing
// of theirs. Both raise their descriptor limit to the hard limit.
//
// The server: the bench game (bench/game) started in-process as the server
// starts it, its network thread listening on loopback and its database
// thread, with the frames run by the real frame loop and each frame's work
// timed from the scheduler to the deferred frees.
//
// The clients (vokclient::TestClient, all polled from the child's one
// thread): each connects, creates its account (packet 3), logs in to it (5),
// creates its player (8) and logs it in (10); the script starts it on the
// Square, at a random tile of the instance its name asks for (every player on
// the public instance unless a smaller number of players per map is given).
// Once its pawn stands there it sends its Move message (a packet 26 script
// object, a step east or west) once a second, at its own phase of the second,
// and reads everything the server sends it.
//
// The server takes one account and one player creation a frame, so the logins
// run at LOGIN_FRAMES_PER_SECOND with a bounded number of clients between
// their first packet and their pawn's arrival. When every pawn stands on the
// map the run proper begins: FRAMES_PER_SECOND for the duration, with every
// frame timed; the clients count the packets and bytes each way meanwhile.
// Memory per player is the server's resident growth from before the first
// client connected, taken when all are on the map and again after the run.
#include "bench_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "support/client/client_packets.h"
#include "support/client/test_client.h"

namespace {

using benchserver::Milliseconds;
using benchserver::Number;
using benchserver::PrintRow;

constexpr int CLIENTS = 1000;
constexpr int FRAMES_PER_SECOND = 10;
constexpr int LOGIN_FRAMES_PER_SECOND = 100;
// Clients between their first packet and their pawn's arrival at once; well
// below what the server settles before a creation's ten seconds run out.
constexpr int LOGINS_IN_FLIGHT = 20;
constexpr double DEFAULT_SECONDS = 20.0;
constexpr double LOGIN_TIMEOUT_SECONDS = 600.0;
constexpr double CONNECT_TIMEOUT_SECONDS = 10.0;
constexpr double MOVE_PERIOD_SECONDS = 1.0;
constexpr int POLL_MS = 2;
constexpr double GOAL_MEDIAN_SECONDS = 0.010;
constexpr double GOAL_P99_SECONDS = 0.050;
constexpr double GOAL_BYTES_PER_PLAYER = 64.0 * 1024.0;

// The Move message of the bench game: class vokBroadcast (3), subtype 1.
constexpr std::int32_t MOVE_SUBTYPE = 1;

// The bytes on the pipes between the two processes.
constexpr char PORT_READY = 'P';     // down: the port follows as an int
constexpr char ALL_ON_MAP = 'R';     // up: every pawn stands on the map
constexpr char RUN_STARTED = 'G';    // down: count from now
constexpr char RUN_ENDED = 'S';      // down: stop counting, report, leave
constexpr char LOGINS_FAILED = 'F';  // up: a login failed; ClientReport follows
constexpr char REPORT = 'D';         // up: the run's ClientReport follows

// What the clients saw during the run, from the child to the parent.
struct ClientReport {
  double seconds = 0.0;
  std::uint64_t packetsSent = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t packetsReceived = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t moves = 0;
  int onMap = 0;
  int failed = 0;
};

std::string PlayerName(int index, int playersPerMap) {
  return "square-" + std::to_string(index / playersPerMap) + "-" + std::to_string(index);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The next byte on fd when one is there within timeoutMs, else 0;
// LOGINS_FAILED once the other process has closed its end.
char PollByte(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) <= 0) return 0;
  char byte = 0;
  return read(fd, &byte, 1) == 1 ? byte : LOGINS_FAILED;
}

// ---- the clients (child process) -------------------------------------------

enum class Stage { Idle, CreatingAccount, LoggingInAccount, CreatingPlayer, LoggingInPlayer, Arriving, Playing, Failed };

struct Client {
  vokclient::TestClient connection;
  std::string name;
  Stage stage = Stage::Idle;
  std::uint16_t socket = 0;  // the server's number for it, from packet 11
  double nextMove = 0.0;
  int step = 1;
};

class ClientDriver {
 public:
  ClientDriver(int port, int playersPerMap) : port_(port), playersPerMap_(playersPerMap) {}

  bool Connect();
  // Starts logins while there is room, then reads, answers and moves for at
  // most POLL_MS.
  void Turn();
  int Count(Stage stage) const;
  void StartCounting();
  ClientReport Report() const;

 private:
  bool Send(Client& client, const vokclient::Packet& packet);
  void Advance(Client& client, const vokclient::Packet& packet);
  void StartLogins();
  void Move(Client& client, double now);

  int port_;
  int playersPerMap_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<pollfd> polled_;
  int nextLogin_ = 0;
  bool counting_ = false;
  double countStart_ = 0.0;
  ClientReport report_;
};

bool ClientDriver::Connect() {
  for (int i = 0; i < CLIENTS; ++i) {
    auto client = std::make_unique<Client>();
    client->name = PlayerName(i, playersPerMap_);
    if (!client->connection.Connect("127.0.0.1", port_, CONNECT_TIMEOUT_SECONDS)) {
      std::cerr << "client " << i << ": " << client->connection.Error() << "\n";
      return false;
    }
    polled_.push_back(pollfd{client->connection.Descriptor(), POLLIN, 0});
    clients_.push_back(std::move(client));
  }
  return true;
}

int ClientDriver::Count(Stage stage) const {
  int count = 0;
  for (const auto& client : clients_) count += client->stage == stage ? 1 : 0;
  return count;
}

void ClientDriver::StartCounting() {
  report_ = ClientReport();
  counting_ = true;
  countStart_ = platform::MonotonicSeconds();
}

ClientReport ClientDriver::Report() const {
  ClientReport report = report_;
  report.seconds = platform::MonotonicSeconds() - countStart_;
  report.onMap = Count(Stage::Playing);
  report.failed = Count(Stage::Failed);
  return report;
}

bool ClientDriver::Send(Client& client, const vokclient::Packet& packet) {
  if (!client.connection.Send(packet)) {
    std::cerr << client.name << ": " << client.connection.Error() << "\n";
    client.stage = Stage::Failed;
    return false;
  }
  if (counting_) {
    ++report_.packetsSent;
    report_.bytesSent += packet.payload.size() + 3;
  }
  return true;
}

void ClientDriver::StartLogins() {
  int inFlight = CLIENTS - Count(Stage::Idle) - Count(Stage::Playing) - Count(Stage::Failed);
  while (inFlight < LOGINS_IN_FLIGHT && nextLogin_ < CLIENTS) {
    Client& client = *clients_[static_cast<std::size_t>(nextLogin_++)];
    client.stage = Stage::CreatingAccount;
    Send(client, vokclient::CreateAccountPacket(client.name, client.name + "@bench.invalid", "secret"));
    ++inFlight;
  }
}

// A wrong answer fails the client; the packets it does not wait for pass.
void ClientDriver::Advance(Client& client, const vokclient::Packet& packet) {
  const auto fail = [&client](const std::string& why) {
    std::cerr << client.name << ": " << why << "\n";
    client.stage = Stage::Failed;
  };
  switch (client.stage) {
    case Stage::CreatingAccount:
      if (packet.type != PACKET_ACCOUNT_CREATE_RESULT) return;
      if (vokclient::DecodeCode(packet).value_or(1) != 0) return fail("account creation refused");
      client.stage = Stage::LoggingInAccount;
      Send(client, vokclient::LoginAccountPacket(client.name, "secret"));
      return;
    case Stage::LoggingInAccount: {
      if (packet.type != PACKET_ACCOUNT_LOGIN_RESULT) return;
      const auto login = vokclient::DecodeAccountLogin(packet);
      if (!login || login->code != 0) return fail("account login refused");
      client.stage = Stage::CreatingPlayer;
      Send(client, vokclient::CreatePlayerPacket(client.name));
      return;
    }
    case Stage::CreatingPlayer: {
      if (packet.type != PACKET_PLAYER_CREATE_RESULT) return;
      const auto created = vokclient::DecodePlayerCreated(packet);
      if (!created || created->code != 0) return fail("player creation refused");
      client.stage = Stage::LoggingInPlayer;
      Send(client, vokclient::LoginPlayerPacket(client.name));
      return;
    }
    case Stage::LoggingInPlayer: {
      if (packet.type != PACKET_PLAYER_LOGIN_RESULT) return;
      const auto login = vokclient::DecodePlayerLogin(packet);
      if (!login || login->code != 0) return fail("player login refused");
      client.socket = login->socket;
      client.stage = Stage::Arriving;
      return;
    }
    case Stage::Arriving: {
      if (packet.type != PACKET_PLAYER_ON_MAP) return;
      const auto onMap = vokclient::DecodePlayerOnMap(packet);
      if (!onMap || onMap->socket != client.socket) return;
      client.stage = Stage::Playing;
      // Each client moves at its own phase of the second.
      const double phase = MOVE_PERIOD_SECONDS * (client.socket % 1000) / 1000.0;
      client.nextMove = platform::MonotonicSeconds() + phase;
      return;
    }
    default:
      return;
  }
}

void ClientDriver::Move(Client& client, double now) {
  if (client.stage != Stage::Playing || now < client.nextMove) return;
  client.nextMove += MOVE_PERIOD_SECONDS;
  // East, then west: the pawn stays near its tile for good.
  const vokclient::ScriptValue move = vokclient::ScriptValue::Instance(NATIVE_BROADCAST, MOVE_SUBTYPE)
                                          .Set("dx", vokclient::ScriptValue::Integer(client.step))
                                          .Set("dy", vokclient::ScriptValue::Integer(0));
  client.step = -client.step;
  if (Send(client, vokclient::ScriptObjectPacket(move)) && counting_) ++report_.moves;
}

void ClientDriver::Turn() {
  StartLogins();
  if (poll(polled_.data(), polled_.size(), POLL_MS) < 0) return;
  const double now = platform::MonotonicSeconds();
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    Client& client = *clients_[i];
    if (client.stage == Stage::Failed) {
      // However it failed, a broken socket stays readable: polling it would
      // wake every turn at once.
      polled_[i].fd = -1;
      continue;
    }
    if (polled_[i].revents != 0 && !client.connection.Receive(0)) {
      std::cerr << client.name << ": " << client.connection.Error() << "\n";
      client.stage = Stage::Failed;
      polled_[i].fd = -1;
      continue;
    }
    for (const vokclient::Packet& packet : client.connection.TakeKept()) {
      if (counting_) {
        ++report_.packetsReceived;
        report_.bytesReceived += packet.payload.size() + 3;
      }
      Advance(client, packet);
    }
    Move(client, now);
  }
}

// The child's whole life: the port from the parent, the logins, the run.
int RunClients(int down, int up, int playersPerMap) {
  benchserver::RaiseDescriptorLimit();
  char byte = 0;
  int port = 0;
  if (!ReadAll(down, &byte, 1) || byte != PORT_READY || !ReadAll(down, &port, sizeof port)) return 1;
  ClientDriver driver(port, playersPerMap);
  ClientReport report;
  if (!driver.Connect()) {
    WriteAll(up, &LOGINS_FAILED, 1);
    WriteAll(up, &report, sizeof report);
    return 1;
  }
  const double deadline = platform::MonotonicSeconds() + LOGIN_TIMEOUT_SECONDS;
  while (driver.Count(Stage::Playing) + driver.Count(Stage::Failed) < CLIENTS &&
         platform::MonotonicSeconds() < deadline) {
    driver.Turn();
  }
  if (driver.Count(Stage::Playing) < CLIENTS) {
    report = driver.Report();
    WriteAll(up, &LOGINS_FAILED, 1);
    WriteAll(up, &report, sizeof report);
    return 1;
  }
  WriteAll(up, &ALL_ON_MAP, 1);
  for (char command = 0; command != RUN_ENDED;) {
    driver.Turn();
    command = PollByte(down, 0);
    if (command == RUN_STARTED) driver.StartCounting();
    if (command == LOGINS_FAILED) return 1;  // the parent has gone
  }
  report = driver.Report();
  WriteAll(up, &REPORT, 1);
  WriteAll(up, &report, sizeof report);
  return 0;
}

// ---- the server (parent process) -------------------------------------------

std::string Kibibytes(double bytes) { return Number(bytes / 1024.0, 1) + " KiB"; }

struct ServerFigures {
  std::vector<double> frames;
  double residentBefore = 0.0;
  double residentOnMap = 0.0;
  double residentAfter = 0.0;
  long descriptors = 0;
};

void PrintTable(const ServerFigures& server, const ClientReport& clients, int playersPerMap) {
  const benchserver::Spread work = benchserver::SpreadOf(server.frames);
  const double perPlayerOnMap = (server.residentOnMap - server.residentBefore) / CLIENTS;
  const double perPlayerAfter = (server.residentAfter - server.residentBefore) / CLIENTS;
  const double seconds = clients.seconds > 0.0 ? clients.seconds : 1.0;
  const bool met = work.median < GOAL_MEDIAN_SECONDS && work.p99 < GOAL_P99_SECONDS &&
                   perPlayerOnMap < GOAL_BYTES_PER_PLAYER && perPlayerAfter < GOAL_BYTES_PER_PLAYER;
  std::cout << "\nbench_server_load: " << CLIENTS << " clients, " << playersPerMap << " per map, "
            << server.frames.size() << " frames at " << FRAMES_PER_SECOND << " per second, descriptor limit "
            << server.descriptors << "\n";
  PrintRow("frame work, median", Milliseconds(work.median));
  PrintRow("frame work, p99", Milliseconds(work.p99));
  PrintRow("frame work, max", Milliseconds(work.max));
  PrintRow("resident before the clients", Kibibytes(server.residentBefore));
  PrintRow("resident per player, all on map", Kibibytes(perPlayerOnMap));
  PrintRow("resident per player, after run", Kibibytes(perPlayerAfter));
  PrintRow("moves sent per second", Number(static_cast<double>(clients.moves) / seconds, 0));
  PrintRow("packets in per second", Number(static_cast<double>(clients.packetsSent) / seconds, 0));
  PrintRow("packets out per second", Number(static_cast<double>(clients.packetsReceived) / seconds, 0));
  PrintRow("bytes in per second", Number(static_cast<double>(clients.bytesSent) / seconds, 0));
  PrintRow("bytes out per second", Number(static_cast<double>(clients.bytesReceived) / seconds, 0));
  PrintRow("goal (10 ms, 50 ms, 64 KiB)", met ? "met" : "NOT met");
  std::cout.flush();
}

int RunServer(int down, int up, double seconds, int playersPerMap) {
  ServerFigures figures;
  figures.descriptors = benchserver::RaiseDescriptorLimit();
  benchserver::BenchServer server;
  if (!server.Start(VOK_BENCH_GAME_DIR)) return 1;
  const int port = server.StartNetwork();
  if (port == 0) return 1;
  figures.residentBefore = static_cast<double>(benchserver::ResidentBytes());
  if (!WriteAll(down, &PORT_READY, 1) || !WriteAll(down, &port, sizeof port)) return 1;

  char answer = 0;
  benchserver::TimedFrameSteps logins(server.Settings(), [&] {
    answer = PollByte(up, 0);
    return answer == 0;
  });
  logins.Run(LOGIN_FRAMES_PER_SECOND);
  if (answer != ALL_ON_MAP) {
    ClientReport report;
    ReadAll(up, &report, sizeof report);
    std::cerr << "The logins failed: " << report.onMap << " of " << CLIENTS << " on the map, " << report.failed
              << " failed\n";
    return 1;
  }
  figures.residentOnMap = static_cast<double>(benchserver::ResidentBytes());

  WriteAll(down, &RUN_STARTED, 1);
  const double end = platform::MonotonicSeconds() + seconds;
  benchserver::TimedFrameSteps run(server.Settings(), [&] { return platform::MonotonicSeconds() < end; });
  run.SetRecording(true);
  run.Run(FRAMES_PER_SECOND);
  WriteAll(down, &RUN_ENDED, 1);
  figures.residentAfter = static_cast<double>(benchserver::ResidentBytes());
  figures.frames = run.FrameSeconds();

  ClientReport report;
  benchserver::TimedFrameSteps closing(server.Settings(), [&] {
    // Anything but the report means the child has gone without one.
    const char marker = PollByte(up, 0);
    if (marker == 0) return true;
    if (marker != REPORT || !ReadAll(up, &report, sizeof report)) report = ClientReport();
    return false;
  });
  closing.Run(FRAMES_PER_SECOND);
  server.Stop();
  PrintTable(figures, report, playersPerMap);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = benchserver::DurationArgument(argc, argv, DEFAULT_SECONDS);
  const int playersPerMap = argc > 2 ? std::atoi(argv[2]) : CLIENTS;
  if (seconds <= 0.0 || playersPerMap < 1 || playersPerMap > CLIENTS) {
    std::cerr << "usage: bench_server_load [seconds] [players per map, 1 to " << CLIENTS << "]\n";
    return 2;
  }
  // Writes to a client or a child that has gone must fail, not end the
  // bench, as in the server.
  platform::IgnoreBrokenPipes();
  int down[2];
  int up[2];
  if (pipe(down) != 0 || pipe(up) != 0) {
    std::perror("pipe");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    close(down[1]);
    close(up[0]);
    _exit(RunClients(down[0], up[1], playersPerMap));
  }
  close(down[0]);
  close(up[1]);
  const int result = RunServer(down[1], up[0], seconds, playersPerMap);
  // Whatever happened, the child learns the run is over and is waited for.
  WriteAll(down[1], &RUN_ENDED, 1);
  close(down[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}
