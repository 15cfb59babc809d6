// The command-line client in words: every result code of the login replies,
// the world as the server tells it at a login (the own pawn announced once),
// the demo's messages as a person reads them, and a word for every command
// line that sends nothing.
#include <gtest/gtest.h>

#include "script/class_registry.h"
#include "support/client/commands.h"
#include "support/client/demo_messages.h"
#include "support/client/result_codes.h"
#include "support/client/world_view.h"

using namespace vokclient;

namespace {

// ExplainResult is keyed by reply type and code, and appends the code in parentheses. A code
// missing from that reply's table, or a reply type with no table, reads as an unknown result.
TEST(ClientWords, EveryResultCodeIsExplainedWithTheCodeAfterIt) {
  struct Case {
    std::uint8_t reply;
    std::uint8_t code;
    const char* text;
  };
  const Case cases[] = {
      {PACKET_ACCOUNT_CREATE_RESULT, 0, "the account was created (code 0)"},
      {PACKET_ACCOUNT_CREATE_RESULT, 1, "the server met an error, or a creation from this connection is still waiting (code 1)"},
      {PACKET_ACCOUNT_CREATE_RESULT, 2, "an account of that name exists (code 2)"},
      {PACKET_ACCOUNT_CREATE_RESULT, 3, "the account name is empty (code 3)"},
      {PACKET_ACCOUNT_CREATE_RESULT, 4, "the password is empty (code 4)"},
      {PACKET_ACCOUNT_CREATE_RESULT, 5, "the passwords do not match (code 5)"},
      {PACKET_ACCOUNT_CREATE_RESULT, 6, "the server did not confirm the new account in time (code 6)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 1, "the server met an error looking up the account (code 1)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 2, "the account name is empty (code 2)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 3, "the password is empty (code 3)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 4, "no account has that name (code 4)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 5, "wrong password (code 5)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 6, "this connection is already logged in to an account (code 6)"},
      {PACKET_PLAYER_CREATE_RESULT, 0, "the player was created (code 0)"},
      {PACKET_PLAYER_CREATE_RESULT, 1,
       "the server could not check the name: an error, no account login on this connection, or a creation from it "
       "still waiting (code 1)"},
      {PACKET_PLAYER_CREATE_RESULT, 2, "that name is taken (code 2)"},
      {PACKET_PLAYER_CREATE_RESULT, 3, "that name is empty or not allowed (code 3)"},
      {PACKET_PLAYER_CREATE_RESULT, 5, "the server did not confirm the new player in time (code 5)"},
      {PACKET_PLAYER_LOGIN_RESULT, 1,
       "the player is already playing on another connection, this connection already plays one, or the server met "
       "an error (code 1)"},
      {PACKET_PLAYER_LOGIN_RESULT, 2, "the player name is empty (code 2)"},
      {PACKET_PLAYER_LOGIN_RESULT, 3, "this account has no player of that name (code 3)"},
      // Codes outside a reply's table, and a code of another reply's table.
      {PACKET_PLAYER_CREATE_RESULT, 4, "an unknown result (code 4)"},
      {PACKET_ACCOUNT_LOGIN_RESULT, 200, "an unknown result (code 200)"},
      {PACKET_LOGOUT_DONE, 0, "an unknown result (code 0)"},
  };
  // int() makes the uint8 fields print as numbers rather than characters.
  for (const Case& c : cases) EXPECT_EQ(ExplainResult(c.reply, c.code), c.text) << int(c.reply) << ":" << int(c.code);
}

// Packets as the server builds them.
Packet PlayerInfo(const std::string& name, std::uint16_t socket, std::uint64_t pawn) {
  // The fields are in the order DecodePlayerInfo reads them: name, socket, then pawn.
  return Packet{PACKET_PLAYER_INFO, PayloadWriter().String(name).U16(socket).U64(pawn).Payload()};
}

Packet OnMap(std::uint16_t socket, std::uint64_t map, std::uint16_t x, std::uint16_t y) {
  // The map id is always 1, which is why every expected line says map 1.
  return Packet{PACKET_PLAYER_ON_MAP, PayloadWriter().U16(socket).U16(1).U64(map).U16(x).U16(y).Payload()};
}

struct Record {
  std::uint64_t pawn;
  std::uint16_t x;
  std::uint16_t y;
  std::uint16_t state;
};

// Builds a pawns-added packet in DecodePawnsAdded's 24-byte record layout.
Packet Added(const std::vector<Record>& records) {
  PayloadWriter payload;
  payload.U32(static_cast<std::uint32_t>(records.size()));
  // Every record is kind 0, a creature, of class 1, visible, with move type and light range 0;
  // only the pawn, position and state vary.
  for (const Record& r : records) payload.U64(r.pawn).U8(0).U32(1).U16(r.x).U16(r.y).U8(1).U16(0).U16(0).U16(r.state);
  return Packet{PACKET_PAWNS_ADDED, payload.Payload()};
}

Packet Value(std::uint8_t type, std::uint64_t pawn, std::uint16_t value) {
  PayloadWriter payload;
  payload.U64(pawn);
  // Visibility carries one byte and the other pawn values a u16, as DecodePawnValue expects.
  if (type == PACKET_PAWN_VISIBILITY) {
    payload.U8(value);
  } else {
    payload.U16(value);
  }
  return Packet{type, payload.Payload()};
}

Packet Moved(std::uint64_t pawn, std::uint16_t x, std::uint16_t y) {
  return Packet{PACKET_PAWN_POSITION, PayloadWriter().U64(pawn).U16(x).U16(y).Payload()};
}

Packet Object(const ScriptValue& value) {
  PayloadWriter payload;
  WriteTagged(payload, value);
  return Packet{PACKET_SCRIPT_OBJECT, payload.Payload()};
}

// One WorldView sees every packet in order and keeps what it learned, so the same packet can give
// a line at one point and none at another.
std::vector<std::string> Lines(WorldView& world, const std::vector<Packet>& packets) {
  std::vector<std::string> lines;
  for (const Packet& packet : packets) {
    for (const std::string& line : world.Describe(packet)) lines.push_back(line);
  }
  return lines;
}

// These are universal pawn and map ids; the expected lines show GUARD as creature 7.
constexpr std::uint64_t MAP = 0x100000001ull;
constexpr std::uint64_t ANN = 0x100000010ull;
constexpr std::uint64_t BOB = 0x100000020ull;
constexpr std::uint64_t GUARD = 0x100000007ull;

// Bob logs in while Ann plays: the server tells him of himself, lists Ann,
// puts him on the map, sends every pawn of the map (his own and Ann's among
// them), their states, and his own pawn once more as it joins the map.
TEST(ClientWords, ALoginShowsEachPawnOnceAndNothingThatChangesNothing) {
  WorldView world;
  // SetSelf names the socket and player this client plays, so lines about them say You.
  world.SetSelf(25, "Bob");
  const std::vector<std::string> lines = Lines(
      world, {PlayerInfo("Bob", 25, BOB), PlayerInfo("Ann", 24, ANN), OnMap(24, MAP, 3, 5), OnMap(25, MAP, 2, 5),
              Added({{GUARD, 7, 9, 0}, {ANN, 3, 5, 0}, {BOB, 2, 5, 0}}), Value(PACKET_PAWN_VISIBILITY, GUARD, 1),
              Value(PACKET_PAWN_STATE, GUARD, 0), Value(PACKET_PAWN_LIGHT_RANGE, GUARD, 0), Added({{BOB, 2, 5, 0}}),
              Value(PACKET_PAWN_STATE, BOB, 0), Value(PACKET_PAWN_STATE, GUARD, 4), PlayerInfo("Cy", 26, 0x30),
              OnMap(26, MAP, 2, 5), Added({{0x30, 2, 5, 0}}), Moved(ANN, 4, 5), Moved(BOB, 3, 5)});
  // Bob's own info gives no line. Ann and Bob are announced by their map packets, so the first
  // pawn list adds only the guard. Values equal to those already known give nothing, and neither
  // do Bob's second record or Cy's pawn record. Only the guard's change to state 4 gives a line.
  const std::vector<std::string> expected = {
      "Ann is playing",        "Ann is on map 1 at (3, 5)",   "You are on map 1 at (2, 5)",
      "creature 7 appears at (7, 9)", "creature 7 has state 4", "Cy logged in",
      "Cy is on map 1 at (2, 5)",     "Ann moved to (4, 5)",     "You moved to (3, 5)"};
  EXPECT_EQ(lines, expected);
}

TEST(ClientWords, QuietHidesTheCreaturesMovesOnly) {
  WorldView world;
  world.SetSelf(24, "Ann");
  Lines(world, {PlayerInfo("Ann", 24, ANN), PlayerInfo("Bob", 25, BOB), OnMap(24, MAP, 2, 5), OnMap(25, MAP, 3, 5),
                Added({{GUARD, 7, 9, 0}})});
  // Quiet drops the creatures' moves but not the moves of other players or of the player's own
  // pawn.
  world.SetQuiet(true);
  EXPECT_EQ(Lines(world, {Moved(GUARD, 7, 8), Moved(BOB, 4, 5), Moved(ANN, 2, 4)}),
            (std::vector<std::string>{"Bob moved to (4, 5)", "You moved to (2, 4)"}));
  world.SetQuiet(false);
  // Turning quiet off shows creature moves again.
  EXPECT_EQ(Lines(world, {Moved(GUARD, 7, 7)}), std::vector<std::string>{"creature 7 moved to (7, 7)"});
  // A pawn that leaves and comes back is announced again.
  EXPECT_EQ(Lines(world, {Packet{PACKET_PAWNS_REMOVED, PayloadWriter().U64(BOB).Payload()}, OnMap(25, MAP, 3, 5),
                          Added({{BOB, 3, 5, 0}})}),
            (std::vector<std::string>{"Bob left the map", "Bob is on map 1 at (3, 5)"}));
}

ScriptValue MoveAnswer(int dx, int dy, int toX, int toY, int result) {
  // A negative toX picks a one-step message from dx and dy; otherwise it picks a walk message to
  // toX and toY. The generic text below shows that a step also carries toX and toY of -1.
  ScriptValue move = toX < 0 ? StepMessage(dx, dy) : WalkMessage(toX, toY);
  return move.Set("result", ScriptValue::Integer(result));
}

TEST(ClientWords, TheDemosMessagesReadAsAPersonReadsThem) {
  struct Case {
    ScriptValue value;
    const char* line;
  };
  // For a step, results 2 to 5 each have their own sentence, and other results print their number.
  // A walk names its target for results 1 and 3, but not for result 4.
  const Case cases[] = {
      {ChatMessage("hello").Set("from", ScriptValue::String("Ann")), "Ann: hello"},
      {MoveAnswer(1, 0, -1, -1, 2), "a wall is in the way"},
      {MoveAnswer(1, 1, -1, -1, 3), "someone is in the way"},
      {MoveAnswer(0, -1, -1, -1, 4), "that is off the map"},
      {MoveAnswer(5, 5, -1, -1, 5), "a move is one step (DX and DY from -1 to 1)"},
      {MoveAnswer(1, 0, -1, -1, 6), "the move failed (result 6)"},
      {MoveAnswer(0, 0, 8, 5, 1), "no path to 8,5"},
      {MoveAnswer(0, 0, 8, 5, 3), "the walk to 8,5 stopped: someone is in the way"},
      {MoveAnswer(0, 0, 50, 50, 4), "that is off the map"},
      // Anything else keeps the generic form: a chat without its sender, a
      // move without a result, another class.
      {ChatMessage("hi"), "Script object: instance of class 3:2 {text = \"hi\"}"},
      {StepMessage(1, 0), "Script object: instance of class 3:1 {dx = 1, dy = 0, toX = -1, toY = -1}"},
      {ScriptValue::Instance(NATIVE_BROADCAST, 9).Set("text", ScriptValue::String("x")),
       "Script object: instance of class 3:9 {text = \"x\"}"},
  };
  WorldView world;
  // One WorldView serves every case, and each script object here gives exactly one line.
  for (const Case& c : cases) EXPECT_EQ(world.Describe(Object(c.value)), std::vector<std::string>{c.line});
}

TEST(ClientWords, EveryCommandSendsOrSaysWhy) {
  struct Case {
    const char* line;
    bool sends;
    const char* reply;
  };
  // Only lines that fail to parse, or that mean nothing, get a reply instead of a send. A step
  // that is too long, as in move 5 5, is still sent for the server to answer.
  const Case cases[] = {
      {"move 1 -1", true, ""},
      {"m 0 1", true, ""},
      {"move 5 5", true, ""},  // the server answers that a move is one step
      {"to 8 5", true, ""},
      {"say hello there", true, ""},
      {"", false, ""},
      {"move", false, "move takes two whole numbers: move DX DY, each from -1 to 1"},
      {"move a b", false, "move takes two whole numbers: move DX DY, each from -1 to 1"},
      {"move 1x 0", false, "move takes two whole numbers: move DX DY, each from -1 to 1"},
      {"move 1 0 2", false, "move takes two whole numbers: move DX DY, each from -1 to 1"},
      {"move 99999999999 0", false, "move takes two whole numbers: move DX DY, each from -1 to 1"},
      {"move 0 0", false, "move 0 0 goes nowhere: DX or DY is -1 or 1"},
      {"to -1 3", false, "to takes two whole numbers from 0 up: to X Y"},
      {"to 3", false, "to takes two whole numbers from 0 up: to X Y"},
      {"say", false, "say what? say TEXT"},
      {"say   ", false, "say what? say TEXT"},
      {"jump", false, "unknown command: jump; type help"},
      {"quiet", false, "Creatures' moves are hidden; verbose shows them again."},
      {"verbose", false, "Creatures' moves are shown."},
      {"where", false, ""},  // the client answers from what it knows
  };
  for (const Case& c : cases) {
    const Command command = ParseCommand(c.line);
    EXPECT_EQ(command.send.has_value(), c.sends) << c.line;
    EXPECT_EQ(command.reply, c.reply) << c.line;
    EXPECT_FALSE(command.quit) << c.line;
  }
  // quiet and verbose set the quiet flag one way or the other, help replies with the help text,
  // where sets its own flag, and quit sets quit.
  EXPECT_EQ(ParseCommand("quiet").quiet, true);
  EXPECT_EQ(ParseCommand("verbose").quiet, false);
  EXPECT_EQ(ParseCommand("help").reply, COMMAND_HELP);
  EXPECT_TRUE(ParseCommand("where").where);
  EXPECT_FALSE(ParseCommand("quiet").where);
  EXPECT_TRUE(ParseCommand("quit").quit);
  // The text after say keeps its inner spacing: "say  hi  there" sends "hi  there", without the
  // leading gap.
  const std::optional<ScriptValue> said = DecodeScriptObject(*ParseCommand("say  hi  there").send);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->Member("text")->text, "hi  there");
}

// help names every command there is, each on a line of its own.
TEST(ClientWords, HelpListsEveryCommand) {
  const std::string help = COMMAND_HELP;
  for (const char* line : {"move 1 0", "to 3 4", "where", "say hi", "quiet", "verbose", "help", "quit"}) {
    // Takes the word before the first space. With no space, find gives npos and substr keeps the
    // whole line, as for where.
    const std::string word = std::string(line).substr(0, std::string(line).find(' '));
    // Each word must stand after a newline and two spaces and before a space, which puts each
    // command at the start of its own line.
    EXPECT_NE(help.find("\n  " + word + " "), std::string::npos) << word << " is not in:\n" << help;
    // Each listed line is recognised by ParseCommand.
    EXPECT_EQ(ParseCommand(line).reply.find("unknown command"), std::string::npos) << line;
  }
}

// A walk to where the player stands would be answered by nothing at all.
TEST(ClientWords, AWalkToTheOwnCellSaysSoAndSendsNothing) {
  WorldView world;
  world.SetSelf(24, "Ann");
  // Before any map packet the view has no position, so ParseCommand sends the walk.
  EXPECT_FALSE(world.SelfAt());
  EXPECT_EQ(world.DescribeSelf(), "You are on no map");
  EXPECT_TRUE(ParseCommand("to 2 5", world.SelfAt()).send) << "where the player stands is not known yet";
  Lines(world, {PlayerInfo("Ann", 24, ANN), PlayerInfo("Bob", 25, BOB), OnMap(24, MAP, 2, 5), OnMap(25, MAP, 4, 5),
                Added({{ANN, 2, 5, 0}, {BOB, 4, 5, 0}})});
  // Once the view knows Ann stands at 2,5, a walk there is answered locally and nothing is sent.
  const Command here = ParseCommand("to 2 5", world.SelfAt());
  EXPECT_FALSE(here.send);
  EXPECT_EQ(here.reply, "you are at 2,5 already");
  EXPECT_TRUE(ParseCommand("to 4 5", world.SelfAt()).send) << "another player's cell is walked to";
  EXPECT_EQ(world.DescribeSelf(), "You are on map 1 at (2, 5)");
  // A move of the player's own pawn updates the position that SelfAt gives.
  Lines(world, {Moved(ANN, 3, 5)});
  EXPECT_EQ(world.DescribeSelf(), "You are on map 1 at (3, 5)");
  EXPECT_TRUE(ParseCommand("to 2 5", world.SelfAt()).send);
  EXPECT_EQ(ParseCommand("to 3 5", world.SelfAt()).reply, "you are at 3,5 already");
  // Removing the player's own pawn from the map clears the position.
  Lines(world, {Packet{PACKET_PAWNS_REMOVED, PayloadWriter().U64(ANN).Payload()}});
  EXPECT_FALSE(world.SelfAt()) << "off the map, the player stands nowhere";
  EXPECT_EQ(world.DescribeSelf(), "You are on no map");
}

}  // namespace
