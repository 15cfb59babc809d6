#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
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
  if (pid_ > 0 && exitCode_ < 0 && termSignal_ == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ServerProcess::WaitForOutput(const std::string& text, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    if (exitCode_ >= 0 || termSignal_ != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool ServerProcess::WaitForExit(double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
      return true;
    }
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
