/*
 * Reads the folder through the shared pointer; empty while it is null.
 */
#include "core/settings.h"

configStruct* ActiveServerSettings = nullptr;

std::string GetGameFolder() {
  return ActiveServerSettings != nullptr ? ActiveServerSettings->gameFolder : std::string();
}
