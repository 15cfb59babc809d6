// Comma-separated text import and export of one table of an open database.
//
// Files: a header line of quoted column names, then one line per row. Text
// and blob values are written as their bytes (zero bytes too) between double
// quotes with inner quotes doubled; integers as they are; reals with the
// fewest digits that read back as exactly the stored value; NULL as an empty
// field. Quoted fields may hold commas and line breaks, and reading undoes
// the doubling, so a table exported and imported again keeps every text and
// every digit (numbers come back as texts, which a typed column converts). Table and column names go
// into SQL as quoted identifiers and values are bound as parameters, so no
// name or value can change what a statement does.
//
// Used on the thread that owns the database (see db/database.h).
#pragma once

#include <string>
#include <vector>

class Database;

// Replaces every row of table with the rows of file, in one transaction: true
// when the rows were replaced. On any failure, a quote still open at the end
// of the file among them, the table keeps its old rows. Every value is bound
// as text (an empty unquoted field as NULL), which a column with a type
// converts by its affinity.
bool ImportCSV(Database& database, const std::string& table, const std::string& file);
// Writes table to file: true when the file could be written.
bool ExportCSV(Database& database, const std::string& table, const std::string& file);

// Appends table's column names in table order.
void GetTableColumns(int database, const std::string& table, std::vector<std::string>& names);
// Appends the SQLite type name of each named column's value in table's first
// row ("" for an empty table); returns the number of names.
int GetColumnTypes(int database, const std::string& table, const std::vector<std::string>& names,
                   std::vector<std::string>& types);
void GetColumnsAndTypes(int database, const std::string& table, std::vector<std::string>& names,
                        std::vector<std::string>& types);

// One record of CSV text from position on (moved past the record and its line
// end): its fields; an empty unquoted field is NULL, a quoted one never is.
// A quoted field may run over line ends; one that the text ends inside is
// open (and last).
struct CsvField {
  bool isNull = true;
  bool quoted = false;
  bool open = false;
  std::string text;
};
std::vector<CsvField> ReadCsvRecord(const std::string& text, std::size_t& position);

// A value as a CSV field: quoted with inner quotes doubled.
std::string QuoteCsvField(const std::string& value);
// A name as an SQL identifier: between double quotes, inner quotes doubled.
std::string QuoteSqlIdentifier(const std::string& name);

// Adds vokImportCSV(database, table, file) and vokExportCSV(database, table,
// file) -> bool to the current VM's root table; they act on the open
// synchronous database with that id.
void RegisterCSVScriptAPI();
