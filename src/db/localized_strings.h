// Localized game texts kept in the strings databases (ids 4 and 6).
//
// The default strings database is set once by OpenDatabases and read by the
// frame loop's thread; it is not guarded.
#pragma once

// The database a lookup uses when the caller names none: 4 at program start.
int GetDefaultStringsDatabase();
void SetDefaultStringsDatabase(int id);
