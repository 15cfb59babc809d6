// The console window title: product name and version (core/version.h),
// optionally followed by a text (the frame loop shows the frame count there
// every second).
#pragma once

// Sets the title to TitleText() ("VOK Server v1.0"), plus a blank and text
// when text is not null. Returns non-zero on success (the platform call's
// result).
int vokSetWindowTitle(const char* text);
