/*
 * Its constant initializer makes it false before any thread or handler runs.
 */
#include "core/quit_flag.h"

std::atomic<bool> ServerQuitFlag{false};
