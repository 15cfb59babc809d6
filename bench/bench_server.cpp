/*
 * Runs the real server inside the bench process and gives the bench its tools for timing, memory,
 * cores and the pipe to a forked client process. BenchServer::Start copies the game to a scratch
 * folder, moves the working folder there, starts the world and the database thread, and starts a
 * resident-memory watchdog; StartNetwork then adds the listening socket and network thread, and
 * Stop undoes all of it in reverse. TimedFrameSteps wraps the real frame steps, timing each frame
 * and stopping the loop once the resident cap is passed. The file-scope residentCap and
 * residentCapPassed are shared by the frame loop and the watchdog thread.
 */
#include "bench_server.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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
#include "net/send_helper.h"
#include "platform/clock.h"
#include "server/world_seams.h"
#include "world/player/password_hash.h"

namespace benchserver {

namespace {

// Ports tried for the listening socket, from the first on.
constexpr int FIRST_PORT = 27400;
constexpr int PORTS_TRIED = 50;

// The marker byte that SendPort writes ahead of the port, so that ReceivePort can tell a port from
// a farewell or closed byte.
constexpr char PORT_READY = 'P';  // the port follows as an int

std::size_t residentCap = DEFAULT_RESIDENT_CAP;
// Once set, this flag stays set for the rest of the process; the exchange in FlushDeferredFrees
// means its message is printed only once.
std::atomic<bool> residentCapPassed{false};
// The watchdog's hard limit is the cap plus one GiB; with the default 3 GiB cap, it ends the
// process above 4096 MiB.
constexpr std::size_t HARD_CAP_MARGIN = std::size_t{1} << 30;
constexpr int WATCH_MS = 50;

// Ends the process once its resident memory is far past the cap.
void WatchResidentMemory(const std::atomic<bool>& watching) {
  while (watching) {
    if (residentCap > 0 && ResidentBytes() > residentCap + HARD_CAP_MARGIN) {
      std::cerr << "The server's resident memory passed " << ((residentCap + HARD_CAP_MARGIN) >> 20)
                << " MiB within a frame: the bench ends here\n";
      std::cout << "summary | STOPPED: resident memory ran away\n" << std::flush;
      // _exit skips stdio flushing and destructors, which is why the summary line is flushed to
      // std::cout just above.
      _exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_MS));
  }
}

double ClockSeconds(clockid_t clock) {
  timespec now{};
  // Returns 0 when the clock cannot be read, so a missing clock shows up as zero seconds rather
  // than as an error.
  if (clock_gettime(clock, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A value from /proc/self/status ("VmHWM:   1234 kB"), in bytes; 0 when absent.
std::size_t StatusKibibytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    // strtoull skips the spaces after the key, so "VmHWM:   1234 kB" gives 1234 * 1024 = 1263616
    // bytes.
    return static_cast<std::size_t>(std::strtoull(line.c_str() + key.size(), nullptr, 10)) * 1024;
  }
  return 0;
}

}  // namespace

TimedFrameSteps::TimedFrameSteps(const configStruct& settings, std::function<bool()> afterFrame)
    : steps_(settings), afterFrame_(std::move(afterFrame)) {}

void TimedFrameSteps::UpdateScheduler() {
  // The frame's timing starts here and ends in FlushDeferredFrees, so a timed frame covers every
  // world step from the scheduler to the deferred frees, and nothing after them.
  frameStart_ = platform::MonotonicSeconds();
  frameCpuStart_ = platform::CurrentThreadCpuSeconds();
  steps_.UpdateScheduler();
}

void TimedFrameSteps::FlushDeferredFrees() {
  steps_.FlushDeferredFrees();
  if (recording_) {
    frameSeconds_.push_back(platform::MonotonicSeconds() - frameStart_);
    frameCpuSeconds_.push_back(platform::CurrentThreadCpuSeconds() - frameCpuStart_);
  }
  // Checked after each frame's work, outside the timed part; exchange(true) lets only the first
  // frame loop to pass the cap print the line.
  if (residentCap > 0 && ResidentBytes() > residentCap && !residentCapPassed.exchange(true)) {
    std::cerr << "The server's resident memory passed " << (residentCap >> 20) << " MiB: the run stops here\n";
  }
  // afterFrame runs on every frame, even once the cap is passed, so a byte read by
  // RunFramesUntilByte's callback is not left unread.
  if (!afterFrame_() || residentCapPassed) stop_ = true;
}

void TimedFrameSteps::Run(int fps) {
  if (residentCapPassed) return;
  // Cleared here so that the same object can run another frame loop after an earlier one was
  // stopped.
  stop_ = false;
  ServerFrameClock clock;
  RunFrameLoop(fps, stop_, *this, clock);
}

BenchServer::~BenchServer() { Stop(); }

bool BenchServer::Start(const std::string& gameFolder,
                        const std::function<bool(const std::string& game)>& prepare) {
  namespace fs = std::filesystem;
  // mkdtemp writes the unique name into pattern itself, which is why pattern is a writable array.
  char pattern[] = "/tmp/vok_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return false;
  }
  scratch_ = pattern;
  std::error_code error;
  fs::copy(gameFolder, scratch_ + "/game", fs::copy_options::recursive, error);
  // chdir into the scratch folder so that the relative log names set below are written there and
  // are removed along with it.
  if (error || chdir(scratch_.c_str()) != 0) {
    std::cerr << "Cannot copy the game folder " << gameFolder << ": " << error.message() << "\n";
    return false;
  }
  if (prepare && !prepare(scratch_ + "/game")) return false;
  settings_.gameFolder = scratch_ + "/game";
  settings_.programLog = "vok.log";
  settings_.chatLog = "chat.log";
  settings_.playerLog = "player.log";
  settings_.fps = 10;
  ActiveServerSettings = &settings_;
  InitLogs(settings_.programLog, settings_.chatLog, settings_.playerLog);
  // Set before the world opens, so that if a step fails from here on, Stop (and the destructor)
  // still shut the server down and remove the scratch folder.
  started_ = true;
  if (OpenGameFolder(settings_) != 0 || StartWorld(settings_) != 0) {
    std::cerr << "The bench game did not start; see " << scratch_ << "/vok.log\n";
    return false;
  }
  // The same flag stops both the database thread and the network thread in Stop, so it must be
  // false before either of them starts.
  ServerQuitFlag = false;
  database_ = StartDatabaseThread(&ServerQuitFlag);
  // As the server holds it while its frame loop runs.
  seams::HoldRootTable();
  watching_ = true;
  // The watchdog holds a reference to watching_, so Stop must clear it and join the thread before
  // this object goes away.
  watchdog_ = std::thread(WatchResidentMemory, std::cref(watching_));
  return true;
}

int BenchServer::StartNetwork() {
  // Tries ports 27400 through 27449 in turn and keeps the first one that listens; it returns 0
  // when all fifty fail.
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
  // The quit flags are raised before any join, because each thread loops until it sees its flag;
  // without them, the joins would never return.
  ServerQuitFlag = true;
  watching_ = false;
  if (watchdog_.joinable()) watchdog_.join();
  if (network_.joinable()) network_.join();
  if (database_.joinable()) database_.join();
  // Runs only after the watchdog, network and database threads have all been joined.
  seams::ReleaseRootTable();
  ShutdownServer();
  ActiveServerSettings = nullptr;
  std::error_code error;
  // Any value of VOK_BENCH_KEEP, even an empty one, keeps the scratch folder and its logs.
  if (!std::getenv("VOK_BENCH_KEEP")) std::filesystem::remove_all(scratch_, error);
}

double BenchServer::NetworkThreadCpuSeconds() {
  return (network_.joinable() ? ThreadCpuSeconds(network_) : 0.0) + SendHelperCpuSeconds();
}

double BenchServer::DatabaseThreadCpuSeconds() {
  return database_.joinable() ? ThreadCpuSeconds(database_) : 0.0;
}

void SetResidentCap(std::size_t bytes) { residentCap = bytes; }
bool ResidentCapPassed() { return residentCapPassed; }

bool TakeResidentCapOption(int argc, char** argv, int& i) {
  if (std::string(argv[i]) != "--max-resident-mib" || i + 1 >= argc) return false;
  char* end = nullptr;
  const unsigned long long mebibytes = std::strtoull(argv[i + 1], &end, 10);
  if (end == argv[i + 1] || *end != '\0') return false;
  // N is in MiB, so 512 gives 512 << 20 = 536870912 bytes. The end check above rejects input such
  // as "12x", and i is left unchanged whenever false is returned.
  SetResidentCap(static_cast<std::size_t>(mebibytes) << 20);
  ++i;
  return true;
}

Spread SpreadOf(std::vector<double> samples) {
  Spread spread;
  if (samples.empty()) return spread;
  std::sort(samples.begin(), samples.end());
  const auto at = [&samples](double share) {
    // Takes the nearest-rank index with rounding. For 100 samples, the median is 0.5*99+0.5 = 50 →
    // samples[50] and p99 is 0.99*99+0.5 = 98.51 → samples[98]; a single sample gives index 0 for
    // both.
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
  // The second field of statm is the resident size in pages, so it is multiplied by the page size
  // to give bytes.
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t PeakResidentBytes() { return StatusKibibytes("VmHWM:"); }

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  // On Linux, writing "5" to clear_refs resets the VmHWM peak that PeakResidentBytes reads; the
  // stream state tells whether the write was accepted.
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

double ThreadCpuSeconds(std::thread& thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0.0;
  return ClockSeconds(clock);
}

double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

bool PinToCores(const std::vector<int>& cores) {
  if (cores.empty()) return true;  // none left for this side: it runs where it may
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  // pid 0 means the calling thread; threads it creates later inherit this mask.
  if (sched_setaffinity(0, sizeof set, &set) == 0) return true;
  std::perror(("cannot pin to cores " + CoresText(cores)).c_str());
  return false;
}

std::vector<int> ParseCores(const std::string& text) {
  std::vector<int> cores;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const long first = std::strtol(item.c_str(), &end, 10);
    long last = first;
    if (*end == '-') last = std::strtol(end + 1, &end, 10);
    // One bad item makes the whole list empty: "0-1,4" gives 0,1,4, while "3-1", "2x" or a core at
    // or above CPU_SETSIZE give {}.
    if (end == item.c_str() || *end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return {};
    for (long core = first; core <= last; ++core) cores.push_back(static_cast<int>(core));
  }
  return cores;
}

std::vector<int> AllowedCores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  // An empty list when the mask cannot be read, so OtherCores then returns no cores either.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  }
  return cores;
}

std::vector<int> OtherCores(const std::vector<int>& taken) {
  std::vector<int> others;
  for (int core : AllowedCores()) {
    if (std::find(taken.begin(), taken.end(), core) == taken.end()) others.push_back(core);
  }
  return others;
}

std::string CoresText(const std::vector<int>& cores) {
  std::vector<int> sorted = cores;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string text;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t last = i;
    while (last + 1 < sorted.size() && sorted[last + 1] == sorted[last] + 1) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(sorted[i]);
    // A run of exactly two is written with a comma ({4,5} gives "4,5"); longer runs use a dash
    // ("0-3").
    if (last > i) text += (last == i + 1 ? "," : "-") + std::to_string(sorted[last]);
    i = last + 1;
  }
  return text.empty() ? "none" : text;
}

bool CorePlan::TakeOption(int argc, char** argv, int& i, bool& bad) {
  const std::string arg = argv[i];
  if (arg != "--server-cores" && arg != "--client-cores") return false;
  if (i + 1 >= argc) {
    bad = true;
    return true;
  }
  const std::vector<int> cores = ParseCores(argv[++i]);
  // bad only ever goes from false to true, so one bad option among several still marks the whole
  // command line as bad; the empty list is still stored.
  bad = bad || cores.empty();
  (arg == "--server-cores" ? server : clients) = cores;
  return true;
}

void CoreSet::Add(int core) {
  // Four 64-bit words hold cores 0 to 255; core 70 sets bit 6 of bits[1], and cores outside that
  // range are dropped.
  if (core >= 0 && core < 256) bits[core / 64] |= std::uint64_t{1} << (core % 64);
}

void CoreSet::Merge(const CoreSet& other) {
  for (int i = 0; i < 4; ++i) bits[i] |= other.bits[i];
}

std::vector<int> CoreSet::Cores() const {
  std::vector<int> cores;
  for (int core = 0; core < 256; ++core) {
    if ((bits[core / 64] >> (core % 64)) & 1) cores.push_back(core);
  }
  return cores;
}

CoreWatch::CoreWatch() {
  // The sampling thread starts in the constructor and runs until the destructor clears watching_,
  // so the join there can wait up to one 100 ms sleep.
  thread_ = std::thread([this] {
    while (watching_) {
      Look();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

CoreWatch::~CoreWatch() {
  watching_ = false;
  if (thread_.joinable()) thread_.join();
}

CoreSet CoreWatch::Seen() {
  // Seen takes a fresh look on the calling thread so the result includes cores used since the
  // sampler last ran; the lock is held only while copying.
  Look();
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

// Field 39 of each thread's stat line: the core it last ran on.
void CoreWatch::Look() {
  CoreSet now;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The thread name in parentheses can contain spaces, so fields are counted from after the last
    // ')'; the substring then begins at field 3.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
      if (index == 39) {
        now.Add(std::atoi(field.c_str()));
        break;
      }
    }
  }
  // The set is built without the lock and merged under it, because the sampler thread and Seen can
  // both call Look.
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.Merge(now);
}

bool SeedPlayers(const std::string& playerDb, const std::vector<SeededPlayer>& players,
                 const std::string& password) {
  // One hash for every account: each login still verifies it in full.
  const std::string hash = HashPassword(password);
  sqlite3* db = nullptr;
  sqlite3_stmt* account = nullptr;
  sqlite3_stmt* player = nullptr;
  // Each step runs only if the one before it succeeded; ?1 is bound once and used for both the
  // name and the email.
  bool ok = !hash.empty() && sqlite3_open(playerDb.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO account (name, email, password) VALUES (?1, ?1 || '@bench.invalid', ?2)",
                               -1, &account, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "INSERT INTO player (account_key, name, status, map, posx, posy) "
                               "VALUES (?1, ?2, 0, ?3, ?4, ?5)",
                               -1, &player, nullptr) == SQLITE_OK;
  for (std::size_t i = 0; ok && i < players.size(); ++i) {
    const SeededPlayer& seeded = players[i];
    sqlite3_bind_text(account, 1, seeded.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(account, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(account) == SQLITE_DONE && sqlite3_reset(account) == SQLITE_OK;
    // The player row's account_key is the rowid of the account inserted just before it.
    sqlite3_bind_int64(player, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(player, 2, seeded.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(player, 3, seeded.map);
    sqlite3_bind_int(player, 4, seeded.x);
    sqlite3_bind_int(player, 5, seeded.y);
    ok = ok && sqlite3_step(player) == SQLITE_DONE && sqlite3_reset(player) == SQLITE_OK;
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::cerr << "Cannot seed " << playerDb << ": " << (db ? sqlite3_errmsg(db) : "no database") << "\n";
  sqlite3_finalize(account);
  sqlite3_finalize(player);
  sqlite3_close(db);
  return ok;
}

int RunServerAndClients(const std::function<int(int down, int up)>& server,
                        const std::function<int(int down, int up)>& clients, char farewell) {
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
    // Each side closes the pipe ends it does not use; otherwise neither side would see end-of-file
    // when the other closes its end.
    close(down[1]);
    close(up[0]);
    // _exit keeps the child from running the parent's exit handlers and static destructors.
    _exit(clients(down[0], up[1]));
  }
  close(down[0]);
  close(up[1]);
  const int result = server(down[1], up[0]);
  // Sent only after the server side returns, and followed by closing down[1], so the clients first
  // get the farewell byte and then end-of-file.
  WriteAll(down[1], &farewell, 1);
  close(down[1]);
  close(up[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

bool SendPort(int down, int port) { return WriteAll(down, &PORT_READY, 1) && WriteAll(down, &port, sizeof port); }

int ReceivePort(int down) {
  char byte = 0;
  int port = 0;
  // The port is sent as raw int bytes, which works because both ends are the same program on the
  // same machine, split by fork.
  return ReadAll(down, &byte, 1) && byte == PORT_READY && ReadAll(down, &port, sizeof port) ? port : 0;
}

char RunFramesUntilByte(const configStruct& settings, int fps, int fd, char closed, std::vector<double>* frames,
                        std::vector<double>* frameCpu) {
  char byte = 0;
  TimedFrameSteps steps(settings, [&] {
    // A timeout of 0 only checks the pipe and never holds up a frame; any byte other than 0 ends
    // the loop, and if the cap stops the loop instead, byte stays 0.
    byte = PollByte(fd, 0, closed);
    return byte == 0;
  });
  // Recording depends only on frames, so frameCpu is filled only when frames is given too.
  steps.SetRecording(frames != nullptr);
  steps.Run(fps);
  if (frames) frames->insert(frames->end(), steps.FrameSeconds().begin(), steps.FrameSeconds().end());
  if (frames && frameCpu) {
    frameCpu->insert(frameCpu->end(), steps.FrameCpuSeconds().begin(), steps.FrameCpuSeconds().end());
  }
  return byte;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    // Loops over partial writes; a result of 0 or -1 gives false.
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
    // A result of 0 is end-of-file, so a writer that closes mid-value gives false.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

char PollByte(int fd, int timeoutMs, char closed) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) <= 0) return 0;
  char byte = 0;
  // A pipe whose writer has gone still polls as ready, but read returns 0, which yields closed.
  return read(fd, &byte, 1) == 1 ? byte : closed;
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Read back so that the value returned is the limit actually in force, even when setrlimit
  // refused the change.
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

double DurationArgument(int argc, char** argv, double fallback) {
  if (argc < 2) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(argv[1], &end);
  // "2.5" gives 2.5; "abc", "2s", "0" or "-1" give 0, which callers can treat as bad input.
  return end != argv[1] && *end == '\0' && seconds > 0.0 ? seconds : 0.0;
}

void PrintRow(const std::string& what, const std::string& value) {
  // The label is padded on the left side to 34 columns, so the values line up in a second column.
  std::cout << "  " << std::left << std::setw(34) << what << value << "\n";
}

std::string Number(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

// 0.0123 seconds gives "12.30 ms".
std::string Milliseconds(double seconds) { return Number(seconds * 1000.0, 2) + " ms"; }

}  // namespace benchserver
