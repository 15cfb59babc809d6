/*
 * Parses the server's options into the settings and prints the usage text. ParseCommandLine
 * handles each argument in turn. A refused option goes through RefuseOption, which writes the
 * reason and the usage to standard error under the console mutex. Help goes through PrintUsage to
 * standard output. Both paths share WriteUsage, so the two texts never differ.
 */
#include "server/command_line.h"

#include <iostream>
#include <mutex>
#include <ostream>
#include <string>

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "platform/console.h"
#include "server/service.h"
#include "server/settings_file.h"

namespace {

void WriteUsage(std::ostream& out) {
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
  for (const std::string& line : lines) out << line << '\n';
  out << std::flush;
}

// A refused command line: the reason and then the usage, both on standard
// error like every other reason the start ends.
int RefuseOption(const std::string& reason) {
  // The console mutex keeps the reason and the usage together against console writes from other
  // threads.
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  std::cerr << reason << '\n';
  WriteUsage(std::cerr);
  return 1;
}

}  // namespace

void PrintUsage() {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  WriteUsage(std::cout);
}

int ParseCommandLine(int argc, char** argv, configStruct& settings) {
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Only these four options consume the next argument; the check below refuses one given last,
    // so argv[++i] never reads past argc.
    const bool takesValue = EqualsIgnoreCase(option, "-game") || EqualsIgnoreCase(option, "-port") ||
                            EqualsIgnoreCase(option, "-fps") || EqualsIgnoreCase(option, "-log");
    if (takesValue && i + 1 >= argc) return RefuseOption("Missing value for parameter: " + option);
    if (EqualsIgnoreCase(option, "-game")) {
      settings.gameFolder = argv[++i];
    } else if (EqualsIgnoreCase(option, "-port")) {
      const char* value = argv[++i];
      // A result of 0 is refused whatever text produced it, so port 0 itself is never accepted.
      settings.port = PortFromText(value);
      if (settings.port == 0) return RefuseOption(std::string("Invalid port number: ") + value);
    } else if (EqualsIgnoreCase(option, "-fps")) {
      // The -fps value is not checked here: even 0 or a negative number is kept, and
      // ReadConfiguration refuses values at or below 0 later.
      settings.fps = LeadingDecimal(argv[++i]);
    } else if (EqualsIgnoreCase(option, "-log")) {
      settings.programLog = argv[++i];
    } else if (EqualsIgnoreCase(option, "-install")) {
      // Parsing goes on after -install or -uninstall, so later options are still applied or
      // refused; result 1 only ends the process once all are read.
      InstallService();
      result = 1;
    } else if (EqualsIgnoreCase(option, "-uninstall")) {
      UninstallService();
      result = 1;
    } else if (EqualsIgnoreCase(option, "-service")) {
      settings.runAsService = true;
    } else if (option == "-?" || EqualsIgnoreCase(option, "-h") || EqualsIgnoreCase(option, "-help")) {
      PrintUsage();
      // Help returns at once, so the options after it are neither applied nor checked.
      return 1;
    } else {
      // Any other argument ends parsing, including a bare value without its option: "vok_server
      // 7000" gives "Unknown parameter: 7000".
      return RefuseOption("Unknown parameter: " + option);
    }
  }
  // 0 unless -install or -uninstall ran.
  return result;
}
