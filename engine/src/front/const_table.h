// Compile-time constants: the values `const` and `enum` declarations put in
// the VM's const table, and the interface through which the front end reads
// and writes that table.
//
// The front end never sees VM objects. The VM side implements ConstTable over
// its real const table (an ordinary table that scripts may also change at run
// time); MapConstTable is a self-contained implementation for tools, tests and
// fuzzing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vok::engine::front {

// One const-table value as the compiler sees it. Declarations only ever
// produce Integer, Float, String (and Table for an enum); Null and Bool exist
// because scripts can store such values in the const table at run time, and
// the compiler inlines them like any other scalar. Everything else a script
// might store there (arrays, functions, ...) is reported as Other: such a
// name is not treated as a constant.
struct ConstValue {
  enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Table, Other };

  Kind kind = Kind::Null;
  bool boolean = false;        // Kind::Bool
  std::int32_t integer = 0;    // Kind::Integer
  float real = 0.0f;           // Kind::Float
  std::string text;            // Kind::String (may contain zero bytes)

  static ConstValue Null() { return {}; }
  static ConstValue Bool(bool b) { ConstValue v; v.kind = Kind::Bool; v.boolean = b; return v; }
  static ConstValue Integer(std::int32_t i) { ConstValue v; v.kind = Kind::Integer; v.integer = i; return v; }
  static ConstValue Float(float f) { ConstValue v; v.kind = Kind::Float; v.real = f; return v; }
  static ConstValue String(std::string s) { ConstValue v; v.kind = Kind::String; v.text = std::move(s); return v; }
  static ConstValue Table() { ConstValue v; v.kind = Kind::Table; return v; }
  static ConstValue Other() { ConstValue v; v.kind = Kind::Other; return v; }

  // True for the kinds the compiler can inline as a literal.
  bool IsScalar() const { return kind != Kind::Table && kind != Kind::Other; }
};

bool operator==(const ConstValue& a, const ConstValue& b);
inline bool operator!=(const ConstValue& a, const ConstValue& b) { return !(a == b); }

struct EnumMember {
  std::string name;
  ConstValue value;  // always Integer, Float or String
};

// The compiler's window on the VM's const table. Lookups are raw (no
// delegates, no metamethods). One compilation uses the table from one thread;
// implementations need no locking of their own beyond what the VM requires.
// None of the calls may throw.
class ConstTable {
 public:
  virtual ~ConstTable() = default;

  // Finds a top-level entry. Returns false when `name` is absent. An enum (a
  // nested table) is reported as Kind::Table; read its members with
  // LookupMember.
  virtual bool Lookup(std::string_view name, ConstValue& out) const = 0;

  // Finds `member` inside the table stored under `table`. Returns false when
  // either is missing or `table` is not a table.
  virtual bool LookupMember(std::string_view table, std::string_view member, ConstValue& out) const = 0;

  // Stores a scalar under `name`, replacing any previous entry.
  virtual void Define(std::string_view name, const ConstValue& value) = 0;

  // Stores a new table with `members` under `name`, replacing any previous
  // entry. `members` is in declaration order.
  virtual void DefineEnum(std::string_view name, const std::vector<EnumMember>& members) = 0;
};

// A const table held in plain maps: for tools, tests and fuzzing.
class MapConstTable final : public ConstTable {
 public:
  bool Lookup(std::string_view name, ConstValue& out) const override;
  bool LookupMember(std::string_view table, std::string_view member, ConstValue& out) const override;
  void Define(std::string_view name, const ConstValue& value) override;
  void DefineEnum(std::string_view name, const std::vector<EnumMember>& members) override;

 private:
  std::map<std::string, ConstValue, std::less<>> scalars_;
  std::map<std::string, std::map<std::string, ConstValue, std::less<>>, std::less<>> tables_;
};

}  // namespace vok::engine::front
