/*
 * Routes SIGINT, SIGQUIT, SIGHUP and SIGTERM to one watcher thread that waits for them with
 * sigwait and maps each to a ConsoleEvent for the handler. StartConsoleEventWatcher blocks the
 * signals in the calling thread before starting the watcher, and StopConsoleEventWatcher ends it
 * by sending SIGUSR2 to that thread and joining it. The single watcher and its mutex live in a
 * function-local static.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace platform {
namespace {

// SIGUSR2 is sent to the watcher only to end it.
constexpr int STOP_SIGNAL = SIGUSR2;

// Both callers pass true, so SIGUSR2 is blocked together with the four console signals.
sigset_t ConsoleSignals(bool withStop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  if (withStop) sigaddset(&set, STOP_SIGNAL);
  return set;
}

struct Watcher {
  std::mutex mutex;
  std::thread thread;
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

bool EventOf(int signal, ConsoleEvent& event) {
  switch (signal) {
    case SIGINT: event = ConsoleEvent::Interrupt; return true;
    case SIGQUIT: event = ConsoleEvent::Break; return true;
    case SIGHUP: event = ConsoleEvent::Close; return true;
    case SIGTERM: event = ConsoleEvent::Shutdown; return true;
    default: return false;
  }
}

// The default action of a signal that the handler declined: restore it and
// deliver the signal to this thread with the signal unblocked.
void TakeDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  // The signal must be unblocked here because the watcher blocks it, and raise delivers it to this
  // thread.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);  // reached only for signals that do not end the process
}

void WatchSignals(const ConsoleEventHandler& handler) {
  const sigset_t waited = ConsoleSignals(true);
  for (;;) {
    int signal = 0;
    // A failed wait is simply retried.
    if (sigwait(&waited, &signal) != 0) continue;
    if (signal == STOP_SIGNAL) return;
    ConsoleEvent event{};
    if (!EventOf(signal, event)) continue;
    // A declined SIGINT, SIGHUP or SIGTERM ends the process through its default action.
    if (!handler(event)) TakeDefaultAction(signal);
  }
}

}  // namespace

void BlockConsoleSignals() {
  const sigset_t set = ConsoleSignals(true);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

bool StartConsoleEventWatcher(ConsoleEventHandler handler) {
  Watcher& watcher = TheWatcher();
  std::lock_guard<std::mutex> lock(watcher.mutex);
  // A second start while a watcher runs is refused without touching the running one.
  if (watcher.thread.joinable()) return false;
  // Blocking before the thread starts lets the watcher inherit the mask, so no signal reaches a
  // default action before sigwait runs.
  BlockConsoleSignals();
  try {
    watcher.thread = std::thread(WatchSignals, std::move(handler));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopConsoleEventWatcher() {
  Watcher& watcher = TheWatcher();
  std::lock_guard<std::mutex> lock(watcher.mutex);
  if (!watcher.thread.joinable()) return;
  // The stop signal is blocked in the watcher, so it is taken by its sigwait, which then returns.
  pthread_kill(watcher.thread.native_handle(), STOP_SIGNAL);
  watcher.thread.join();
}

}  // namespace platform
