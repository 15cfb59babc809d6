// Localized game texts kept in the strings databases (ids 4 and 6), their
// lookup by name and language, and the strings part of the script API.
//
// A name finds the row of that name (ASCII letters in any case) when there is
// one, and otherwise the first row it matches as an SQL LIKE pattern ("%" and
// "_" its wildcards). Name and language are always bound as values, never put
// into SQL text. A failed query counts as a text not found;
// a missing strings database behaves like an empty one.
//
// Used by the thread that runs the frame loop. The default strings database
// is set once by OpenDatabases; it is not guarded.
#pragma once

#include <string>

// The database a lookup uses when the caller names none: 4 at program start.
int GetDefaultStringsDatabase();
void SetDefaultStringsDatabase(int id);

// The language a lookup uses when the caller names none.
constexpr int DEFAULT_LANGUAGE = 1;

// The text of name in language (0: the default), from database (0: the
// default strings database). A language without its own text falls back to
// language 1; a text found in neither is looked for in database 4. "" when
// there is none.
std::string GetLocalizedString(const std::string& name, int language, int database);

// The lang_id of the language of database 4 with that name (found as a text's
// name is); 0 if none.
int GetLanguageId(const std::string& name);
// The name of a language of database 4; "" if none.
std::string GetLanguageName(int language);

// Registers vokGetString, vokGetDefaultLanguage, vokGetNumSupportedLanguages,
// vokIsLanguageSupported and the constants vokSTRINGS_DB, vokCLIENT_STRINGS_DB
// and vokSERVER_STRINGS_DB in the root table. Runs on the VM's thread.
void RegisterStringsScriptAPI();
