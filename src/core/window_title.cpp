/*
 * Sets the console window title to the product title with an optional appended text.
 */
#include "core/window_title.h"

#include <string>

#include "core/version.h"
#include "platform/console.h"

int vokSetWindowTitle(const char* text) {
  std::string title = TitleText();
  if (text != nullptr) title.append(" ").append(text);
  return platform::SetConsoleTitleText(title);
}
