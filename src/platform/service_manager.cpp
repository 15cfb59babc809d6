/*
 * Locates the systemd unit folder, checks whether systemd runs and started this process, runs
 * systemctl as a child through posix_spawnp with its standard output read from a pipe, and sends
 * status datagrams to the notify socket named in NOTIFY_SOCKET. All the answers come from the
 * environment, the file system or the child, so no state is shared between calls.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

const char* const SERVICE_UNIT_FOLDER_VARIABLE = "VOK_SERVICE_UNIT_DIR";

namespace {

const char* const SYSTEM_UNIT_FOLDER = "/etc/systemd/system";
const char* const CONTROL_PROGRAM = "systemctl";

// An empty variable counts the same as an unset one.
const char* NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::string ServiceUnitFolder() {
  const char* folder = NonEmptyVariable(SERVICE_UNIT_FOLDER_VARIABLE);
  return folder != nullptr ? folder : SYSTEM_UNIT_FOLDER;
}

bool IsSystemUnitFolder() { return NonEmptyVariable(SERVICE_UNIT_FOLDER_VARIABLE) == nullptr; }

bool ServiceManagerRunning() { return ::access("/run/systemd/system", F_OK) == 0; }

bool StartedByServiceManager() { return NonEmptyVariable("INVOCATION_ID") != nullptr; }

int RunServiceControl(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> words{CONTROL_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers into words stay valid because words lives until the spawn has returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  // Both ends are close-on-exec, so the child receives only the write end, duplicated onto its
  // standard output.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, CONTROL_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return -1;
  }
  char piece[512];
  for (;;) {
    const ssize_t got = ::read(pipeEnds[0], piece, sizeof piece);
    // Reading continues past the cap so the child never blocks on a full pipe; the text can pass
    // the cap by one piece, as 65500 bytes plus 512 gives 66012.
    if (got > 0 && output != nullptr && output->size() < 65536) output->append(piece, static_cast<std::size_t>(got));
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int NotifyServiceManager(const std::string& lines) {
  const char* path = NonEmptyVariable("NOTIFY_SOCKET");
  if (path == nullptr) return 1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  // Only a path name or an abstract name marked by '@' that fits sun_path is accepted.
  if ((path[0] != '/' && path[0] != '@') || length >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket name
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket == -1) return -1;
  // The length comes from the name, so an abstract name is not padded with trailing zero bytes.
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  ssize_t sent;
  do {
    sent = ::sendto(socket, lines.data(), lines.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
  } while (sent == -1 && errno == EINTR);
  ::close(socket);
  // A partial send counts as a failure.
  return sent == static_cast<ssize_t>(lines.size()) ? 0 : -1;
}

}  // namespace platform
