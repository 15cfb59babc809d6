#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "vok-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

namespace {

void CopyGame(const std::string& game, const std::string& folder) {
  fs::create_directories(folder);
  fs::copy(game, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace

void CopyFixtureGame(const std::string& folder) { CopyGame(VOK_FIXTURE_GAME_DIR, folder); }

void CopyWorldGame(const std::string& folder) { CopyGame(VOK_WORLD_GAME_DIR, folder); }

void CopyDemoGame(const std::string& folder) { CopyGame(VOK_DEMO_GAME_DIR, folder); }

std::string ClientBinary() { return VOK_CLIENT_BINARY; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {

// The lowest port the system hands out to outgoing connections. A server
// port taken from that range can be a client's own port a moment later (tests
// running beside this one connect thousands of clients), and the server's
// bind then fails.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 2048 ? low : 32768;
}

// Whether a server could bind port now, as it binds it: any address,
// addresses reused.
bool CanBind(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The next port to try, from a counter that every test process on this
// machine shares (under a lock), so that tests starting at once never pick
// the same port: a port comes round again only after the whole range.
// Without the counter file a random place in the range.
int NextPortToTry(int low, int high) {
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  const int randomPort = std::uniform_int_distribution<int>(low, high - 1)(random);
  const std::string path = (fs::temp_directory_path() / "vok-test-next-port").string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return randomPort;
  int port = randomPort;
  if (flock(fd, LOCK_EX) == 0) {
    char text[16] = {};
    const ssize_t length = pread(fd, text, sizeof text - 1, 0);
    const int stored = length > 0 ? std::atoi(text) : 0;
    if (stored >= low && stored < high) port = stored;
    const std::string next = std::to_string(port + 1 < high ? port + 1 : low);
    const bool written = ftruncate(fd, 0) == 0 && pwrite(fd, next.data(), next.size(), 0) ==
                                                       static_cast<ssize_t>(next.size());
    static_cast<void>(written);  // a lost write only makes the next pick random
    flock(fd, LOCK_UN);
  }
  close(fd);
  return port;
}

}  // namespace

int FreeLoopbackPort() {
  const int high = FirstEphemeralPort();
  const int low = std::max(1024, high - 16384);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = NextPortToTry(low, high);
    if (CanBind(port)) return port;
  }
  return -1;
}

std::string CopyServerBinary(const std::string& folder) {
  const std::string copy = folder + "/vok_server";
  fs::copy_file(VOK_SERVER_BINARY, copy, fs::copy_options::overwrite_existing);
  return copy;
}

ServerProcess::ServerProcess(const std::string& workingFolder, const std::vector<std::string>& args,
                             const std::string& binary)
    : outputPath_(workingFolder + "/server-output.txt"), errorPath_(workingFolder + "/server-errors.txt") {
  std::vector<std::string> argv{binary.empty() ? std::string(VOK_SERVER_BINARY) : binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_ = fork();
  if (pid_ != 0) return;
  // Child: only async-signal-safe calls until exec.
  if (chdir(workingFolder.c_str()) != 0) _exit(127);
  const int out = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0) _exit(127);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  const rlimit noCore{0, 0};  // the Ctrl-Break case ends by SIGQUIT: no core file
  setrlimit(RLIMIT_CORE, &noCore);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(raw[0], raw.data());
  _exit(127);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !Reap()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ServerProcess::Reap() {
  if (Ended()) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
  return true;
}

bool ServerProcess::WaitForOutput(const std::string& text, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    // What it wrote before it ended is read once more after the end.
    if (Reap()) return Output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0 && !Ended()) kill(pid_, signal);
}

bool ServerProcess::WaitForExit(double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (pid_ > 0) {
    if (Reap()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string ServerProcess::Output() const { return ReadFile(outputPath_); }

std::string ServerProcess::ErrorOutput() const { return ReadFile(errorPath_); }

int RunServerToEnd(const std::string& workingFolder, const std::vector<std::string>& args,
                   double timeoutSeconds, std::string* output) {
  ServerProcess server(workingFolder, args);
  const bool ended = server.WaitForExit(timeoutSeconds);
  if (output != nullptr) *output = server.Output();
  return ended ? server.ExitCode() : -1;
}

}  // namespace testsupport
