/*
 * Decides whether ANSI escapes are written, from a mode that SetConsoleEscapes stores in an
 * atomic, and writes colour changes, the terminal title and whole lines under one process-wide
 * recursive mutex.
 */
#include "platform/console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace platform {
namespace {

// Kept as an int in an atomic so any thread may change or read the mode without the console mutex.
std::atomic<int> g_mode{static_cast<int>(ConsoleEscapes::Auto)};

const char* ColourEscape(int attribute) {
  switch (attribute) {
    case 2: return "\033[32m";
    case 4: return "\033[31m";
    case 6: return "\033[33m";
    case 9: return "\033[94m";
    // Attribute 7 and every unknown value land here and reset to normal.
    default: return "\033[0m";
  }
}

}  // namespace

void SetConsoleEscapes(ConsoleEscapes mode) { g_mode = static_cast<int>(mode); }

bool ConsoleUsesEscapes() {
  switch (static_cast<ConsoleEscapes>(g_mode.load())) {
    case ConsoleEscapes::Always: return true;
    case ConsoleEscapes::Never: return false;
    case ConsoleEscapes::Auto: break;
  }
  // Evaluated on the first Auto query only, so later redirection of standard output does not
  // change the answer.
  static const bool is_tty = isatty(STDOUT_FILENO) == 1;
  return is_tty;
}

void SetConsoleColour(int attribute) {
  if (!ConsoleUsesEscapes()) return;
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  std::cout << ColourEscape(attribute) << std::flush;
}

int SetConsoleTitleText(const std::string& title) {
  if (ConsoleUsesEscapes()) {
    std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
    std::cout << "\033]0;" << title << "\007" << std::flush;
  }
  // Returns 1 also when escapes are off and nothing was written.
  return 1;
}

void WriteConsoleLine(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  std::cout << text << '\n' << std::flush;
}

std::recursive_mutex& ConsoleMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace platform
