// Items in player.db: their rows in inventory and inventory_properties,
// written through the asynchronous writer's bound statements and read back
// at login.
#include "world/inventory/inventory.h"

#include "core/log.h"
#include "core/text_util.h"
#include "db/database.h"
#include "object/class_directory.h"
#include "world/pawn/pawn.h"
#include "world/player/player_database.h"
#include "world/player/stored_value.h"

#include <vector>

namespace {

// The player_key of a row whose item no player holds. Player keys are the
// row ids SQLite gives, which start at 1, and logins select by player_key,
// so such a row is never loaded for anyone.
const char* const NO_PLAYER_KEY = "0";

std::string PropertyIdText(int id) { return std::to_string(id); }

// The counters start above the highest stored key; one that could not be set
// gives 0, which would collide with every other row made so.
void LogNoKey(const ServerInventory& item, const std::string& what) {
  WriteProgramLog("Error: " + what + " of inventory item " + ScriptClassNameOf(item.GetScriptInstance()) +
                      " was not stored: player.db gave no free key",
                  LOG_ERROR, false);
}

}  // namespace

void ServerInventory::Save(const std::string& playerKey) {
  if (!key_.empty()) {
    QueueInventoryOwner(key_, playerKey);
    // Changes made while no player held the item were written nowhere.
    for (const auto& [id, value] : Properties()) StoreProperty(id, value);
    return;
  }
  const std::int64_t key = TakeNextKey(KEY_INVENTORY);
  if (key == 0) {
    LogNoKey(*this, "The row");
    return;
  }
  std::vector<StoredProperty> rows;
  std::set<int> ids;
  for (const auto& [id, value] : Properties()) {
    rows.push_back({PropertyIdText(id), EncodeStoredValue(value)});
    ids.insert(id);
  }
  const std::string itemKey = Int64ToText(key, 10);
  const std::string classId = std::to_string(SubtypeIdOf(GetScriptInstance()));
  if (!QueueInventoryInsert(itemKey, classId, playerKey, rows)) {
    LogNoKey(*this, "The row");
    return;
  }
  key_ = itemKey;
  storedProperties_ = std::move(ids);
}

void ServerInventory::StoreProperty(int id, const SquirrelObject& value) {
  const StoredProperty row{PropertyIdText(id), EncodeStoredValue(value)};
  if (storedProperties_.count(id) != 0) {
    QueueInventoryPropertyUpdate(key_, row.propertyId, row.value);
  } else if (QueueInventoryPropertyInsert(key_, row)) {
    storedProperties_.insert(id);
  } else {
    LogNoKey(*this, "Property " + row.propertyId);
  }
}

void ServerInventory::Forget() {
  key_.clear();
  storedProperties_.clear();
}

int ServerInventory::DeleteFromDB() {
  if (key_.empty()) {
    WriteProgramLog("Attempt to delete a non-existing inventory item from the database", LOG_ERROR, false);
    return 1;
  }
  QueueInventoryDeletion(key_);
  Forget();
  return 0;
}

bool ServerInventory::HeldByPlayer() const {
  const Pawn* holder = FindPawn(GetOwnerUID());
  return holder && holder->GetPlayerSocket() != 0;
}

int ServerInventory::Release() {
  if (!key_.empty() && !HeldByPlayer()) {
    QueueInventoryDeletion(key_);
    Forget();
  }
  return Inventory::Release();
}

void ServerInventory::ReleaseFromPlayer() {
  if (!key_.empty()) QueueInventoryOwner(key_, NO_PLAYER_KEY);
}

int ServerInventory::LoadProperties() {
  const DBresultPtr rows = SelectInventoryProperties(key_);
  if (!rows || rows->HasError()) return 0;
  for (int row = 0; row < rows->GetRowCount(); ++row) {
    const int id = LeadingDecimal(rows->GetString(row, 0));
    // The row exists whether or not the game still knows its property.
    storedProperties_.insert(id);
    SetProperty(id, DecodeStoredValue(rows->GetString(row, 1), rows->GetString(row, 2)));
  }
  return 0;
}

int LoadPlayerInventory(Pawn* pawn, const std::string& playerKey) {
  if (!pawn) return 1;
  const DBresultPtr rows = SelectInventoryOfPlayer(playerKey);
  if (!rows || rows->HasError()) return 1;
  for (int row = 0; row < rows->GetRowCount(); ++row) {
    const char* key = rows->GetString(row, 0);
    if (key == nullptr || *key == '\0') continue;
    ServerInventory* item = CreateInventoryByClassID(LeadingDecimal(rows->GetString(row, 1)));
    if (!item) continue;
    item->SetLoading(true);
    // The key comes first: should the pawn store what it is given, the row
    // moves instead of being made a second time.
    item->SetKey(key);
    if (pawn->AddInventory(item) != 0) {
      item->SetKey(std::string());  // the row stays the player's
      FreeObject(item, true);
      continue;
    }
    item->LoadProperties();
    item->SetLoading(false);
  }
  return 0;
}
