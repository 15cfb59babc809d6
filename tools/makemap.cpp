// vok_makemap OUT.map SOURCE.txt TYPES.db: builds a map's tile file from a
// readable text grid. Tile and map classes are named as the game's scripts
// name them; their ids come from the game's types.db, so the ids are written
// down in one place only.
//
// The source, line by line (blank lines and lines starting "//" before the
// grid are skipped):
//   tile C ClassName       a legend entry: character C stands for that vokTile class
//   border C               the border tile, a legend character
//   exit none              no exit; or: exit MapClassName X Y
//   grid                   every following line is one row, row 0 first
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// This value is written in the exit-map field when the source gives "exit none" or has no exit
// line. exitX and exitY are then still written, as 0 unless an earlier exit line set them.
constexpr std::uint16_t NO_EXIT_MAP = 0xFFFF;
// Row count and row length are each written as 16 bits, so neither may exceed 65535.
constexpr std::size_t MAX_EXTENT = 0xFFFF;

// ReadSource fills this struct. border stays 0 when no border line is given, and that fails the
// legend check after reading.
struct MapSource {
  std::map<char, std::string> legend;  // character -> tile class name
  char border = 0;
  std::string exitMap;  // empty: no exit
  long exitX = 0;
  long exitY = 0;
  std::vector<std::string> rows;
};

// Fail throws this type, and only main catches it. main prints the message and deletes the output
// file.
struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw Failure{message}; }

// Builds the "path:line: " prefix, for example "map.txt:3: ", that starts the header and grid
// error messages.
std::string Where(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }

// The first word chooses the kind of line, and any words after the expected ones are ignored. A
// repeated legend character fails, a repeated border line overwrites the earlier one, and "exit
// none" returns without touching an earlier exit.
void ReadHeaderLine(const std::string& text, const std::string& where, MapSource& source) {
  std::istringstream words(text);
  std::string keyword;
  words >> keyword;
  if (keyword == "tile") {
    std::string character;
    std::string name;
    if (!(words >> character >> name) || character.size() != 1) Fail(where + "expected: tile C ClassName");
    if (!source.legend.emplace(character[0], name).second) Fail(where + "'" + character + "' is already in the legend");
  } else if (keyword == "border") {
    std::string character;
    if (!(words >> character) || character.size() != 1) Fail(where + "expected: border C");
    source.border = character[0];
  } else if (keyword == "exit") {
    std::string name;
    words >> name;
    if (name == "none") return;
    // An empty name means the line was just "exit". X and Y must both parse as integers.
    if (name.empty() || !(words >> source.exitX >> source.exitY)) Fail(where + "expected: exit none, or exit MapClass X Y");
    source.exitMap = name;
  } else {
    Fail(where + "unknown line '" + text + "'");
  }
}

// Header lines are read until a line that is exactly "grid". After it, each non-empty line is a
// row, even one starting with "//", and every character in it must be a legend entry.
MapSource ReadSource(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  MapSource source;
  std::string text;
  int line = 0;
  bool inGrid = false;
  while (std::getline(in, text)) {
    ++line;
    // Stripping a trailing CR lets files with CRLF endings still match "grid" and keeps the CR
    // from being read as a cell character.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (inGrid) {
      if (text.empty()) continue;
      for (char cell : text) {
        if (!source.legend.count(cell)) Fail(Where(path, line) + "'" + std::string(1, cell) + "' is not in the legend");
      }
      // Every row is compared with the first row, so all rows share one length.
      if (!source.rows.empty() && text.size() != source.rows.front().size()) Fail(Where(path, line) + "rows differ in length");
      source.rows.push_back(text);
    } else if (text == "grid") {
      inGrid = true;
    } else if (!text.empty() && text.compare(0, 2, "//") != 0) {
      ReadHeaderLine(text, Where(path, line), source);
    }
  }
  if (source.rows.empty()) Fail(path + ": the grid has no rows");
  if (source.rows.size() > MAX_EXTENT || source.rows.front().size() > MAX_EXTENT) Fail(path + ": the grid is too large");
  if (!source.legend.count(source.border)) Fail(path + ": the border tile is missing or not in the legend");
  return source;
}

// The subtype recorded for a script class under a native class in types.db.
class TypesDatabase {
 public:
  explicit TypesDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      Fail(path + ": " + sqlite3_errmsg(db_));
    }
  }
  ~TypesDatabase() { sqlite3_close(db_); }
  TypesDatabase(const TypesDatabase&) = delete;
  TypesDatabase& operator=(const TypesDatabase&) = delete;

  // Joins subclass to its native class through fkey and returns subclass.type. When no row is
  // found the result is -1, which fails, so a missing name or a negative stored type both stop the
  // build.
  int Subtype(const std::string& nativeClass, const std::string& scriptClass) {
    sqlite3_stmt* statement = nullptr;
    const char* sql =
        "SELECT subclass.type FROM subclass JOIN class ON subclass.fkey = class.pkey"
        " WHERE class.name = ?1 AND subclass.name = ?2";
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
    sqlite3_bind_text(statement, 1, nativeClass.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, scriptClass.c_str(), -1, SQLITE_TRANSIENT);
    const int found = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    if (found < 0) Fail("'" + scriptClass + "' is not a " + nativeClass + " class in the types database");
    return found;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A byte buffer in big-endian order. U8 keeps only the low 8 bits, and U16 writes the high byte
// first, so 0x1234 becomes 0x12 then 0x34.
class TileFile {
 public:
  void U8(unsigned value) { bytes_.push_back(static_cast<char>(value & 0xFF)); }
  void U16(unsigned long value) {
    U8(static_cast<unsigned>(value >> 8));
    U8(static_cast<unsigned>(value));
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The layout is: 16-bit 1, 16-bit 1, row count, row length, byte 1, one id byte per cell row by
// row, the border id, the exit map id, exit X and exit Y. A grid of 3 rows of 4 cells gives 9 + 12
// + 1 + 6 = 28 bytes.
std::string BuildTileFile(const MapSource& source, TypesDatabase& types) {
  std::map<char, unsigned> ids;
  for (const auto& entry : source.legend) {
    const int id = types.Subtype("vokTile", entry.second);
    // Each tile id must fit in one byte, and 0 is not allowed.
    if (id < 1 || id > 255) Fail("tile class '" + entry.second + "' has the id " + std::to_string(id) + ", not 1 to 255");
    ids[entry.first] = static_cast<unsigned>(id);
  }
  TileFile file;
  file.U16(1);
  file.U16(1);
  file.U16(source.rows.size());
  file.U16(source.rows.front().size());
  file.U8(1);
  for (const std::string& row : source.rows) {
    // ids[cell] never adds a new entry here, because ReadSource already checked every cell against
    // the legend.
    for (char cell : row) file.U8(ids[cell]);
  }
  file.U8(ids[source.border]);
  const bool hasExit = !source.exitMap.empty();
  file.U16(hasExit ? static_cast<unsigned long>(types.Subtype("vokMap", source.exitMap)) : NO_EXIT_MAP);
  file.U16(static_cast<unsigned long>(source.exitX));
  file.U16(static_cast<unsigned long>(source.exitY));
  return file.Bytes();
}

}  // namespace

// The exit code is 2 for bad usage, 1 for any Failure, and 0 on success. The source is read before
// types.db is opened. The catch removes OUT.map on any failure, even a failure that came before
// the output file was opened.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.map SOURCE.txt TYPES.db\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  try {
    const MapSource source = ReadSource(argv[2]);
    TypesDatabase types(argv[3]);
    const std::string bytes = BuildTileFile(source, types);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!(file << bytes) || !file.flush()) Fail("cannot write " + out);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}
