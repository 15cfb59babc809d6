#include "core/window_title.h"

#include <string>

#include "platform/console.h"

const char* const SERVER_TITLE = "VOK Server v1.0";

int vokSetWindowTitle(const char* text) {
  std::string title = SERVER_TITLE;
  if (text != nullptr) title.append(" ").append(text);
  return platform::SetConsoleTitleText(title);
}
