// Account creation and login packets built from arbitrary client bytes, fed
// to the real dispatch with a player.db in a scratch folder. The first byte
// picks the packet (odd: create, even: log in), the rest is its payload.
// Whatever the bytes, the handlers read inside them and answer or stay silent.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "db/async_database.h"
#include "db/database.h"
#include "net/packet_dispatch.h"
#include "net/packet_queue.h"
#include "world/player/accounts.h"

namespace {

const char* const SCHEMA =
    "CREATE TABLE account (key INTEGER PRIMARY KEY, name TEXT, email TEXT, password TEXT);"
    "CREATE TABLE player (key INTEGER PRIMARY KEY, account_key INTEGER, name TEXT, status INTEGER,"
    " datetime TEXT, map INTEGER, posx INTEGER, posy INTEGER);"
    "INSERT INTO account (name, email, password) VALUES ('a', '', 'b');"
    "INSERT INTO player (account_key, name) VALUES (1, 'p');";

bool OpenPlayerDatabase() {
  char folder[] = "/tmp/vok-fuzz-accounts-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  const std::string path = std::string(folder) + "/player.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const bool made = sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  InitLogs(std::string(folder) + "/vok.log", std::string(folder) + "/chat.log", std::string(folder) + "/player.log");
  return made && ConnectDatabase(DB_PLAYER, path) && ConnectAsyncDatabase(DB_PLAYER, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = OpenPlayerDatabase();
  if (!ready || size == 0 || size > 4096) return 0;
  const std::size_t frameSize = size + 2;
  std::string frame(frameSize, '\0');
  frame[0] = static_cast<char>(frameSize >> 8);
  frame[1] = static_cast<char>(frameSize & 0xFF);
  frame[2] = static_cast<char>((data[0] & 1) != 0 ? 3 : 5);
  frame.replace(3, size - 1, reinterpret_cast<const char*>(data + 1), size - 1);
  const RawPacket raw(reinterpret_cast<const std::uint8_t*>(frame.data()), static_cast<int>(frameSize), 5);
  const configStruct settings;
  HandleReceivedPacket(settings, raw);
  WaitForPasswordChecks();
  RunAsyncDatabasePass();
  CheckPendingAccountCreations();
  PacketQueue::FreeAll();
  LoggedInAccounts.clear();
  PendingAccountCreations.clear();
  QueryDatabase(DB_PLAYER, "DELETE FROM account WHERE key > 1");
  return 0;
}
