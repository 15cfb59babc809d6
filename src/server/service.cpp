#include "server/service.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/text_util.h"
#include "platform/console.h"

namespace {
const char* const SERVICE_NAME = "VOK Server";
}  // namespace

void InstallService() {
  platform::WriteConsoleLine("Installing Windows service");
  platform::WriteConsoleLine("Installing a service is not supported on this platform");
}

void UninstallService() {
  platform::WriteConsoleLine("Uninstalling Windows service");
  platform::WriteConsoleLine("Uninstalling a service is not supported on this platform");
}

void StartServiceDispatcher() {
  WriteProgramLog(std::string("Failed to start service ") + SERVICE_NAME + ", error " +
                      LongToText(ENOTSUP, 10),
                  LOG_ERROR, true);
}

// argv[0] is often a bare name found on the search path, so the program's own
// path comes from the process's executable link first.
std::string ProgramFolder(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path().string();
  return argv0 != nullptr ? std::filesystem::path(argv0).parent_path().string() : std::string();
}
