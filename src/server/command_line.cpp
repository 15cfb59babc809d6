#include "server/command_line.h"

#include <string>

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "platform/console.h"
#include "server/service.h"
#include "server/settings_file.h"

namespace {

int RefuseValue(const std::string& line) {
  platform::WriteConsoleLine(line);
  PrintUsage();
  return 1;
}

}  // namespace

void PrintUsage() {
  const std::string lines[] = {
      "",
      std::string("Launches ") + PRODUCT_NAME,
      "",
      "VOK_SERVER [-?|-h|-help] | [-game path][-port number][-fps number][-log file]",
      "",
      "-?, -h, -help",
      "   Displays program execution requirements and command-line parameter help",
      "",
      "-game path",
      "   Specifies location of game to serves",
      std::string("   Default is ") + DEFAULT_GAME_FOLDER,
      "",
      "-port number",
      "   Specifies the network port for client connections",
      std::string("   Default is ") + LongToText(DEFAULT_PORT, 10),
      "",
      "-fps number",
      "   Specifies the number of frames the server should process per second",
      std::string("   Default is ") + LongToText(DEFAULT_FPS, 10),
      "",
      "-log file",
      "   Specifies output file the server will use for logging events and errors",
      std::string("   Default is ") + DEFAULT_PROGRAM_LOG,
      "-install",
      "   Installs the server as a Windows service",
      "-uninstall",
      "   Uninstalls the server Windows service entry if it exists",
      "-service",
      "   Runs the server as a Windows service (run -install to install the service first)",
      "",
  };
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  for (const std::string& line : lines) platform::WriteConsoleLine(line);
}

int ParseCommandLine(int argc, char** argv, configStruct& settings) {
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool takesValue = EqualsIgnoreCase(option, "-game") || EqualsIgnoreCase(option, "-port") ||
                            EqualsIgnoreCase(option, "-fps") || EqualsIgnoreCase(option, "-log");
    if (takesValue && i + 1 >= argc) return RefuseValue("Missing value for parameter: " + option);
    if (EqualsIgnoreCase(option, "-game")) {
      settings.gameFolder = argv[++i];
    } else if (EqualsIgnoreCase(option, "-port")) {
      const char* value = argv[++i];
      settings.port = PortFromText(value);
      if (settings.port == 0) return RefuseValue(std::string("Invalid port number: ") + value);
    } else if (EqualsIgnoreCase(option, "-fps")) {
      settings.fps = LeadingDecimal(argv[++i]);
    } else if (EqualsIgnoreCase(option, "-log")) {
      settings.programLog = argv[++i];
    } else if (EqualsIgnoreCase(option, "-install")) {
      InstallService();
      result = 1;
    } else if (EqualsIgnoreCase(option, "-uninstall")) {
      UninstallService();
      result = 1;
    } else if (EqualsIgnoreCase(option, "-service")) {
      settings.runAsService = true;
    } else if (option == "-?" || EqualsIgnoreCase(option, "-h") || EqualsIgnoreCase(option, "-help")) {
      PrintUsage();
      return 1;
    } else {
      platform::WriteConsoleLine("Unknown parameter: " + option);
      PrintUsage();
      return 1;
    }
  }
  return result;
}
