// The game's SQLite databases, opened by id at start (placeholder: the
// database layer replaces this file).
#pragma once

#include "core/settings.h"

int InitDatabases(const configStruct& settings);
void CloseAllDatabases();
