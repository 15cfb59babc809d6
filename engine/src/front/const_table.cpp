/*
 * Implements ConstValue equality and MapConstTable, which keeps scalars and enums in two separate
 * maps. Define removes any enum of the same name and DefineEnum removes any scalar, so a name
 * lives in only one map and Lookup never has to choose between them.
 */
#include "const_table.h"

#include <cstring>

namespace vok::engine::front {

bool operator==(const ConstValue& a, const ConstValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ConstValue::Kind::Bool: return a.boolean == b.boolean;
    case ConstValue::Kind::Integer: return a.integer == b.integer;
    // Raw bits, as the language compares floats.
    case ConstValue::Kind::Float: return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    case ConstValue::Kind::String: return a.text == b.text;
    // Null, Table and Other carry no payload, so two values of the same such kind are equal.
    default: return true;
  }
}

bool MapConstTable::Lookup(std::string_view name, ConstValue& out) const {
  if (auto it = scalars_.find(name); it != scalars_.end()) {
    out = it->second;
    return true;
  }
  if (tables_.find(name) != tables_.end()) {
    out = ConstValue::Table();
    return true;
  }
  return false;
}

bool MapConstTable::LookupMember(std::string_view table, std::string_view member, ConstValue& out) const {
  auto t = tables_.find(table);
  if (t == tables_.end()) return false;
  auto m = t->second.find(member);
  if (m == t->second.end()) return false;
  out = m->second;
  return true;
}

void MapConstTable::Define(std::string_view name, const ConstValue& value) {
  if (auto t = tables_.find(name); t != tables_.end()) tables_.erase(t);
  scalars_.insert_or_assign(std::string(name), value);
}

void MapConstTable::DefineEnum(std::string_view name, const std::vector<EnumMember>& members) {
  if (auto s = scalars_.find(name); s != scalars_.end()) scalars_.erase(s);
  auto& table = tables_[std::string(name)];
  // Clearing drops members left over from an earlier enum of the same name; insert_or_assign keeps
  // the later value when a member name repeats.
  table.clear();
  for (const EnumMember& m : members) table.insert_or_assign(m.name, m.value);
}

}  // namespace vok::engine::front
