// The stored form of property values in player.db: `value_type` holds the
// decimal script type code, `value` a text. Booleans are "1"/"0", integers
// decimal, strings themselves, floats nine significant digits (enough to
// bring every 32-bit float back exactly); any other value is kept as the
// VM's text form of it and comes back as the integer its text begins with.
//
// Thread that owns the VM.
#pragma once

#include "script/binding/squirrel_object.h"
#include "world/player/player_database.h"

StoredValue EncodeStoredValue(const SquirrelObject& value);
// The value of a stored pair; the type and the text may be null (absent cells).
SquirrelObject DecodeStoredValue(const char* type, const char* text);
