#include "server/console_control.h"

#include <atomic>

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

namespace {

// Set once the start has reached the point where the server handles console
// events itself; read by the watcher thread.
std::atomic<bool> g_handlerInstalled{false};

// Before the handler is installed an event is declined, so its signal takes
// the default action and ends the process, as an unhandled console event does.
bool DeliverConsoleEvent(platform::ConsoleEvent event) {
  return g_handlerInstalled.load() && ConsoleControlHandler(event);
}

}  // namespace

bool StartConsoleEventWatch() {
  g_handlerInstalled = false;
  return platform::StartConsoleEventWatcher(DeliverConsoleEvent);
}

void InstallConsoleControlHandler() { g_handlerInstalled = true; }

void RemoveConsoleControlHandler() {
  platform::StopConsoleEventWatcher();
  g_handlerInstalled = false;
}
