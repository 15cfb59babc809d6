// The result codes of the server's replies to account and player requests,
// in words: what a person at the client needs to know to try again.
#pragma once

#include <cstdint>
#include <string>

namespace vokclient {

// The code's meaning followed by the code itself, e.g. "wrong password
// (code 5)", for the code of a reply of that packet type (4 account
// creation, 6 account login, 9 player creation, 11 player login). A code the
// table does not know is "an unknown result (code N)".
std::string ExplainResult(std::uint8_t replyType, std::uint8_t code);

}  // namespace vokclient
