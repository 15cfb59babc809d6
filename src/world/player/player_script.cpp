// The players' script functions and the player members of the class Pawn.
#include "world/player/players.h"

#include <strings.h>

#include "script/binding/binding.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/pawn/pawn.h"

namespace {

SquirrelObject PawnInstanceOf(const Player* player) {
  const Pawn* pawn = player ? Player::GetPawn(*player) : nullptr;
  return pawn ? pawn->GetScriptInstance() : SquirrelObject();
}

// Packet 26 with the instance; false when the value is not an instance.
bool BuildScriptObjectPacket(const SquirrelObject& instance, Packet& packet) {
  if (instance.GetType() != OT_INSTANCE) return false;
  packet.WriteTaggedValue(instance);
  return true;
}

// Packet 26 to the client of socket: its player's connection when one is
// registered there, else whoever holds the socket now (a client logged in
// to its account only). 0 sent, 1 not.
int SendScriptObjectTo(int socket, const SquirrelObject& instance) {
  Packet packet(PACKET_SCRIPT_OBJECT, DEFAULT_SAVER_CAPACITY);
  if (!BuildScriptObjectPacket(instance, packet)) return 1;
  if (const Player* player = Player::Find(socket)) return player->Send(packet);
  return packet.Send(CurrentConnection(socket));
}

SquirrelObject GetPlayer(int socket) { return PawnInstanceOf(Player::Find(socket)); }

// The first player by socket whose name matches, letter case ignored.
SquirrelObject GetPlayerByName(SquirrelObject name) {
  if (name.GetType() != OT_STRING) return SquirrelObject();
  for (const auto& entry : Player::All()) {
    if (strcasecmp(entry.second->GetName().c_str(), name.ToString()) == 0) return PawnInstanceOf(entry.second.get());
  }
  return SquirrelObject();
}

// One element per player; the pawns there are from index 0, the rest null.
SquirrelObject GetAllPlayers() {
  SquirrelObject all = ScriptVM::CreateArray(static_cast<SQInteger>(Player::All().size()));
  SQInteger next = 0;
  for (const auto& entry : Player::All()) {
    const SquirrelObject pawn = PawnInstanceOf(entry.second.get());
    if (!pawn.IsNull()) all.SetValue(next++, pawn);
  }
  return all;
}

int SendGlobal(SquirrelObject instance) {
  Packet packet(PACKET_SCRIPT_OBJECT, DEFAULT_SAVER_CAPACITY);
  if (!BuildScriptObjectPacket(instance, packet)) return 1;
  return SendToAllPlayers(packet);
}

int SendPrivate(int socket, SquirrelObject instance) { return SendScriptObjectTo(socket, instance); }

// The registered player of the pawn a member is called on.
ServerPlayer* PlayerOfSelf(HSQUIRRELVM v) {
  const Pawn& pawn = GetSelf<Pawn>(v);
  return pawn.GetPlayerSocket() != 0 ? GetServerPlayer(pawn.GetPlayerSocket()) : nullptr;
}

int GetSocket(HSQUIRRELVM v) {
  const ServerPlayer* player = PlayerOfSelf(v);
  return player ? player->GetSocket() : -1;
}

bool PopPacket(HSQUIRRELVM v) {
  ServerPlayer* player = PlayerOfSelf(v);
  if (!player) return false;
  player->PopPacket();
  return true;
}

int Send(HSQUIRRELVM v) {
  const ServerPlayer* player = PlayerOfSelf(v);
  if (!player) return 1;
  SquirrelObject instance;
  instance = StackArgs(v).ObjectAt(2);
  return SendScriptObjectTo(player->GetSocket(), instance);
}

}  // namespace

void ServerPlayer::RegisterScriptFunctions() {
  RegisterGlobalNative(&GetPlayer, "vokGetPlayer");
  RegisterGlobalNative(&GetPlayerByName, "vokGetPlayerByName");
  RegisterGlobalNative(&GetAllPlayers, "vokGetAllPlayers");
  RegisterGlobalNative(&SendGlobal, "vokSendGlobal");
  RegisterGlobalNative(&SendPrivate, "vokSendPrivate");
}

void RegisterPlayerPawnMembers(const SquirrelObject& pawnClass) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || pawnClass.GetType() != OT_CLASS) return;
  RegisterNative(v, pawnClass, &GetSocket, "vokGetSocket");
  RegisterNative(v, pawnClass, &PopPacket, "vokPopPacket");
  RegisterNative(v, pawnClass, &Send, "vokSend");
}
