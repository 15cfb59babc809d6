#include "db/database.h"

int InitDatabases(const configStruct&) { return 0; }
void CloseAllDatabases() {}
