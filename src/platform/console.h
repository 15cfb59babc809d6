// Console output: ANSI colours and the terminal title.
//
// The server uses the console attributes 2 (green), 4 (red), 6 (yellow),
// 7 (normal) and 9 (bright blue). Escapes are written only when standard
// output is a terminal, unless a test forces the mode.
#pragma once

#include <mutex>
#include <string>

namespace platform {

enum class ConsoleEscapes { Auto, Always, Never };

// Auto (the default) decides once, by isatty(1).
void SetConsoleEscapes(ConsoleEscapes mode);
bool ConsoleUsesEscapes();

// Sets the text colour of standard output to one of the attributes above;
// other values reset to normal.
void SetConsoleColour(int attribute);

// Sets the terminal title; returns non-zero (the platform call's "success").
int SetConsoleTitleText(const std::string& title);

// Writes text and a line end to standard output as one locked unit.
void WriteConsoleLine(const std::string& text);

// Held while one logical line (or a coloured group of lines) is written, so
// that lines from several threads do not interleave. Recursive.
std::recursive_mutex& ConsoleMutex();

}  // namespace platform
