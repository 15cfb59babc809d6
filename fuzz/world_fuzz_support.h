// A VM with the world classes for the map file fuzz targets: tile ids 1 and 2
// and creature classes 1 (reads an integer and a string) and 2 (reads
// nothing) are known; everything else is unknown, as in a damaged file.
#pragma once

#include "object/geometry.h"
#include "object/native_object.h"
#include "script/binding/binding.h"
#include "stream/resource.h"
#include "world/map/map.h"
#include "world/map/tile.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn.h"

#include <cstddef>
#include <cstdint>

struct FuzzPawn : Pawn {
  int GetPawnType() const override { return PAWN_TYPE_CREATURE; }
};

VOK_BIND_CLASS_TYPE(FuzzPawn, "fuzzPawn");

namespace fuzz_world {

inline SquirrelObject& Classes() {
  static SquirrelObject classes;
  return classes;
}

inline SquirrelObject Tile(int id) { return id == 1 || id == 2 ? Classes().GetValue(id - 1) : SquirrelObject(); }
inline SquirrelObject PawnClass(int type, int id) {
  return type == 0 && (id == 1 || id == 2) ? Classes().GetValue(id + 1) : SquirrelObject();
}
inline Pawn* CreatePawn(const SquirrelObject& pawnClass) {
  Pawn* pawn = GetInstance<Pawn>(CreateScriptObject(pawnClass));
  if (pawn) RegisterObject(pawn, NewServerUniversalID());
  return pawn;
}

inline bool Start() {
  if (!ScriptVM::Init()) return false;
  RegisterGeometryScriptClasses();
  NativeObject::RegisterScriptClass();
  Resource::RegisterScriptClasses();
  RegisterPawnScriptAPI();
  Map::RegisterScriptAPI();
  ::Tile::RegisterScriptClass();
  ClassDef<FuzzPawn> def("fuzzPawn", "Pawn_Base");
  Classes() = ScriptVM::RunScript(ScriptVM::CompileBuffer(
      "class A extends vokTile { static __sid = 1; } class B extends vokTile { static __sid = 2; }"
      "class P extends fuzzPawn { hp = 0; name = \"\"; function onSerialize(s) { hp = s.serialize(hp);"
      "  name = s.serialize(name); } }"
      "class Q extends fuzzPawn { function onSerialize(s) {} }"
      "return [A, B, P, Q];",
      "fuzz.nut"));
  WorldDirectory directory = GetWorldDirectory();
  directory.tileClass = &Tile;
  directory.pawnClass = &PawnClass;
  directory.createPawn = &CreatePawn;
  SetWorldDirectory(directory);
  return true;
}

}  // namespace fuzz_world
