// A small world that can be restarted: a copy of the fixture game opened as
// the server opens it (its databases, the key counters read from player.db,
// the server VM started with the pawn and item classes registered), whose
// init.nut defines the test classes below, recorded from types.db. Players are stand-ins:
// a test seats a pawn as the player of a socket with a player key; packets
// to "every player" and to a map go to the seated sockets.
//
// Restart() frees every object, writes what is queued, shuts the VM down and
// closes the databases, then starts all of it again on the same files.
//
// Script classes: items Sword (persistent, private), Coin (persistent,
// global), Lamp (persistent, regional) and Rock (no scope); properties
// Damage (integer), Blessed (bool), Title (string), Weight (float), all
// persistent, and Mood (integer, not persistent); pawns Hero (a creature)
// and Chest (a widget).
#pragma once

#include "support/outgoing_packets.h"
#include "support/test_support.h"

#include "core/settings.h"
#include "script/binding/squirrel_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class NativeObject;
class ServerInventory;
class ServerPawn;

namespace invtest {

// Subtypes in types.db: item classes and property ids.
enum ItemClass : int { SWORD = 1, COIN = 2, LAMP = 3, ROCK = 4 };
enum PropertyId : int { DAMAGE = 1, BLESSED = 2, TITLE = 3, WEIGHT = 4, MOOD = 5 };

using Rows = std::vector<std::string>;

class InventoryWorldTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Restart();

  // A registered pawn of the root class name; with a socket, seated as the
  // player of that socket whose player.db key is playerKey, on map mapId.
  ServerPawn* MakePawn(const char* className, int socket = 0, const std::string& playerKey = "",
                       int mapId = -1);
  // A registered item of the root class name.
  ServerInventory* MakeItem(const char* className);

  // Runs script source in the root table; false when it raised.
  bool Run(const std::string& source);
  // The value of a script expression (null when it raised).
  SquirrelObject Eval(const std::string& expression);
  // Sets the root variable name to the object's script instance.
  void Expose(const char* name, const NativeObject& object);

  // Runs everything queued for the writer now.
  void Flush();
  // Fixed SQL on player.db through a connection of its own.
  void Sql(const std::string& sql);
  // One column of every row, NULL as "<null>".
  Rows Column(const std::string& sql);
  // "key:player_key:inventory_id" of every inventory row and
  // "key:inventory_key:property_id:value_type:value" of every property row,
  // in key order.
  Rows ItemRows();
  Rows PropertyRows();

  std::string Log() const;
  int CountInLog(const std::string& text) const;

 private:
  void StartWorld();
  void StopWorld();

  testsupport::ScratchFolder game_;
  configStruct settings_;
};

}  // namespace invtest
