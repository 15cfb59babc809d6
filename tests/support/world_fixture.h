// A script VM with the object model and the world classes registered: Pawn_Base
// and the server pawn classes (Pawn with the path members, vokCreature,
// vokPortal, vokWidget), a concrete pawn class "testPawn" (a plain creature
// that sends nothing, with the path members),
// Map_Base with a concrete "testMap", vokTile, and a world directory that
// knows the tile, pawn and map classes a test records, the players a test
// seats and the maps a test makes. Scripts record classes with
// testRecordTile(id, class), testRecordPawn(type, id, class), make registered
// pawns with testCreatePawn(class); natives
// testGrid(map, rows, columns, wraps) and testTile(map, x, y, class) shape a
// map without a tile file.
#pragma once

#include "support/object_fixture.h"

#include "world/map/map.h"
#include "world/pawn/pawn.h"

#include <string>

struct TestPawn : Pawn {
  int GetPawnType() const override { return PAWN_TYPE_CREATURE; }
};

struct TestMap : Map {};

VOK_BIND_CLASS_TYPE(TestPawn, "testPawn");
VOK_BIND_CLASS_TYPE(TestMap, "testMap");

class WorldTest : public ObjectModelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A registered map of the root class name (a testMap subclass) with a
  // rows x columns grid whose cells all hold the root class tileName.
  TestMap* MakeMap(const char* className, int rows, int columns, bool wraps, const char* tileName);
  // A registered pawn of the root class name placed on map at (x, y).
  Pawn* Place(TestMap* map, const char* className, int x, int y);
  // The pawn seated as the player of socket.
  void SeatPlayer(int socket, Pawn* pawn);
  // Sets the root variable name to the object's script instance.
  void Expose(const char* name, NativeObject* object);
};
