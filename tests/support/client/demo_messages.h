// The demo game's own message classes (games/demo/scripts/init.nut):
// subclasses of vokBroadcast with the subtype ids its types.db gives them.
// A client sends a Move (a step, or a walk to a tile) and a Chat line; the
// server passes Chat lines on to the players of the map and answers a Move
// that did nothing with the Move and the result of the failed step.
#pragma once

#include "support/client/script_value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vokclient {

constexpr std::int32_t DEMO_MOVE_SUBTYPE = 1;
constexpr std::int32_t DEMO_CHAT_SUBTYPE = 2;

ScriptValue StepMessage(int dx, int dy);
ScriptValue WalkMessage(int x, int y);
ScriptValue ChatMessage(const std::string& text);

// A demo message as a person reads it: "Ann: hello", "no path to 8,5", "a
// wall is in the way". No value for any other script object.
std::optional<std::string> DescribeDemoMessage(const ScriptValue& value);

}  // namespace vokclient
