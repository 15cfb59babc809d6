#include "world/player/players.h"

#include <deque>

#include "core/log.h"
#include "core/socket_table.h"
#include "core/text_util.h"
#include "net/world_packet_handlers.h"
#include "object/native_object.h"
#include "script/binding/script_vm.h"
#include "stream/packet.h"
#include "world/pawn/pawn.h"
#include "world/pawn/script_callback.h"
#include "world/player/player_database.h"
#include "world/player/stored_value.h"

namespace {

using Registry = std::map<int, std::unique_ptr<Player>>;

Registry& Players() {
  static Registry registry;
  return registry;
}

// The registry's players by socket, with the connection each was made for
// (which never changes), for every packet sent to a player: sending needs no
// visit to the record itself. The registry owns the players; Add, Remove and
// RemoveAll keep the index in step.
struct IndexedPlayer {
  Player* player = nullptr;
  ConnectionId connection;
};
SocketTable<IndexedPlayer>& PlayersBySocket() {
  static SocketTable<IndexedPlayer> index;
  return index;
}

// Received script objects waiting for their player's onRecv, by socket.
std::map<int, std::deque<SquirrelObject>>& IncomingQueues() {
  static std::map<int, std::deque<SquirrelObject>> queues;
  return queues;
}

// Never destroyed: it must be reset while its VM is alive (RemoveAll), not
// when the process ends.
SquirrelObject& PlayerClass() {
  static SquirrelObject* playerClass = new SquirrelObject();
  return *playerClass;
}

void FreePawnOf(const Player& player) {
  if (NativeObject* pawn = Player::GetPawn(player)) FreeObject(pawn, true);
}

std::string PriorityOf(const SquirrelObject& propertyClass) {
  const SquirrelObject priority = ScriptMember(propertyClass, "s_iPriority");
  return Int64ToText(priority.GetType() == OT_INTEGER ? priority.ToInteger() : 0, 10);
}

// The registered player of that very connection; none (logged) otherwise.
ServerPlayer* PlayerOfConnection(const ConnectionId& connection) {
  ServerPlayer* player = GetServerPlayer(connection.socket);
  if (player && player->GetConnection().serial == connection.serial) return player;
  static RateLimitedLog unknown("Attempts to queue packets for unknown player sockets");
  unknown.Write("Attempt to queue packets for unknown player socket " + std::to_string(connection.socket), LOG_INFO);
  return nullptr;
}

void LogRefusedScriptObject(int socket, const char* reason) {
  static RateLimitedLog refused("Refused script objects from clients");
  refused.Write("Refused a script object from socket " + std::to_string(socket) + ": " + reason, LOG_INFO);
}

}  // namespace

// --- the registry ------------------------------------------------------------------

int Player::Send(Packet& packet) const { return packet.Send(connection_); }

int Player::Init() {
  SquirrelObject found = ScriptVM::GetRootTable().GetValue("Player");
  if (found.GetType() != OT_CLASS) {
    WriteProgramLog("Failed to fetch script defined Player class", LOG_ERROR, false);
    return 1;
  }
  PlayerClass() = found;
  return 0;
}

SquirrelObject Player::GetPlayerClass() { return PlayerClass(); }

bool Player::Add(std::unique_ptr<Player> player) {
  if (!player || player->GetSocket() == -1) return false;
  const int socket = player->GetSocket();
  const auto inserted = Players().emplace(socket, std::move(player));
  if (!inserted.second) {
    WriteProgramLog("Failed to add player socket " + std::to_string(socket), LOG_ERROR, false);
    return false;
  }
  Player* const added = inserted.first->second.get();
  PlayersBySocket().Set(socket, IndexedPlayer{added, added->GetConnection()});
  return true;
}

Player* Player::Find(int socket) { return PlayersBySocket().Get(socket).player; }

Pawn* Player::GetPawn(const Player& player) {
  return player.GetPawnID() != 0 ? FindPawn(player.GetPawnID()) : nullptr;
}

bool Player::Remove(int socket) {
  const auto found = Players().find(socket);
  if (found == Players().end()) return false;
  // The record leaves the registry before its pawn is freed: the pawn's
  // callbacks may look the player up and must find it gone.
  std::unique_ptr<Player> player = std::move(found->second);
  Players().erase(found);
  PlayersBySocket().Set(socket, IndexedPlayer{});
  FreePawnOf(*player);
  return true;
}

void Player::RemoveAll() {
  Registry players;
  players.swap(Players());
  PlayersBySocket().Clear();
  for (const auto& entry : players) {
    // A stop is a logout for every player still connected, so nothing one
    // did since its last save is lost.
    if (auto* player = dynamic_cast<ServerPlayer*>(entry.second.get())) {
      player->SaveLastPosition();
      QueuePlayerLogoutStatus(KeyNumber(player->GetKey()));
    }
    FreePawnOf(*entry.second);
  }
  players.clear();
  IncomingQueues().clear();
  PlayerClass().Reset();
}

const std::map<int, std::unique_ptr<Player>>& Player::All() { return Players(); }

ServerPlayer* GetServerPlayer(int socket) { return dynamic_cast<ServerPlayer*>(Player::Find(socket)); }

ServerPlayer* GetOrCreateServerPlayer(const ConnectionId& connection) {
  if (connection.socket == -1) return nullptr;
  if (Player* existing = Player::Find(connection.socket)) return dynamic_cast<ServerPlayer*>(existing);
  auto created = std::make_unique<ServerPlayer>(connection);
  ServerPlayer* player = created.get();
  return Player::Add(std::move(created)) ? player : nullptr;
}

ServerPlayer* FindServerPlayerByKey(const std::string& playerKey) {
  for (const auto& entry : Players()) {
    auto* player = dynamic_cast<ServerPlayer*>(entry.second.get());
    if (player && player->GetKey() == playerKey) return player;
  }
  return nullptr;
}

bool DisconnectPlayer(int socket) {
  ServerPlayer* player = GetServerPlayer(socket);
  if (!player) return false;
  player->DropIncomingQueue();
  WriteProgramLog("Disconnecting player: " + player->GetName() + " [PID " + player->GetKey() + "]", LOG_WARNING,
                  false);
  player->SaveLastPosition();
  return Player::Remove(socket);
}

// --- sending -----------------------------------------------------------------------

// One copy of the packet for all the players.
int SendToAllPlayers(Packet& packet) {
  PacketRecipients recipients;
  recipients.Reserve(Players().size());
  for (const auto& entry : Players()) recipients.Add(entry.second->GetConnection());
  packet.Send(std::move(recipients));
  return 0;
}

void SendToPlayer(int socket, Packet& packet) {
  // As Player::Send does, from the index.
  const IndexedPlayer entry = PlayersBySocket().Get(socket);
  if (entry.player) packet.Send(entry.connection);
}

void SendToPlayers(const std::vector<int>& sockets, int exceptSocket, Packet& packet) {
  const SocketTable<IndexedPlayer>& index = PlayersBySocket();
  PacketRecipients recipients;
  recipients.Reserve(sockets.size());
  for (int socket : sockets) {
    if (socket == exceptSocket) continue;
    const IndexedPlayer entry = index.Get(socket);
    if (entry.player) recipients.Add(entry.connection);
  }
  packet.Send(std::move(recipients));
}

void WritePlayerInfo(const Player& player, Packet& packet) {
  packet.WriteStdString(player.GetName());
  packet.WriteU16(static_cast<std::uint16_t>(player.GetSocket()));
  packet.WriteU64(player.GetPawnID());
}

// --- persistence -------------------------------------------------------------------

std::string ServerPlayer::GetPropertyRowKey(int propertyId) const {
  const auto found = propertyKeys_.find(propertyId);
  return found == propertyKeys_.end() ? std::string() : found->second;
}

void ServerPlayer::SavePosition(int x, int y) { QueuePlayerPosition(KeyNumber(key_), x, y); }

void ServerPlayer::SaveMap(int mapId) {
  const Pawn* pawn = Player::GetPawn(*this);
  if (mapId < 0 || !pawn) {
    QueuePlayerMap(KeyNumber(key_), mapId);
    return;
  }
  stoodOnMap_ = true;
  QueuePlayerPlace(KeyNumber(key_), mapId, pawn->GetPosition().x, pawn->GetPosition().y);
  moves_ = 0;
}

void ServerPlayer::SaveLastPosition() {
  // A pawn that never stood on a map holds no position of its own; writing
  // it would move the player to (0, 0).
  if (const Pawn* pawn = Player::GetPawn(*this); pawn && stoodOnMap_) {
    SavePosition(pawn->GetPosition().x, pawn->GetPosition().y);
  }
}

void ServerPlayer::SavePositionIfMoved(const Position& position) {
  if (moves_ > 0 && stoodOnMap_) SavePosition(position.x, position.y);
}

void ServerPlayer::CountMove(int x, int y) {
  if (++moves_ < MOVES_PER_POSITION_SAVE) return;
  SavePosition(x, y);
  moves_ = 0;
}

void ServerPlayer::SavePersistentProperty(int propertyId, const SquirrelObject& propertyClass,
                                          const SquirrelObject& value) {
  const std::string id = std::to_string(propertyId);
  const StoredValue stored = EncodeStoredValue(value);
  auto entry = propertyKeys_.find(propertyId);
  if (entry == propertyKeys_.end()) {
    QueuePlayerPropertyInsert(id, stored, key_, PriorityOf(propertyClass));
    propertyKeys_.emplace(propertyId, std::string());
    return;
  }
  // The insert ran on the database thread; its key is read once it is there.
  if (entry->second.empty()) {
    const DBresultPtr row = SelectPlayerPropertyKey(id, key_);
    if (HasRow(row)) entry->second = CellText(row, 0, 0);
  }
  if (!entry->second.empty()) {
    QueuePlayerPropertyUpdate(entry->second, key_, stored);
  } else {
    QueuePlayerPropertyUpdateById(id, key_, stored);
  }
}

void ServerPlayer::LoadProperties(NativeObject& pawn) {
  const DBresultPtr rows = SelectPlayerProperties(key_);
  if (!rows || rows->HasError()) return;
  for (int row = 0; row < rows->GetRowCount(); ++row) {
    const int propertyId = LeadingDecimal(CellText(rows, row, 1).c_str());
    pawn.SetProperty(propertyId, DecodeStoredValue(rows->GetString(row, 2), rows->GetString(row, 3)));
    propertyKeys_.emplace(propertyId, CellText(rows, row, 0));
  }
}

// --- received script objects -------------------------------------------------------

bool ServerPlayer::CallOnRecv(const SquirrelObject& object) {
  if (!HasScriptCallback(object, "onRecv")) return false;
  ready_ = false;
  if (CallScriptCallback(object, "onRecv", "onRecv", GetSocket()) == 0) return true;
  ready_ = true;
  return false;
}

bool ServerPlayer::PopPacket() {
  ready_ = true;
  auto queue = IncomingQueues().find(GetSocket());
  if (queue == IncomingQueues().end() || queue->second.empty()) return false;
  // Off the queue before delivery: onRecv may pop the next one itself.
  const SquirrelObject next = queue->second.front();
  queue->second.pop_front();
  return CallOnRecv(next);
}

void ServerPlayer::DropIncomingQueue() { IncomingQueues().erase(GetSocket()); }

bool MayReceiveScriptObject(const ConnectionId& connection) {
  const ServerPlayer* player = PlayerOfConnection(connection);
  if (!player) return false;
  const Pawn* pawn = Player::GetPawn(*player);
  if (!pawn || !pawn->GetMap()) {
    LogRefusedScriptObject(connection.socket, "its player is on no map");
    return false;
  }
  return true;
}

void QueueIncomingPacket(const ConnectionId& connection, const SquirrelObject& instance) {
  // The dispatch asks MayReceiveScriptObject first; this holds for any other
  // caller too: nothing reaches a script for a client without a player.
  ServerPlayer* player = PlayerOfConnection(connection);
  if (!player) return;
  auto& queues = IncomingQueues();
  auto queue = queues.find(connection.socket);
  if (player->IsReady() && (queue == queues.end() || queue->second.empty())) {
    player->CallOnRecv(instance);
    return;
  }
  if (queue == queues.end()) queue = queues.emplace(connection.socket, std::deque<SquirrelObject>()).first;
  if (queue->second.size() >= MAX_QUEUED_SCRIPT_OBJECTS) {
    WriteProgramLog("Player with socket " + std::to_string(connection.socket) +
                        " has queued too many incoming packets, dropping new arrival",
                    LOG_INFO, false);
    return;
  }
  queue->second.push_back(instance);
}
