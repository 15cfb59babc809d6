// The console window title: product name and version, optionally followed by
// a text (the frame loop shows the frame count there every second).
#pragma once

// The title without any text: "VOK Server v1.0".
extern const char* const SERVER_TITLE;

// Sets the title to "VOK Server v1.0", plus a blank and text when text is not
// null. Returns non-zero on success (the platform call's result).
int vokSetWindowTitle(const char* text);
