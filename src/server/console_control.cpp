#include "server/console_control.h"

#include "core/quit_flag.h"
#include "platform/console.h"

bool ConsoleControlHandler(platform::ConsoleEvent event) {
  switch (event) {
    case platform::ConsoleEvent::Interrupt:
      platform::WriteConsoleLine("Ctrl-C Pressed");
      ServerQuitFlag = true;
      return true;
    case platform::ConsoleEvent::Break:
      platform::WriteConsoleLine("Ctrl-Break Pressed");
      return false;
    case platform::ConsoleEvent::Close:
      // The terminal is gone, but the process is not killed after this
      // returns, so no grace period is needed for the shutdown to finish.
      platform::WriteConsoleLine("Application shutdown");
      ServerQuitFlag = true;
      return true;
    case platform::ConsoleEvent::Shutdown:
      platform::WriteConsoleLine("Ctrl-Shutdown event");
      ServerQuitFlag = true;
      return true;
  }
  return false;
}

bool InstallConsoleControlHandler() {
  return platform::StartConsoleEventWatcher(ConsoleControlHandler);
}

void RemoveConsoleControlHandler() { platform::StopConsoleEventWatcher(); }
