#include "db/localized_strings.h"

#include "db/database.h"

namespace {
int defaultStringsDatabase = DB_STRINGS;
}  // namespace

int GetDefaultStringsDatabase() { return defaultStringsDatabase; }

void SetDefaultStringsDatabase(int id) { defaultStringsDatabase = id; }
