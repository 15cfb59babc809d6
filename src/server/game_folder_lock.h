// The lock that keeps a second server off a game folder: it would otherwise
// run the game's scripts against the live player.db and rewrite the same
// settings file and logs before failing to listen.
#pragma once

#include "core/settings.h"

// The file in the game folder that carries the lock and its holder's id.
extern const char* const GAME_FOLDER_LOCK_FILE_NAME;

// Takes the lock on the game folder of settings for the rest of the process,
// before any database or log is opened. 0 when it is held now, or when the
// folder has no game file (nothing is made there; the game-file check that
// follows reports it); 1 when another server holds it or it cannot be made,
// with the reason on standard error only (the log may be the other
// server's).
int LockGameFolder(const configStruct& settings);
