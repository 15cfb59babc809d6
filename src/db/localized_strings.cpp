#include "db/localized_strings.h"

#include "db/database.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/stack_args.h"
#include "script/binding/var_binding.h"

namespace {

int defaultStringsDatabase = DB_STRINGS;
constexpr bool FALL_BACK_TO_LANGUAGE_1 = true;

// The id of the row a name asks for: the row whose name equals it (ASCII
// letters in any case, as LIKE compares them), and only when there is none
// the first row that the name matches as a LIKE pattern ("%" and "_" its
// wildcards). So "item_sword" keeps finding its own row and "We%" finds
// "Welcome ...". The lowest id wins among several. "?1" is the name.
std::string RowByName(const std::string& table, const std::string& id) {
  const std::string first = " FROM " + table + " WHERE name ";
  const std::string lowest = " ORDER BY " + id + " LIMIT 1)";
  return "COALESCE((SELECT " + id + first + "= ?1 COLLATE NOCASE" + lowest + ", (SELECT " + id + first +
         "LIKE ?1" + lowest + ")";
}

// The texts of that string row in the languages asked for (?3 is the
// fallback language, or the language again when there is none), the highest
// first.
const std::string& TranslationSql() {
  static const std::string sql = "SELECT Translation FROM Localization WHERE string_id = " +
                                 RowByName("string", "string_id") + " AND lang_id IN (?2, ?3) ORDER BY lang_id DESC";
  return sql;
}

bool HasFirstCell(const DBresultPtr& result) {
  return result && !result->HasError() && result->GetRowCount() > 0 && result->GetColumnCount() > 0 &&
         result->GetString(0, 0) != nullptr;
}

// The integer of cell (0, 0) of fixed SQL with values on database 4; 0 when
// the query fails.
int CountOnStringsDatabase(const std::string& sql, const DBParams& params) {
  const DBresultPtr result = QueryDatabase(DB_STRINGS, sql, params);
  if (!result || result->HasError()) return 0;
  return result->GetInt(0, 0);
}

// Script forms. Texts handed to the script live here until the next call.

// (name [, language [, database]]): "" for any other shape of arguments.
const char* ScriptGetString(HSQUIRRELVM v) {
  static std::string text;
  const StackArgs args(v);
  const SQInteger count = args.Count() - 1;  // the receiver is not counted
  text.clear();
  if (count < 1 || count > 3 || args.TypeAt(2) != OT_STRING) return text.c_str();
  for (SQInteger i = 3; i <= count + 1; ++i) {
    if (args.TypeAt(i) != OT_INTEGER) return text.c_str();
  }
  const int language = count >= 2 ? static_cast<int>(args.IntAt(3)) : 0;
  const int database = count >= 3 ? static_cast<int>(args.IntAt(4)) : 0;
  text = GetLocalizedString(args.StringAt(2), language, database);
  return text.c_str();
}

int ScriptGetDefaultLanguage() { return DEFAULT_LANGUAGE; }

int ScriptGetNumSupportedLanguages() { return CountOnStringsDatabase("SELECT COUNT(*) FROM language", {}); }

bool ScriptIsLanguageSupported(int language) {
  return CountOnStringsDatabase("SELECT COUNT(*) FROM language WHERE lang_id = ?", {language}) > 0;
}

}  // namespace

int GetDefaultStringsDatabase() { return defaultStringsDatabase; }

void SetDefaultStringsDatabase(int id) { defaultStringsDatabase = id; }

std::string GetLocalizedString(const std::string& name, int language, int database) {
  if (language == 0) language = DEFAULT_LANGUAGE;
  if (database == 0) database = defaultStringsDatabase;
  const int fallback = language != 1 && FALL_BACK_TO_LANGUAGE_1 ? 1 : language;
  const DBresultPtr result = QueryDatabase(database, TranslationSql(), {name, language, fallback});
  if (HasFirstCell(result)) return result->GetString(0, 0);
  if (database != DB_STRINGS) return GetLocalizedString(name, language, DB_STRINGS);
  return std::string();
}

int GetLanguageId(const std::string& name) {
  const DBresultPtr result = QueryDatabase(DB_STRINGS, "SELECT " + RowByName("language", "lang_id"), {name});
  return HasFirstCell(result) ? result->GetInt(0, 0) : 0;
}

std::string GetLanguageName(int language) {
  const DBresultPtr result = QueryDatabase(DB_STRINGS, "SELECT name FROM language WHERE lang_id = ? LIMIT 1", {language});
  return HasFirstCell(result) ? result->GetString(0, 0) : std::string();
}

void RegisterStringsScriptAPI() {
  RegisterGlobalNative(&ScriptGetString, "vokGetString");
  RegisterGlobalNative(&ScriptGetDefaultLanguage, "vokGetDefaultLanguage");
  RegisterGlobalNative(&ScriptGetNumSupportedLanguages, "vokGetNumSupportedLanguages");
  RegisterGlobalNative(&ScriptIsLanguageSupported, "vokIsLanguageSupported");
  BindConstant(static_cast<int>(DB_STRINGS), "vokSTRINGS_DB");
  BindConstant(static_cast<int>(DB_CLIENT_STRINGS), "vokCLIENT_STRINGS_DB");
  BindConstant(static_cast<int>(DB_SERVER_STRINGS), "vokSERVER_STRINGS_DB");
}
