// Console control events delivered as POSIX signals.
//
// A terminal's interrupt key, its quit key, closing the terminal and a system
// or service-manager stop arrive as SIGINT, SIGQUIT, SIGHUP and SIGTERM. They
// are blocked in every thread and taken by one watcher thread with sigwait, so
// the handler runs as ordinary code (it may print and lock) rather than in an
// asynchronous signal context.
//
// Call BlockConsoleSignals() first thing in main, before any thread starts, so
// that every later thread inherits the mask.
#pragma once

#include <functional>

namespace platform {

enum class ConsoleEvent {
  Interrupt,  // SIGINT: Ctrl-C
  Break,      // SIGQUIT: Ctrl-Break (Ctrl-\ on a terminal)
  Close,      // SIGHUP: the terminal went away
  Shutdown,   // SIGTERM: system shutdown or a service manager's stop
};

// Returns true when the event was handled. When it returns false the signal's
// default action is taken at once (for SIGQUIT: the process ends).
using ConsoleEventHandler = std::function<bool(ConsoleEvent)>;

// Blocks the four signals in the calling thread (and so in threads it starts).
void BlockConsoleSignals();

// Makes a write to a closed pipe or socket fail with EPIPE instead of ending
// the process (a console piped into a program that exits, a client that
// resets its connection mid-send).
void IgnoreBrokenPipes();

// Starts the watcher thread that calls handler for each of the four signals.
// Returns false when the thread could not start. Only one watcher at a time.
bool StartConsoleEventWatcher(ConsoleEventHandler handler);

// Ends and joins the watcher thread; safe to call when none runs.
void StopConsoleEventWatcher();

}  // namespace platform
