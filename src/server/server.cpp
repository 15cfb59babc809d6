#include "server/server.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/path_cache.h"
#include "core/quit_flag.h"
#include "core/text_util.h"
#include "core/version.h"
#include "core/window_title.h"
#include "db/async_database.h"
#include "db/database.h"
#include "net/network.h"
#include "net/packet_dispatch.h"
#include "net/packet_queue.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "server/command_line.h"
#include "server/console_control.h"
#include "server/frame_loop.h"
#include "server/game_folder_lock.h"
#include "server/service.h"
#include "server/settings_file.h"
#include "server/world_seams.h"

namespace {

// Ends the console-event watcher on every way out of ServerMain.
struct ConsoleControlGuard {
  bool watching = false;
  ~ConsoleControlGuard() {
    if (watching) RemoveConsoleControlHandler();
  }
};

void WriteGameBanner(const std::string& title) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  platform::WriteConsoleLine("");
  platform::WriteConsoleLine(DashLine());
  platform::WriteConsoleLine("Initializing game: " + title);
  platform::WriteConsoleLine(DashLine());
  platform::WriteConsoleLine("");
}

void WriteServerBanner(const configStruct& settings) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  platform::WriteConsoleLine(DashLine());
  platform::WriteConsoleLine("  Game:    " + settings.gameTitle);
  platform::WriteConsoleLine(std::string("  Port:    ") + LongToText(settings.port, 10));
  platform::WriteConsoleLine(std::string("  Frames:  ") + LongToText(settings.fps, 10) + " per second");
  platform::WriteConsoleLine("  Press Ctrl-C to shut the server down.");
  platform::WriteConsoleLine(DashLine());
  platform::WriteConsoleLine(VersionLine());
  platform::WriteConsoleLine("");
}

// Without a settings file only the command line gives the frame rate and
// the port, and a user who started the program directly needs to know that.
void ExplainMissingSettingsFile() {
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  std::cerr << "No " << SETTINGS_FILE_NAME << " was found in the working folder" << (folder.empty() ? "" : " ")
            << folder << ": -fps and -port supply the missing values,\n"
            << "for example: vok_server -game GAME_FOLDER -fps " << DEFAULT_FPS << " -port " << DEFAULT_PORT
            << " (or start the demo with scripts/run-demo.sh)" << std::endl;
}

void JoinIfRunning(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

// The settings in force: settings file, command line, the game folder's
// lock, logs, then the checks of the frame rate and the port. 0 to go on,
// else the exit code.
int ReadConfiguration(int argc, char** argv, configStruct& settings) {
  vokSetWindowTitle(nullptr);
  // A service starts in the system's folder; its settings and logs live
  // beside the program. A failed change is not reported: the settings file is
  // then looked for in the current folder.
  for (int i = 1; i < argc; ++i) {
    if (!EqualsIgnoreCase(argv[i], "-service")) continue;
    const std::string folder = ProgramFolder(argv[0]);
    const int changed = folder.empty() ? -1 : chdir(folder.c_str());
    static_cast<void>(changed);
  }
  if (ReadServerSettings(SETTINGS_FILE_NAME, settings) != 0) return 1;
  if (argc > 1 && ParseCommandLine(argc, argv, settings) == 1) return 1;
  // Before the logs: a second server on this game folder writes nothing.
  if (LockGameFolder(settings) != 0) return 1;
  // Without a settings file nothing names the program log; it is the default
  // one from the start rather than after a failed write to an empty name.
  InitLogs(settings.programLog.empty() ? DEFAULT_PROGRAM_LOG : settings.programLog, settings.chatLog,
           settings.playerLog);
  const char* failure = nullptr;
  if (settings.fps <= 0) {
    failure = "Error: The server framerate must be set to a value greater than 0";
  } else if (!IsValidPort(settings.port)) {
    // The command line refuses a bad port with its usage text; a refused or
    // missing one from the settings file is caught here, before the system
    // could pick a port or wrap the number.
    failure = "Error: The server port must be set to a value from 1 to 65535";
  }
  if (failure == nullptr) {
    // A port in use ends the start here, before the game is loaded.
    return CheckPortIsFree(settings.port) == 0 ? 0 : 1;
  }
  WriteStartFailure(failure, LOG_INFO);
  if (settings.settingsFile.empty()) ExplainMissingSettingsFile();
  return 1;
}

// OpenGameFolder, then the settings written back. 0 to go on, else the exit
// code.
int OpenGame(configStruct& settings) {
  if (OpenGameFolder(settings) != 0) return 1;
  if (settings.runAsService) CloseAllDatabases();
  WriteProgramLog("Updating config", LOG_INFO, false);
  UpdateServerSettings(settings);
  return 0;
}

// What a frame step sends reaches the outgoing queue in one batch.
template <typename Step>
void Batched(Step step) {
  const OutgoingBatch batch;
  step();
}

}  // namespace

ServerFrameSteps::ServerFrameSteps(const configStruct& settings) : settings_(settings) {}
void ServerFrameSteps::UpdateScheduler() { Batched(seams::UpdateScheduler); }
void ServerFrameSteps::DispatchReceivedPackets() {
  Batched([this] { ::DispatchReceivedPackets(settings_); });
}
void ServerFrameSteps::SettlePendingWork() { Batched(seams::SettlePendingWork); }
void ServerFrameSteps::CallOnTick() { Batched(seams::CallOnTick); }
void ServerFrameSteps::TickMaps() { Batched(seams::TickMaps); }
void ServerFrameSteps::FlushDeferredFrees() {
  Batched(seams::FlushDeferredFrees);
  HandBackBurstMemory();
}
void ServerFrameSteps::ShowFrameCount(unsigned frames) {
  vokSetWindowTitle(LongToText(static_cast<std::int32_t>(frames), 10));
}
void ServerFrameSteps::PrintStatistics(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  platform::SetConsoleColour(2);
  platform::WriteConsoleLine(text);
  platform::SetConsoleColour(7);
  // Later figures on the console keep the statistics' number format.
  std::cout << std::fixed << std::setprecision(1);
}

double ServerFrameClock::NowSeconds() { return platform::MonotonicSeconds(); }
void ServerFrameClock::SleepMilliseconds(int ms) { sqlite3_sleep(ms); }

int OpenGameFolder(configStruct& settings) {
  PathCache::Build(settings.gameFolder);
  // The game file is checked before any database opens, so that a wrong game
  // folder is reported as such and never gets new empty databases.
  if (CheckGameFile(settings) != 0) {
    WriteStartFailure("Error: Failed game initialization", LOG_ERROR);
    return 1;
  }
  if (InitDatabases(settings) != 0) {
    WriteStartFailure("Error: Failed initializing one or more game databases", LOG_ERROR);
    return 1;
  }
  if (LoadGameSettings(settings) != 0) {
    WriteStartFailure("Error: Failed game initialization", LOG_ERROR);
    return 1;
  }
  return 0;
}

int StartWorld(configStruct& settings) {
  struct Step {
    int (*run)();
    const char* failure;
  };
  const char* const vmFailure =
      "A fatal error occurred during virtual machine initialization. Terminating program.";
  const Step steps[] = {
      {seams::StartVirtualMachine, vmFailure},
      {seams::InitTiles, "Failed to initialize tiles. Terminating program."},
      {seams::InitPawns, "Failed to initialize pawns. Terminating program."},
      {seams::InitInventory, "Failed to initialize inventory. Terminating program."},
      {seams::InitProperties, "Failed to initialize properties. Terminating program."},
      {seams::InitMaps, "Failed to initialize maps. Terminating program."},
      {seams::InitPlayers, "Failed to initialize players. Terminating program."},
      {seams::CallOnInit, vmFailure},
  };
  if (settings.runAsService && InitDatabases(settings) != 0) {
    WriteStartFailure("Failed to initialize databases. Terminating program.", LOG_INFO);
    return 1;
  }
  for (const Step& step : steps) {
    if (step.run() != 0) {
      WriteStartFailure(step.failure, LOG_INFO);
      return 1;
    }
  }
  return 0;
}

int RunServer(configStruct& settings) {
  if (StartWorld(settings) != 0) return 1;
  const int listenSocket = ListenForClients(settings.port);
  if (listenSocket == -1) {
    ShutdownNetwork();
    return 1;
  }
  std::thread networkThread;
  std::thread databaseThread;
  try {
    networkThread = std::thread(NetworkThread, listenSocket, &ServerQuitFlag);
    databaseThread = StartDatabaseThread(&ServerQuitFlag);
  } catch (const std::system_error& error) {
    WriteProgramLog(std::string("Error: Unable to start a server thread: ") + error.what(), LOG_ERROR, true);
    ServerQuitFlag = true;
    WakeNetworkThread();
    JoinIfRunning(networkThread);
    ShutdownNetwork();
    return 1;
  }
  WriteServerBanner(settings);
  seams::HoldRootTable();

  ServerFrameSteps steps(settings);
  ServerFrameClock clock;
  PrintFrameLoopPreamble();
  RunFrameLoop(settings.fps, ServerQuitFlag, steps, clock);

  WakeNetworkThread();
  JoinIfRunning(networkThread);
  JoinIfRunning(databaseThread);
  seams::ReleaseRootTable();
  return 0;
}

void ShutdownServer() {
  platform::WriteConsoleLine("Main thread is terminating");
  seams::ProcessLogoutQueue();
  seams::ClearScheduler();
  seams::UnloadAllMaps();
  seams::RemoveAllPlayers();
  seams::FreeAllObjects();
  seams::DropPasswordChecks();
  FreeKeptPackets();
  ShutdownNetwork();
  platform::WriteConsoleLine("Terminating mod ...");
  seams::ShutdownVirtualMachines();
  CloseAllDatabases();
}

int ServerMain(int argc, char** argv) {
  platform::BlockConsoleSignals();
  platform::IgnoreBrokenPipes();
  // Watched from the first line: until the handler is installed, a console
  // event ends the process as an unhandled one does, even in a slow start.
  ConsoleControlGuard consoleControl;
  consoleControl.watching = StartConsoleEventWatch();
  configStruct settings;
  ActiveServerSettings = &settings;

  if (ReadConfiguration(argc, argv, settings) != 0) return 1;
  if (OpenGame(settings) != 0) return 1;
  WriteGameBanner(settings.gameTitle);

  InstallConsoleControlHandler();
  if (settings.runAsService) {
    StartServiceDispatcher();
  } else {
    const int result = RunServer(settings);
    if (result != 0) return result;
  }
  platform::SetConsoleColour(7);
  ShutdownServer();
  WriteProgramLog("Server shutdown complete", LOG_INFO, false);
  return 0;
}
