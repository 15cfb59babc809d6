// Binding DBValues to a prepared statement; shared by the query paths of
// this folder only.
#pragma once

#include <sqlite3.h>

#include <string>

#include "db/database.h"

// Binds params to the statement's parameters 1..n; SQLite's result code.
// The values must outlive the statement's use of them (bound in place).
int BindValues(sqlite3_stmt* statement, const DBParams& params);

// The error text for a statement that was handed the wrong number of values.
std::string ValueCountMismatch(sqlite3_stmt* statement, const DBParams& params, const std::string& sql);

// True when tail (what prepare left over) holds only white space and
// comments, so a statement with bound values stands alone.
bool OnlyTrailingSpace(sqlite3* connection, const char* tail);
