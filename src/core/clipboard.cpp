/*
 * Keeps the copied text in one function-local static string that both calls share.
 */
#include "core/clipboard.h"

namespace {
std::string& ClipboardText() {
  static std::string text;
  return text;
}
}  // namespace

bool CopyTextToClipboard(const std::string& text) {
  ClipboardText() = text;
  return true;
}

const std::string& CopyTextFromClipboard() { return ClipboardText(); }
