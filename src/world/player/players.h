// The live players: one Player record per logged-in client, kept in the
// player registry under the client's socket. A ServerPlayer names its pawn
// (a server pawn of the script class "Player") by universal id and carries
// what persisting it needs: its key in the `player` table, the row keys of
// its stored properties and a count of moves since its position was written.
//
// Every record remembers the client connection it was made for; whatever is
// sent to a player goes to that connection, so a newcomer that gets the same
// socket number from the system never receives another client's traffic.
//
// Script objects received from a player's client (packet 26) reach the
// object's onRecv(socket) one at a time: while the player is not ready (at
// login, and from the start of each onRecv until the script calls
// vokPopPacket) they wait in the player's queue, at most
// MAX_QUEUED_SCRIPT_OBJECTS of them; later arrivals are dropped with a line
// in the program log. A player whose pawn stands on no map yet gets its
// objects the same way; an object from a socket without a player is logged
// and handed to its onRecv(socket) at once.
//
// Game thread only: the registry, the queues and the records are touched by
// the frame loop's thread, which owns the VM.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/connection_identity.h"
#include "object/geometry.h"
#include "script/binding/squirrel_object.h"

class NativeObject;
class Packet;
class Pawn;

constexpr std::size_t MAX_QUEUED_SCRIPT_OBJECTS = 32;
// Every tenth move of a player's pawn is written.
constexpr std::uint32_t MOVES_PER_POSITION_SAVE = 10;

class Player {
 public:
  explicit Player(const ConnectionId& connection) : connection_(connection) {}
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  virtual ~Player() = default;

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  std::uint64_t GetPawnID() const { return pawnID_; }
  void SetPawnID(std::uint64_t id) { pawnID_ = id; }
  int GetSocket() const { return connection_.socket; }
  const ConnectionId& GetConnection() const { return connection_; }
  // 0 queued for the player's client; 1 not sent (also when it has gone).
  int Send(Packet& packet) const;

  // Reads the script class "Player" of the root table; 1 (logged at level
  // 2) when it is not a class.
  static int Init();
  // The class read by Init (null before it).
  static SquirrelObject GetPlayerClass();
  // Takes ownership; false for no player, socket -1 or a socket that already
  // has a player (logged at level 2).
  static bool Add(std::unique_ptr<Player> player);
  static Player* Find(int socket);
  // The registered pawn named by the record, or none.
  static Pawn* GetPawn(const Player& player);
  // Frees the player's pawn and removes the record; false when none was
  // registered.
  static bool Remove(int socket);
  // At shutdown: every player's position stored and its status set to
  // logged out (as a logout would), its pawn freed, the registry and the
  // received objects' queues emptied, the class dropped.
  static void RemoveAll();
  // The registry, in ascending socket order.
  static const std::map<int, std::unique_ptr<Player>>& All();

 private:
  std::string name_;
  std::uint64_t pawnID_ = 0;
  ConnectionId connection_;
};

class ServerPlayer : public Player {
 public:
  using Player::Player;

  const std::string& GetKey() const { return key_; }
  void SetKey(const std::string& key) { key_ = key; }
  bool IsReady() const { return ready_; }
  std::uint32_t GetMoveCount() const { return moves_; }
  // The row key recorded for a property id; "" when none is (or the row's
  // key has not been read yet).
  std::string GetPropertyRowKey(int propertyId) const;

  // The player's pawn has stood on a map during this login; only then does
  // a logout or disconnect write its position over the stored one.
  bool HasStoodOnMap() const { return stoodOnMap_; }
  void MarkStoodOnMap() { stoodOnMap_ = true; }

  // Queues the write of posx, posy.
  void SavePosition(int x, int y);
  // The pawn was put on map mapId: the map is written together with where
  // the pawn stands (so the stored map and position always belong together)
  // and the move count starts again. A map id below 0 writes the map alone.
  void SaveMap(int mapId);
  // SavePosition of where the pawn stands, when it has stood on a map during
  // this login.
  void SaveLastPosition();
  // SavePosition when the pawn has moved on a map since the last write.
  void SavePositionIfMoved(const Position& position);
  // Counts a move; every tenth is written and the count starts again.
  void CountMove(int x, int y);
  // Stores a persistent property of the pawn: the first save of an id since
  // login inserts its row (with the class's s_iPriority), later ones update
  // it by row key, or by id and player while the key is unknown.
  void SavePersistentProperty(int propertyId, const SquirrelObject& propertyClass, const SquirrelObject& value);
  // Sets every stored property of the player on the pawn, highest priority
  // first, and records their row keys. A failed read loads nothing.
  void LoadProperties(NativeObject& pawn);

  // Hands a received object to its onRecv(socket); true when the call ran
  // without a script error. The player is not ready while onRecv runs.
  bool CallOnRecv(const SquirrelObject& object);
  // Makes the player ready and delivers the oldest queued object; its
  // CallOnRecv result, false when nothing was queued.
  bool PopPacket();
  // Destroys the objects queued for the player.
  void DropIncomingQueue();

  // The root functions vokGetPlayer, vokGetPlayerByName, vokGetAllPlayers,
  // vokSendGlobal and vokSendPrivate.
  static void RegisterScriptFunctions();

 private:
  std::map<int, std::string> propertyKeys_;
  std::string key_;
  std::uint32_t moves_ = 0;
  bool ready_ = false;
  bool stoodOnMap_ = false;
};

// The registered player of socket as a ServerPlayer, or none.
ServerPlayer* GetServerPlayer(int socket);
// The registered player of the connection's socket, or a new one made for
// that connection and registered; none for socket -1.
ServerPlayer* GetOrCreateServerPlayer(const ConnectionId& connection);
// The registered player whose key is playerKey, or none.
ServerPlayer* FindServerPlayerByKey(const std::string& playerKey);
// Drops the player's queue, logs the disconnect, writes the pawn's position
// (when it stood on a map during this login) and removes the player and its
// pawn. False when no player was registered.
bool DisconnectPlayer(int socket);

// To every registered player's client in ascending socket order; 0.
int SendToAllPlayers(Packet& packet);
// To the client of the player registered under socket; nothing otherwise.
void SendToPlayer(int socket, Packet& packet);
// Once to the clients of the players registered under these sockets, in
// their order, except exceptSocket (-1 for none); the others are left out.
void SendToPlayers(const std::vector<int>& sockets, int exceptSocket, Packet& packet);
// The payload of packet 15 (a player logged in): name, socket, pawn id.
void WritePlayerInfo(const Player& player, Packet& packet);

// The members of the script class Pawn that belong to players (vokGetSocket,
// vokPopPacket, vokSend); a ServerPawn::MemberRegistrar.
void RegisterPlayerPawnMembers(const SquirrelObject& pawnClass);

