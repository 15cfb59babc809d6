// The inventory's answers to what pawns ask about the items they hold (the
// item entries of PawnWorld, world/pawn/pawn_world.h). Pawns sit below the
// items and never include them; the server installs these when it wires the
// world, e.g. with AddItemAnswers. Game thread only.
#pragma once

#include "script/binding/squirrel_object.h"
#include "world/pawn/pawn_world.h"

#include <cstdint>
#include <string>

class NativeObject;

// The item learns which pawn holds it (0 for none); nothing for what is no
// item.
void SetItemOwner(NativeObject* item, std::uint64_t ownerId);
// The universal id of the pawn that holds the item; 0 for none and for what
// is no item.
std::uint64_t ItemOwner(const NativeObject* item);
// addItem's argument as an item: an integer (the subtype of a vokInventory
// class) or a class makes a new registered item; an item instance gives its
// item, registered first when a script constructed it. None otherwise.
NativeObject* ItemForScript(const SquirrelObject& value);
// The registered item of that id; none when the id names no item.
NativeObject* FindItem(std::uint64_t id);
// The item an instance of an item class holds, or none.
NativeObject* ItemOfInstance(const SquirrelObject& instance);
// A persistent item reached a registered player's pawn: ServerInventory::Save.
void StoreItem(NativeObject* item, const std::string& playerKey);
// A persistent item was deleted from a player's pawn: its rows go.
void DeleteStoredItem(NativeObject* item);
// A persistent item left its player's pawn, or went to a pawn of no player,
// but lives on: its row stops naming a player.
void ReleaseStoredItem(NativeObject* item);

// Fills the eight item entries of world with the functions above.
void AddItemAnswers(PawnWorld& world);
