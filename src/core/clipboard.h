// The text clipboard of scripts. A server has no desktop clipboard, so this is
// an in-process text store: what a script copies in, any script of the same
// run copies out; nothing reaches or comes from other programs, and the text
// is gone when the server stops. Used by the thread that runs the frame loop.
#pragma once

#include <string>

// Replaces the stored text; true (the store cannot fail to take it).
bool CopyTextToClipboard(const std::string& text);
// The stored text; empty before anything was copied in.
const std::string& CopyTextFromClipboard();
