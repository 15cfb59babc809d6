#include "bench_server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "core/log.h"
#include "core/quit_flag.h"
#include "db/async_database.h"
#include "net/network.h"
#include "platform/clock.h"

namespace benchserver {

namespace {

// Ports tried for the listening socket, from the first on.
constexpr int FIRST_PORT = 27400;
constexpr int PORTS_TRIED = 50;

}  // namespace

TimedFrameSteps::TimedFrameSteps(const configStruct& settings, std::function<bool()> afterFrame)
    : steps_(settings), afterFrame_(std::move(afterFrame)) {}

void TimedFrameSteps::UpdateScheduler() {
  frameStart_ = platform::MonotonicSeconds();
  steps_.UpdateScheduler();
}

void TimedFrameSteps::FlushDeferredFrees() {
  steps_.FlushDeferredFrees();
  if (recording_) frameSeconds_.push_back(platform::MonotonicSeconds() - frameStart_);
  if (!afterFrame_()) stop_ = true;
}

void TimedFrameSteps::Run(int fps) {
  stop_ = false;
  ServerFrameClock clock;
  RunFrameLoop(fps, stop_, *this, clock);
}

BenchServer::~BenchServer() { Stop(); }

bool BenchServer::Start(const std::string& gameFolder) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vok_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return false;
  }
  scratch_ = pattern;
  std::error_code error;
  fs::copy(gameFolder, scratch_ + "/game", fs::copy_options::recursive, error);
  if (error || chdir(scratch_.c_str()) != 0) {
    std::cerr << "Cannot copy the game folder " << gameFolder << ": " << error.message() << "\n";
    return false;
  }
  settings_.gameFolder = scratch_ + "/game";
  settings_.programLog = "vok.log";
  settings_.chatLog = "chat.log";
  settings_.playerLog = "player.log";
  settings_.fps = 10;
  ActiveServerSettings = &settings_;
  InitLogs(settings_.programLog, settings_.chatLog, settings_.playerLog);
  started_ = true;
  if (OpenGameFolder(settings_) != 0 || StartWorld(settings_) != 0) {
    std::cerr << "The bench game did not start; see " << scratch_ << "/vok.log\n";
    return false;
  }
  ServerQuitFlag = false;
  database_ = StartDatabaseThread(&ServerQuitFlag);
  return true;
}

int BenchServer::StartNetwork() {
  for (int port = FIRST_PORT; port < FIRST_PORT + PORTS_TRIED; ++port) {
    const int listenSocket = ListenForClients(port);
    if (listenSocket < 0) continue;
    settings_.port = port;
    network_ = std::thread(NetworkThread, listenSocket, &ServerQuitFlag);
    return port;
  }
  return 0;
}

void BenchServer::Stop() {
  if (!started_) return;
  started_ = false;
  ServerQuitFlag = true;
  if (network_.joinable()) network_.join();
  if (database_.joinable()) database_.join();
  ShutdownServer();
  ActiveServerSettings = nullptr;
  std::error_code error;
  if (!std::getenv("VOK_BENCH_KEEP")) std::filesystem::remove_all(scratch_, error);
}

Spread SpreadOf(std::vector<double> samples) {
  Spread spread;
  if (samples.empty()) return spread;
  std::sort(samples.begin(), samples.end());
  const auto at = [&samples](double share) {
    const std::size_t index = static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
  };
  spread.median = at(0.5);
  spread.p99 = at(0.99);
  spread.max = samples.back();
  return spread;
}

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

double DurationArgument(int argc, char** argv, double fallback) {
  if (argc < 2) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(argv[1], &end);
  return end != argv[1] && *end == '\0' && seconds > 0.0 ? seconds : 0.0;
}

void PrintRow(const std::string& what, const std::string& value) {
  std::cout << "  " << std::left << std::setw(34) << what << value << "\n";
}

std::string Number(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string Milliseconds(double seconds) { return Number(seconds * 1000.0, 2) + " ms"; }

}  // namespace benchserver
