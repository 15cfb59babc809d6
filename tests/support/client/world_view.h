// What a client has learnt of the world, and the server's packets in the
// words a player reads: "Bob is on map 1 at (2, 5)", "You moved to (3, 5)",
// "Ann: hello". One thread; plain state.
//
// A packet that tells the player nothing new gives no line: the own login
// (the client has said so), a pawn announced again where it already stands
// (at login the server sends the newcomer's own pawn, and every player's
// pawn it was told of already, a second time), a state, visibility, move
// type or light range equal to what the pawn already has.
#pragma once

#include "support/client/client_packets.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vokclient {

struct Cell {
  int x = 0;
  int y = 0;
};

class WorldView {
 public:
  // The client's own player, once its login is answered.
  void SetSelf(std::uint16_t socket, const std::string& name);
  // Quiet hides the moves of creatures (pawns no player plays).
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool Quiet() const { return quiet_; }
  // Where the own pawn stands, once the server has said.
  std::optional<Cell> SelfAt() const;
  // Where the own pawn stands, in words ("You are on map 1 at (2, 5)").
  std::string DescribeSelf() const;

  // The lines to show for one packet, none when it tells nothing new.
  std::vector<std::string> Describe(const Packet& packet);

 private:
  // What the client knows of one pawn.
  struct Pawn {
    std::string name;
    bool player = false;
    bool onMap = false;  // on the map the client stands on, as far as told
    std::uint64_t map = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::optional<std::uint16_t> values[4];  // light range, move type, state, visibility
  };

  Pawn& PawnOf(std::uint64_t id);
  std::string Name(std::uint64_t id);
  bool IsSelf(std::uint64_t id) const { return selfPawn_ && *selfPawn_ == id; }
  bool IsCreature(std::uint64_t id) const;

  std::vector<std::string> PlayerInfo(const Packet& packet);
  std::vector<std::string> PlayerOnMap(const Packet& packet);
  std::vector<std::string> PawnsAdded(const Packet& packet);
  std::vector<std::string> PawnRemoved(const Packet& packet);
  std::vector<std::string> PawnPosition(const Packet& packet);
  std::vector<std::string> PawnValue(const Packet& packet);
  std::vector<std::string> Property(const Packet& packet);
  std::vector<std::string> Item(const Packet& packet);
  std::vector<std::string> ScriptObject(const Packet& packet);

  std::optional<std::uint16_t> selfSocket_;
  std::string selfName_;
  std::optional<std::uint64_t> selfPawn_;
  std::optional<std::uint64_t> selfMap_;  // the map the client stands on
  std::uint16_t selfMapId_ = 0;           // that map's id, as its arrival said
  bool quiet_ = false;
  std::map<std::uint16_t, std::uint64_t> pawnBySocket_;
  std::map<std::uint64_t, Pawn> pawns_;
  std::set<std::uint64_t> maps_;
};

}  // namespace vokclient
