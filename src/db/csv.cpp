#include "db/csv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "core/text_util.h"
#include "db/database.h"
#include "script/binding/binding.h"

namespace {

// Runs one statement on the database an operation works on; null when there
// is no such database.
using QueryFunction = std::function<DBresultPtr(const std::string&, const DBParams&)>;

QueryFunction OnDatabase(Database& database) {
  return [&database](const std::string& sql, const DBParams& params) { return database.Query(sql, params); };
}

QueryFunction OnDatabaseId(int id) {
  return [id](const std::string& sql, const DBParams& params) { return QueryDatabase(id, sql, params); };
}

bool Succeeded(const DBresultPtr& result) { return result != nullptr && !result->HasError(); }

// Twenty-one significant digits: more than any double needs, so the value
// read back from them is the one stored.
const char* const EXACT_REAL_FORMAT = "%!.20e";

void ColumnsOf(const QueryFunction& query, const std::string& table, std::vector<std::string>& names) {
  const DBresultPtr result = query("PRAGMA table_info(" + QuoteSqlIdentifier(table) + ")", DBParams());
  if (!Succeeded(result)) return;
  for (int row = 0; row < result->GetRowCount(); ++row) {
    const char* name = result->GetString(row, 1);
    names.emplace_back(name != nullptr ? name : "");
  }
}

std::string JoinIdentifiers(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i > 0 ? "," : "") + QuoteSqlIdentifier(names[i]);
  return joined;
}

bool AtLineEnd(const std::string& text, std::size_t position) {
  return position >= text.size() || text[position] == '\n' ||
         (text[position] == '\r' && position + 1 < text.size() && text[position + 1] == '\n');
}

void SkipLineEnd(const std::string& text, std::size_t& position) {
  if (position < text.size() && text[position] == '\r') ++position;
  if (position < text.size() && text[position] == '\n') ++position;
}

// A quoted field from its opening quote: its text with doubled quotes made
// single, then whatever stands between the closing quote and the next comma.
// Line ends inside the quotes belong to the field; a text that ends before
// the closing quote leaves the field open.
CsvField ReadQuotedField(const std::string& text, std::size_t& position) {
  CsvField field;
  field.isNull = false;
  field.quoted = true;
  field.open = true;
  ++position;
  while (position < text.size()) {
    const char c = text[position++];
    if (c != '"') {
      field.text.push_back(c);
    } else if (position < text.size() && text[position] == '"') {
      field.text.push_back('"');
      ++position;
    } else {
      field.open = false;
      break;
    }
  }
  while (position < text.size() && text[position] != ',' && !AtLineEnd(text, position)) {
    field.text.push_back(text[position++]);
  }
  return field;
}

// A real as the file holds it: the fewest digits (15 to 17) that read back as
// exactly this value, in SQLite's own style (a ".0" on a value without a
// fraction, "Inf" for an infinity).
std::string RealText(double value) {
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string written = text;
  if (written.find_first_of(".en") == std::string::npos) {
    written += ".0";
  } else if (written.find('.') == std::string::npos && written.find('e') != std::string::npos) {
    written.insert(written.find('e'), ".0");
  }
  return written;
}

// The bytes of SQLite's hex() text.
std::string FromHex(const char* hex) {
  std::string bytes;
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (const char* at = hex; at[0] != '\0' && at[1] != '\0'; at += 2) {
    bytes.push_back(static_cast<char>(digit(at[0]) << 4 | digit(at[1])));
  }
  return bytes;
}

// A value of the select that Export runs as the file holds it.
std::string FieldText(const std::string& kind, const char* value) {
  if (kind == "text" || kind == "blob") return QuoteCsvField(FromHex(value));
  if (kind == "real") return RealText(std::strtod(value, nullptr));
  return value;
}

bool ReadFileText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool InsertRows(const QueryFunction& query, const std::string& table, const std::string& text,
                std::size_t position) {
  std::vector<CsvField> header = ReadCsvRecord(text, position);
  if (!header.empty() && header.back().open) return false;
  std::vector<std::string> names;
  for (const CsvField& field : header) names.push_back(field.text);
  if (names.empty() || names.front().empty()) return false;

  std::string placeholders;
  for (std::size_t i = 0; i < names.size(); ++i) placeholders += i > 0 ? ",?" : "?";
  const std::string insert =
      "INSERT INTO " + QuoteSqlIdentifier(table) + " (" + JoinIdentifiers(names) + ") VALUES (" + placeholders + ")";
  while (position < text.size()) {
    if (AtLineEnd(text, position)) {  // empty lines carry no row
      SkipLineEnd(text, position);
      continue;
    }
    const std::vector<CsvField> fields = ReadCsvRecord(text, position);
    // A quote still open at the end of the file: the rest of the file is no
    // value of this row, so nothing of it is imported.
    if (!fields.empty() && fields.back().open) return false;
    DBParams values(names.size());
    // Every value is bound as text; a column with a type converts it as
    // SQLite converts any text stored there.
    for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
      if (!fields[i].isNull) values[i] = DBValue(fields[i].text);
    }
    if (!Succeeded(query(insert, values))) return false;
  }
  return true;
}

bool Import(const QueryFunction& query, const std::string& table, const std::string& file) {
  std::string text;
  if (!ReadFileText(file, text)) return false;
  if (!Succeeded(query("BEGIN", DBParams()))) return false;
  // The old rows go in the same transaction as the new ones, so a file that
  // fails half-way leaves the table as it was.
  if (Succeeded(query("DELETE FROM " + QuoteSqlIdentifier(table), DBParams())) && InsertRows(query, table, text, 0) &&
      Succeeded(query("COMMIT", DBParams()))) {
    return true;
  }
  query("ROLLBACK", DBParams());
  return false;
}

bool Export(const QueryFunction& query, const std::string& table, const std::string& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<std::string> names;
  ColumnsOf(query, table, names);
  for (std::size_t i = 0; i < names.size(); ++i) out << (i > 0 ? "," : "") << QuoteCsvField(names[i]);
  out << '\n';
  if (!names.empty()) {
    // Each value's own type decides its quoting, so a text in a column whose
    // first value is a number or NULL is quoted all the same. Texts and blobs
    // come as hex, so a zero byte inside cannot cut them, and reals with more
    // digits than a double holds, so the file can hold them exactly.
    std::string columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string column = QuoteSqlIdentifier(names[i]);
      columns += (i > 0 ? "," : "") + ("typeof(" + column + "),CASE typeof(" + column + ") WHEN 'real' THEN printf('" +
                                       EXACT_REAL_FORMAT + "'," + column + ") WHEN 'text' THEN hex(" + column +
                                       ") WHEN 'blob' THEN hex(" + column + ") ELSE " + column + " END");
    }
    const DBresultPtr rows = query("SELECT " + columns + " FROM " + QuoteSqlIdentifier(table), DBParams());
    for (int row = 0; Succeeded(rows) && row < rows->GetRowCount(); ++row) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const int column = static_cast<int>(i) * 2;
        const char* type = rows->GetString(row, column);
        const char* value = rows->GetString(row, column + 1);
        if (i > 0) out << ',';
        if (value == nullptr) continue;
        out << FieldText(type != nullptr ? type : "", value);
      }
      out << '\n';
    }
  }
  out.close();
  return !out.fail();
}

bool ImportForScript(int database, std::string table, std::string file) {
  return Import(OnDatabaseId(database), table, file);
}

bool ExportForScript(int database, std::string table, std::string file) {
  return Export(OnDatabaseId(database), table, file);
}

}  // namespace

std::vector<CsvField> ReadCsvRecord(const std::string& text, std::size_t& position) {
  std::vector<CsvField> fields;
  for (;;) {
    if (position < text.size() && text[position] == '"') {
      fields.push_back(ReadQuotedField(text, position));
    } else {
      CsvField field;
      while (position < text.size() && text[position] != ',' && !AtLineEnd(text, position)) {
        field.text.push_back(text[position++]);
      }
      field.isNull = field.text.empty();
      fields.push_back(std::move(field));
    }
    if (position < text.size() && text[position] == ',') {
      ++position;
      continue;
    }
    SkipLineEnd(text, position);
    return fields;
  }
}

std::string QuoteCsvField(const std::string& value) {
  std::string quoted = value;
  ReplaceAll(quoted, "\"", "\"\"");
  return "\"" + quoted + "\"";
}

std::string QuoteSqlIdentifier(const std::string& name) { return QuoteCsvField(name); }

bool ImportCSV(Database& database, const std::string& table, const std::string& file) {
  return Import(OnDatabase(database), table, file);
}

bool ExportCSV(Database& database, const std::string& table, const std::string& file) {
  return Export(OnDatabase(database), table, file);
}

void GetTableColumns(int database, const std::string& table, std::vector<std::string>& names) {
  ColumnsOf(OnDatabaseId(database), table, names);
}

int GetColumnTypes(int database, const std::string& table, const std::vector<std::string>& names,
                   std::vector<std::string>& types) {
  if (names.empty()) return 0;
  std::string columns;
  for (std::size_t i = 0; i < names.size(); ++i) columns += (i > 0 ? "," : "") + ("typeof(" + QuoteSqlIdentifier(names[i]) + ")");
  const DBresultPtr result =
      QueryDatabase(database, "SELECT " + columns + " FROM " + QuoteSqlIdentifier(table) + " LIMIT 1");
  if (Succeeded(result)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const char* type = result->GetString(0, static_cast<int>(i));
      types.emplace_back(type != nullptr ? type : "");
    }
  }
  return static_cast<int>(names.size());
}

void GetColumnsAndTypes(int database, const std::string& table, std::vector<std::string>& names,
                        std::vector<std::string>& types) {
  GetTableColumns(database, table, names);
  GetColumnTypes(database, table, names, types);
}

void RegisterCSVScriptAPI() {
  RegisterGlobalNative(&ImportForScript, "vokImportCSV");
  RegisterGlobalNative(&ExportForScript, "vokExportCSV");
}
