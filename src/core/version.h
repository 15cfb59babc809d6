// The server's name and version, and the dash line that frames its banners:
// the window title, the log's first lines, the usage text and the console
// banners all take them from here.
#pragma once

#include <string>

constexpr int VERSION_MAJOR = 1;
constexpr int VERSION_MINOR = 0;

// "V/O/K Server": the name in banners, the log and the usage text.
extern const char* const PRODUCT_NAME;

// "V/O/K Server version 1.0".
std::string VersionLine();

// "VOK Server v1.0": the window title without any text after it.
std::string TitleText();

// The line of 71 dashes above and below banners and after the log's version line.
const std::string& DashLine();
