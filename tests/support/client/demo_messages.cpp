/*
 * Builds the demo game's outgoing script messages and reads incoming ones. Move and Chat are
 * NATIVE_BROADCAST instances with a demo subtype and named members. A step uses a toX and toY of
 * -1, and a walk uses a dx and dy of 0, so one Move class carries both. Incoming values are
 * matched by kind, class and subtype. DescribeMove then words a failed move as a step or a walk,
 * depending on whether a non-negative target is present.
 */
#include "support/client/demo_messages.h"

#include "script/class_registry.h"
#include "world/map/map.h"

namespace vokclient {

namespace {

// A Move that was not answered carries no result.
constexpr std::int32_t NO_RESULT = -1;

// Set appends in call order, so the members are written as dx, dy, toX, toY.
ScriptValue MoveMessage(int dx, int dy, int toX, int toY) {
  return ScriptValue::Instance(NATIVE_BROADCAST, DEMO_MOVE_SUBTYPE)
      .Set("dx", ScriptValue::Integer(dx))
      .Set("dy", ScriptValue::Integer(dy))
      .Set("toX", ScriptValue::Integer(toX))
      .Set("toY", ScriptValue::Integer(toY));
}

bool IsDemoMessage(const ScriptValue& value, std::int32_t subtype) {
  return value.kind == ScriptValue::Kind::Instance && value.classId == NATIVE_BROADCAST &&
         value.subtypeId == subtype;
}

// Null when the member is missing or of another kind, so a malformed message ends up with no
// description.
std::optional<std::string> Text(const ScriptValue& value, const char* member) {
  const ScriptValue* found = value.Member(member);
  if (!found || found->kind != ScriptValue::Kind::String) return std::nullopt;
  return found->text;
}

std::optional<std::int32_t> Integer(const ScriptValue& value, const char* member) {
  const ScriptValue* found = value.Member(member);
  if (!found || found->kind != ScriptValue::Kind::Integer) return std::nullopt;
  return found->integer;
}

// Why a step did not happen, by the map's move result.
std::string Obstacle(std::int32_t result) {
  switch (result) {
    case MOVE_TILE_COLLISION: return "a wall is in the way";
    case MOVE_PAWN_COLLISION: return "someone is in the way";
    case MOVE_LEAVES_MAP: return "that is off the map";
    case MOVE_TOO_FAR: return "a move is one step (DX and DY from -1 to 1)";
    // An unlisted result such as 7 reads "the move failed (result 7)".
    default: return "the move failed (result " + std::to_string(result) + ")";
  }
}

std::optional<std::string> DescribeMove(const ScriptValue& move) {
  const std::optional<std::int32_t> result = Integer(move, "result");
  // No text for a missing result, for NO_RESULT or for a success: only a failed move is described.
  if (!result || *result == NO_RESULT || *result == MOVE_SUCCESS) return std::nullopt;
  // A missing target counts as -1, the same as a step's target, so it is worded as a step.
  const std::int32_t toX = Integer(move, "toX").value_or(-1);
  const std::int32_t toY = Integer(move, "toY").value_or(-1);
  if (toX < 0 || toY < 0) return Obstacle(*result);
  const std::string target = std::to_string(toX) + "," + std::to_string(toY);
  // With toX 8, toY 5 and MOVE_FAIL, this gives "no path to 8,5".
  if (*result == MOVE_FAIL) return "no path to " + target;
  if (*result == MOVE_LEAVES_MAP) return Obstacle(*result);  // the target itself is off the map
  // A walk blocked by a wall reads "the walk to 8,5 stopped: a wall is in the way".
  return "the walk to " + target + " stopped: " + Obstacle(*result);
}

}  // namespace

ScriptValue StepMessage(int dx, int dy) { return MoveMessage(dx, dy, -1, -1); }

ScriptValue WalkMessage(int x, int y) { return MoveMessage(0, 0, x, y); }

ScriptValue ChatMessage(const std::string& text) {
  return ScriptValue::Instance(NATIVE_BROADCAST, DEMO_CHAT_SUBTYPE).Set("text", ScriptValue::String(text));
}

std::optional<std::string> DescribeDemoMessage(const ScriptValue& value) {
  if (IsDemoMessage(value, DEMO_CHAT_SUBTYPE)) {
    const std::optional<std::string> from = Text(value, "from");
    const std::optional<std::string> text = Text(value, "text");
    // A chat that lacks from or text falls through to nullopt, like any object that is not a demo
    // message.
    if (from && text) return *from + ": " + *text;
  } else if (IsDemoMessage(value, DEMO_MOVE_SUBTYPE)) {
    return DescribeMove(value);
  }
  return std::nullopt;
}

}  // namespace vokclient
