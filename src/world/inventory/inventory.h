// Inventory items: native objects held by pawns. A pawn keeps the universal
// ids of its items (world/pawn) and each item keeps its holder's id. Items
// are script objects of subclasses of vokInventory; what they do lives in
// their properties and in the scope statics of their class (`global`,
// `regional`, `private`, `persistent`).
//
// ServerInventory is the server's item: a change of one of its properties
// reaches the clients through its holder by the item class's scopes, and a
// `persistent` item held by a player's pawn is stored in player.db (tables
// inventory and inventory_properties) through the asynchronous writer, with
// every value bound as a parameter.
//
// Unique ids of items come from the object model's never-reused counter.
// Game thread only; nothing locks.
#pragma once

#include "object/native_object.h"

#include <cstdint>
#include <set>
#include <string>

class Pawn;

class Inventory : public NativeObject {
 public:
  Inventory() : NativeObject(OBJECT_KIND_INVENTORY_ITEM) {}

  // The universal id of the pawn that holds the item; 0 for none.
  std::uint64_t GetOwnerUID() const { return ownerUID_; }
  void SetOwnerUID(std::uint64_t owner) { ownerUID_ = owner; }

  // Does nothing, as there is nothing to prepare; 0.
  static int Init();
  // Inventory_Base (base NativeObject_Base, native constructor).
  static void RegisterScriptClass();

 private:
  std::uint64_t ownerUID_ = 0;
};

class ServerInventory : public Inventory {
 public:
  ServerInventory() = default;
  // A copy is a new item: two live items never share one stored row, so the
  // copy starts unstored (no key, no property rows).
  ServerInventory(const ServerInventory& other);
  ServerInventory& operator=(const ServerInventory& other);

  // Routes the change to the clients by the item class's scopes through the
  // holder; stores a `persistent` one while a player holds the item.
  void OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) override;
  // The item leaves the world. Its rows go with it unless a player's pawn
  // holds it (a player's items are freed with its pawn at logout and come
  // back at its next login); rows no player holds would load for nobody.
  int Release() override;

  // Stores the item for the player of playerKey: a stored item's row moves
  // to that player and its property rows are brought up to date; an unstored
  // one gets its rows (all its properties, ascending id). An item for which
  // player.db has no free key stays unstored (logged).
  void Save(const std::string& playerKey);
  // 0 its rows are queued for deletion (the item is unstored again); 1 when
  // it was never stored (logged at level 2).
  int DeleteFromDB();
  // The item's row stops naming its player (the item left the player but
  // lives on), so it neither loads at the player's next login nor exists
  // twice; a later Save moves the row on. Nothing for an unstored item.
  void ReleaseFromPlayer();
  // Sets the stored properties on the item (each change routed as usual). A
  // failed read sets nothing. 0.
  int LoadProperties();

  // The `key` of the item's inventory row; "" while unstored.
  const std::string& GetKey() const { return key_; }
  // Marks the item as stored under key (its row exists already).
  void SetKey(const std::string& key) { key_ = key; }
  bool IsLoading() const { return loading_; }
  void SetLoading(bool loading) { loading_ = loading; }
  // vokGetStorageID: the key as a script integer (0 while unstored; keys
  // beyond the script integer's range saturate).
  int GetStorageID() const;

  // vokInventory (base Inventory_Base, native constructor, vokGetStorageID),
  // after Inventory_Base.
  static void RegisterScriptClass();

 private:
  // Writes one property's current value: its row is updated, or made when
  // the property has none yet.
  void StoreProperty(int id, const SquirrelObject& value);
  void Forget();
  bool HeldByPlayer() const;

  bool loading_ = false;
  std::string key_;
  // The property ids that have an inventory_properties row.
  std::set<int> storedProperties_;
};

VOK_BIND_CLASS_TYPE(Inventory, "Inventory_Base");
VOK_BIND_CLASS_TYPE(ServerInventory, "vokInventory");

// A registered item of an item class (instantiated here) or over a given
// instance of one; none when the instance holds no ServerInventory or the
// item cannot be registered. An item that is registered already is given
// back as it is.
ServerInventory* CreateServerInventory(const SquirrelObject& classOrInstance);
// Registers an item under a new universal id with instance as its script
// instance (an item a script constructed is not registered yet); an item
// that is registered already stays as it is. 0 registered, 1 refused.
int RegisterItem(Inventory& item, const SquirrelObject& instance);
// CreateServerInventory of the vokInventory subclass with that subtype; none
// when the current VM has no such class.
ServerInventory* CreateInventoryByClassID(int classId);
// The vokInventory subclass with that subtype in the current VM, or a null
// object.
SquirrelObject GetInventoryClass(int classId);

// Gives the pawn the stored items of the player of playerKey with their
// properties. Each item is marked loading while it is filled, so nothing of
// it is written back; rows whose class is unknown are skipped. 0 when the
// items could be read, 1 when the read failed (or there is no pawn).
int LoadPlayerInventory(Pawn* pawn, const std::string& playerKey);
