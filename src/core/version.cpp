#include "core/version.h"

const char* const PRODUCT_NAME = "V/O/K Server";

namespace {

// The title's shorter name: window titles and service names avoid the slashes.
const char* const TITLE_NAME = "VOK Server";

std::string VersionNumber() {
  return std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR);
}

}  // namespace

std::string VersionLine() { return std::string(PRODUCT_NAME) + " version " + VersionNumber(); }

std::string TitleText() { return std::string(TITLE_NAME) + " v" + VersionNumber(); }

const std::string& DashLine() {
  static const std::string line(71, '-');
  return line;
}
