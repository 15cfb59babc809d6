#pragma once
// A LIKE whose cost the pattern cannot make unbounded, for checks where a
// pattern that someone else chose (a new player's name) is matched against
// every row of a table.
//
// A pattern with '%' may cost its length times the text's on each row: a
// 50,000-byte pattern against one 50,000-byte name takes seconds. SQL run on
// a synchronous database (QueryDatabase) may call bounded_like(P, X) where it
// would write X LIKE P. The answer is LIKE's, except for a pattern with '%'
// or of more than 255 bytes once the check begun by BeginBoundedLikeCheck has
// spent its allowance, and for a text that such a pattern alone could take
// about that long to match: those answer 1, a match, without matching. Use
// it only where a match can only refuse (a name is taken), never where it
// would grant anything.
//
// The synchronous connections (ConnectDatabase) have the function; they, and
// so the checks, belong to the frame thread.

#include <sqlite3.h>

// How long one check may spend on patterns with '%' or of more than 255
// bytes.
constexpr double BOUNDED_LIKE_ALLOWANCE_SECONDS = 0.003;

// Starts a check: the allowance counts from now.
void BeginBoundedLikeCheck();

// Registers bounded_like on a connection; false when SQLite refused it.
bool RegisterBoundedLike(sqlite3* connection);
