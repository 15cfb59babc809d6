// Account creation and login through the real dispatch, against a player.db
// with the fixture game's schema.
#include "world/player/accounts.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "script/binding/binding.h"
#include "script/script_errors.h"
#include "support/test_support.h"
#include "world/player/password_hash.h"
#include "net/connection_identity.h"
#include "net/packet_dispatch.h"
#include "world/player/player_db_fixture.h"
#include "world/player/player_life_cycle.h"

namespace {

using playertest::Bytes;
using playertest::Frame;

// The test clock's reading, in milliseconds; SetUp starts it at 1000 and only a test moves it,
// which is how the creation timeout is reached without waiting.
std::int64_t fakeNowMs = 0;
// Installed through SetAccountClock, so the account code reads this shared value as the time.
std::int64_t FakeClock() { return fakeNowMs; }

// The reply frame holding only a code.
Bytes CodeReply(std::uint8_t type, std::uint8_t code) { return playertest::RawFrame(type, {code}); }

// Clears the global login, creation and logout state before each test, so one case's leftovers
// never answer or block the next.
class AccountsTest : public playertest::PlayerDatabaseTest {
 protected:
  void SetUp() override {
    PlayerDatabaseTest::SetUp();
    LoggedInAccounts.clear();
    PendingAccountCreations.clear();
    LogoutQueue.clear();
    fakeNowMs = 1000;
    SetAccountClock(&FakeClock);
  }
  void TearDown() override {
    DropPasswordChecks();
    SetLoginBudgetMilliseconds(-1);
    SetAccountClock(nullptr);
    PlayerDatabaseTest::TearDown();
  }

  // The frame handled, and its password work (if any) done and settled, as
  // a later frame would find it.
  void Answer(int socket, const Bytes& frame) {
    Receive(socket, frame);
    WaitForPasswordChecks();
  }
  void Create(int socket, const std::string& name, const std::string& password) {
    Answer(socket, Frame(3, {name, name + "@example.org", password}));
  }
  void Login(int socket, const std::string& name, const std::string& password) {
    // Frame type 5 is the login; its reply is frame type 6.
    Answer(socket, Frame(5, {name, password}));
  }
  // The writer's pass, then one frame's check.
  void Settle() {
    Flush();
    CheckPendingAccountCreations();
  }
  void AddAccount(const std::string& name, const std::string& stored) {
    Sql("INSERT INTO account (name, email, password) VALUES ('" + name + "', '', '" + stored + "')");
  }
};

// Each case runs on a fresh socket, so one socket's waiting creation never refuses the next case,
// and each gets exactly one type-4 reply.
TEST_F(AccountsTest, CreationCodes) {
  AddAccount("taken", HashPassword("pw"));
  struct Case {
    const char* what;
    Bytes frame;
    std::uint8_t code;
  } cases[] = {
      {"empty name and password: the name is tested first", Frame(3, {"", "e", ""}), ACCOUNT_NAME_INVALID},
      {"empty password", Frame(3, {"ann", "e", ""}), ACCOUNT_PASSWORD_INVALID},
      {"name exists", Frame(3, {"taken", "e", "pw"}), ACCOUNT_NAME_EXISTS},
      {"no fields at all read as empty", playertest::RawFrame(3, {}), ACCOUNT_NAME_INVALID},
      {"an unterminated name reads as empty", playertest::RawFrame(3, {'a', 'b'}), ACCOUNT_NAME_INVALID},
      {"a name differing in case is another account", Frame(3, {"Taken", "e", "pw"}), ACCOUNT_CREATED},
      {"a fresh name", Frame(3, {"ann", "ann@example.org", "secret"}), ACCOUNT_CREATED},
  };
  // Pre-incremented in the loop, so the first case uses socket 11.
  int socket = 10;
  for (const Case& c : cases) {
    Answer(++socket, c.frame);
    // Settled at once, so a created row already exists when the next case checks names.
    Settle();
    EXPECT_EQ(TakeSent(socket), std::vector<Bytes>{CodeReply(4, c.code)}) << c.what;
  }
  EXPECT_TRUE(PendingAccountCreations.empty());
  // Ordered by key, this is insertion order: the planted "taken", then "Taken" and "ann"; no
  // refused case wrote a row.
  EXPECT_EQ(Column("SELECT name FROM account ORDER BY key"), (std::vector<std::string>{"taken", "Taken", "ann"}));
  EXPECT_EQ(Column("SELECT email FROM account WHERE name = 'ann'"), std::vector<std::string>{"ann@example.org"});
}

TEST_F(AccountsTest, PasswordsAreStoredAsSaltedHashesOnly) {
  Create(1, "ann", "secret");
  Create(2, "bob", "secret");
  Settle();
  Settle();
  const std::vector<std::string> stored = Column("SELECT password FROM account ORDER BY key");
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& hash : stored) {
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("secret"), std::string::npos);
    EXPECT_TRUE(VerifyPassword(hash, "secret"));
    EXPECT_FALSE(VerifyPassword(hash, "Secret"));
  }
  // Same password, different stored text: the salts must differ.
  EXPECT_NE(stored[0], stored[1]) << "each hash has its own salt";
  EXPECT_EQ(TakeLog().find("secret"), std::string::npos);
}

// Refusals come at once, before any write: a socket's second creation gets ACCOUNT_CREATE_ERROR,
// and another socket's same name gets ACCOUNT_NAME_EXISTS even though "ann" is not yet in the
// table.
TEST_F(AccountsTest, OneWaitingCreationPerSocketAndPerName) {
  Create(1, "ann", "pw");
  Create(1, "bob", "pw");  // the socket's first creation still waits
  Create(2, "ann", "pw");  // another client is creating this name
  EXPECT_EQ(TakeSent(1), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATE_ERROR)});
  EXPECT_EQ(TakeSent(2), std::vector<Bytes>{CodeReply(4, ACCOUNT_NAME_EXISTS)});
  // One settle answers socket 1's "ann"; "bob" was never queued, so only one row exists.
  Settle();
  EXPECT_EQ(TakeSent(1), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATED)});
  EXPECT_EQ(Column("SELECT name FROM account"), std::vector<std::string>{"ann"});
}

TEST_F(AccountsTest, AtMostOneCreationIsSettledPerFrameAndTheRestTimeOut) {
  Create(1, "ann", "pw");
  Create(2, "bob", "pw");
  Settle();
  EXPECT_EQ(TakeSent(1).size(), 1u);
  EXPECT_TRUE(TakeSent(2).empty());
  // No flush is needed here: the earlier flush wrote both rows, and only the one-per-check limit
  // held "bob" back.
  CheckPendingAccountCreations();
  EXPECT_EQ(TakeSent(2), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATED)});

  // An insert the writer never gets to: still waiting at exactly ten
  // seconds, timed out after.
  Create(3, "cid", "pw");
  // The creation waited from 1000 ms; at 11000, exactly 10000 later, it still waits, and at 11001
  // it times out.
  fakeNowMs += 10000;
  CheckPendingAccountCreations();
  EXPECT_TRUE(TakeSent(3).empty());
  fakeNowMs += 1;
  CheckPendingAccountCreations();
  EXPECT_EQ(TakeSent(3), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATE_TIMED_OUT)});
  EXPECT_TRUE(PendingAccountCreations.empty());
}

TEST_F(AccountsTest, AFailedInsertIsAnsweredAtOnce) {
  // The trigger aborts only the insert of "cid", so "dan" in the same flush is written.
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON account WHEN NEW.name = 'cid' BEGIN SELECT RAISE(ABORT, 'full'); END");
  Create(3, "cid", "pw");
  Create(4, "dan", "pw");
  CheckPendingAccountCreations();  // nothing written yet: nothing settled
  EXPECT_TRUE(TakeSent(3).empty());
  // The flush fails "cid"'s insert and this check answers it; "dan" waits for the next check,
  // since even a failure uses the frame's one settlement.
  Settle();
  EXPECT_EQ(TakeSent(3), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATE_ERROR)});
  CheckPendingAccountCreations();
  EXPECT_EQ(TakeSent(4), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATED)});
  EXPECT_TRUE(PendingAccountCreations.empty());
}

TEST_F(AccountsTest, AClosedConnectionDropsItsWaitingCreation) {
  Create(1, "ann", "pw");
  Create(2, "bob", "pw");
  // An empty type-0 frame is the close notice; it drops socket 1's waiting creation, so no reply
  // ever comes.
  Receive(1, playertest::RawFrame(0, {}));  // the close notice
  Receive(2, Frame(7, {}));                 // a logout keeps the creation
  Settle();
  Settle();
  EXPECT_TRUE(TakeSent(1).empty());
  EXPECT_EQ(TakeSent(2), std::vector<Bytes>{CodeReply(4, ACCOUNT_CREATED)});
}

TEST_F(AccountsTest, LoginCodes) {
  AddAccount("ann", HashPassword("secret"));
  AddAccount("cy", HashPassword("pw"));
  // Account key 1 is "ann" and key 2 is "cy", by insertion order, so "ann" owns p1 and p2.
  Sql("INSERT INTO player (account_key, name) VALUES (1, 'p1'), (2, 'other'), (1, 'p2')");
  // The leading two bytes equal the frame's 13-byte size; then type 6 and code 0, socket 0x10102
  // as 0x01 0x02, the count 2, and each name NUL-terminated.
  const Bytes listOfAnn = {0x00, 0x0D, 6, 0, 0x01, 0x02, 2, 'p', '1', 0, 'p', '2', 0};
  struct Case {
    const char* what;
    int socket;
    std::vector<std::string> fields;
    Bytes reply;
  } cases[] = {
      {"empty name", 1, {"", "secret"}, CodeReply(6, ACCOUNT_LOGIN_NAME_INVALID)},
      {"empty password", 1, {"ann", ""}, CodeReply(6, ACCOUNT_LOGIN_PASSWORD_INVALID)},
      {"no such account", 1, {"nobody", "x"}, CodeReply(6, ACCOUNT_LOGIN_NOT_FOUND)},
      {"case differs: another name", 1, {"ANN", "secret"}, CodeReply(6, ACCOUNT_LOGIN_NOT_FOUND)},
      {"wrong password", 1, {"ann", "Secret"}, CodeReply(6, ACCOUNT_LOGIN_AUTH_FAILED)},
      {"the stored hash is no password", 1, {"ann", "$argon2id$"}, CodeReply(6, ACCOUNT_LOGIN_AUTH_FAILED)},
      {"success lists the players, socket's low 16 bits", 0x10102, {"ann", "secret"}, listOfAnn},
      {"a second login on the socket", 0x10102, {"cy", "pw"}, CodeReply(6, ACCOUNT_LOGIN_ALREADY_ACTIVE)},
      {"the same account from another socket", 7, {"ann", "secret"},
       {0x00, 0x0D, 6, 0, 0x00, 0x07, 2, 'p', '1', 0, 'p', '2', 0}},
  };
  for (const Case& c : cases) {
    // All failures share socket 1, and none logs it in, so the success on 0x10102 is the first
    // login either socket holds.
    Answer(c.socket, Frame(5, c.fields));
    EXPECT_EQ(TakeSent(c.socket), std::vector<Bytes>{c.reply}) << c.what;
  }
  // Maps socket to account key: account 1 is logged in on two sockets at once, and socket 1's
  // failures left no entry.
  EXPECT_EQ(LoggedInAccounts, (std::map<int, std::int64_t>{{7, 1}, {0x10102, 1}}));
  const std::string log = TakeLog();
  EXPECT_NE(log.find("[ACCT 1] Account login: ann socket 1\n"), std::string::npos) << "logged before the check";
  EXPECT_NE(log.find("[ACCT 1] Account login: ann socket 7\n"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(AccountsTest, LoginFailuresOfTheDatabaseAreCodeOne) {
  AddAccount("ann", HashPassword("pw"));
  Sql("ALTER TABLE player RENAME TO gone");
  Login(1, "ann", "pw");
  // Without its list the client would wait for ever: told, and not logged in.
  EXPECT_EQ(TakeSent(1), std::vector<Bytes>{CodeReply(6, ACCOUNT_LOGIN_ERROR)});
  EXPECT_TRUE(LoggedInAccounts.empty());
  Sql("ALTER TABLE account RENAME TO gone_too");
  Login(1, "ann", "pw");
  EXPECT_EQ(TakeSent(1), std::vector<Bytes>{CodeReply(6, ACCOUNT_LOGIN_ERROR)});
}

TEST_F(AccountsTest, ALegacyClearRowIsVerifiedOnceAndUpgraded) {
  AddAccount("old", "pw1");
  Login(1, "old", "wrong");
  Flush();
  EXPECT_EQ(Column("SELECT password FROM account"), std::vector<std::string>{"pw1"}) << "a failed login changes nothing";
  Login(1, "old", "pw1");
  // A success reply with a count of 0: this account owns no players.
  EXPECT_EQ(TakeSent(1).back(), (Bytes{0x00, 0x07, 6, 0, 0x00, 0x01, 0}));
  Flush();
  const std::vector<std::string> stored = Column("SELECT password FROM account");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].rfind("$argon2id$", 0), 0u);
  EXPECT_FALSE(NeedsUpgrade(stored[0]));
  Login(2, "old", "pw1");
  EXPECT_EQ(TakeSent(2), (std::vector<Bytes>{{0x00, 0x07, 6, 0, 0x00, 0x02, 0}}));
}

TEST_F(AccountsTest, TheListCountsAtMost255Players) {
  AddAccount("many", HashPassword("pw"));
  // The recursive CTE counts 1 to 300, giving the account players "p1" to "p300".
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
      " INSERT INTO player (account_key, name) SELECT 1, 'p' || i FROM n");
  Login(1, "many", "pw");
  const std::vector<Bytes> sent = TakeSent(1);
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& reply = sent[0];
  ASSERT_GT(reply.size(), 6u);
  EXPECT_EQ(reply[6], 255);
  EXPECT_EQ(std::count(reply.begin() + 7, reply.end(), 0), 255);
  EXPECT_EQ(reply.back(), 0);
}

TEST_F(AccountsTest, LogoutAndCloseNoticeEndTheAccountLogin) {
  AddAccount("ann", HashPassword("pw"));
  Login(1, "ann", "pw");
  Login(2, "ann", "pw");
  // Socket 1 is ended by logout and socket 2 by the close notice, so both map entries go.
  Receive(1, Frame(7, {}));
  Receive(2, playertest::RawFrame(0, {}));
  EXPECT_TRUE(LoggedInAccounts.empty());
  Login(1, "ann", "pw");
  EXPECT_EQ(TakeSent(1).back()[3], ACCOUNT_LOGIN_OK);
  // The key as text, with "0" for a socket that holds no login.
  EXPECT_EQ(AccountKeyText(1), "1");
  EXPECT_EQ(AccountKeyText(2), "0");
}

// --- through the frame's dispatch ---------------------------------------------------

// The types of frames, in order.
std::vector<int> TypesOf(const std::vector<Bytes>& frames) {
  std::vector<int> types;
  // Byte 2 is the frame's type; a frame too short to hold it is recorded as -1.
  for (const Bytes& frame : frames) types.push_back(frame.size() > 2 ? frame[2] : -1);
  return types;
}

TEST_F(AccountsTest, AClientsLaterPacketsWaitForItsPasswordCheckAndOthersGoOn) {
  AddAccount("ann", HashPassword("pw"));
  Queue(1, Frame(5, {"ann", "pw"}));
  Queue(1, Frame(10, {"nobody"}));  // answered "not logged in" if it overtook the login
  Queue(1, Frame(1, {}));
  Queue(2, Frame(1, {}));
  Dispatch();
  EXPECT_TRUE(TakeSent(1).empty()) << "the check is off the frame thread";
  EXPECT_EQ(TypesOf(TakeSent(2)), std::vector<int>{2});
  EXPECT_TRUE(HasPasswordCheckInFlight(1));
  // Socket 1's frames of types 10 and 1 are kept behind its pending login; socket 2 is not held
  // up.
  EXPECT_EQ(KeptPacketCount(), 2u);

  WaitForPasswordChecks();  // a later frame finds the check done
  Dispatch();
  const std::vector<Bytes> sent = TakeSent(1);
  // Held frames are replayed in queue order once the login settles, so the player lookup sees the
  // login.
  EXPECT_EQ(TypesOf(sent), (std::vector<int>{6, 11, 2}));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0][3], ACCOUNT_LOGIN_OK);
  EXPECT_EQ(sent[1], playertest::RawFrame(11, {0, 1, 3})) << "no such player, not \"not logged in\"";
  EXPECT_EQ(KeptPacketCount(), 0u);
}

TEST_F(AccountsTest, AFloodOfPasswordsGetsOneCheckAFrameAndEveryAnswer) {
  AddAccount("ann", HashPassword("pw"));
  constexpr int WRONG = 12;
  for (int i = 0; i < WRONG; ++i) Queue(1, Frame(5, {"ann", "wrong"}));
  Queue(1, Frame(5, {"ann", "pw"}));
  // Thirteen frames, one check each: 0 to 11 carry the wrong password, and frame 12 the right one.
  for (int frame = 0; frame <= WRONG; ++frame) {
    Dispatch();
    EXPECT_TRUE(TakeSent(1).empty()) << "frame " << frame << ": the check is off the frame thread";
    WaitForPasswordChecks();
    const std::vector<Bytes> sent = TakeSent(1);
    ASSERT_EQ(TypesOf(sent), std::vector<int>{6}) << "frame " << frame;
    EXPECT_EQ(sent[0][3], frame < WRONG ? ACCOUNT_LOGIN_AUTH_FAILED : ACCOUNT_LOGIN_OK) << "frame " << frame;
  }
  EXPECT_EQ(KeptPacketCount(), 0u);
  EXPECT_EQ(LoggedInAccounts.count(1), 1u);
}

TEST_F(AccountsTest, EachClientHasAFairShareOfAFrameInItsOwnOrder) {
  // Socket 3 queues 20 packets, so with 8 a frame it is served 8, 8, then 4; socket 4's two go in
  // the first frame.
  SetPacketsPerClientPerFrame(8);
  for (int i = 0; i < 10; ++i) {
    Queue(3, Frame(1, {}));
    Queue(3, Frame(10, {"x"}));  // not logged in: 11, code 1
  }
  Queue(4, Frame(1, {}));
  Queue(4, Frame(1, {}));
  std::vector<Bytes> three;
  for (std::size_t expected : {8u, 8u, 4u}) {
    Dispatch();
    const std::vector<Bytes> sent = TakeSent(3);
    EXPECT_EQ(sent.size(), expected);
    three.insert(three.end(), sent.begin(), sent.end());
    // three.size() is 8 only after the first frame, the only one in which socket 4 is answered.
    EXPECT_EQ(TakeSent(4).size(), three.size() == 8u ? 2u : 0u) << "the other client's share is its own";
  }
  SetPacketsPerClientPerFrame(0);
  std::vector<int> alternating;
  // Socket 3 alternated types 1 and 10, whose replies are 2 and 11, so the replies must alternate
  // in that order.
  for (int i = 0; i < 10; ++i) alternating.insert(alternating.end(), {2, 11});
  EXPECT_EQ(TypesOf(three), alternating);
  EXPECT_EQ(KeptPacketCount(), 0u);
}

TEST_F(AccountsTest, PlayerLoginsPastTheFramesBudgetWaitTheirTurnFirstComeFirstServed) {
  SetLoginBudgetMilliseconds(0);  // one login a frame
  // Not logged in to an account, each login is answered 11, code 1: still a
  // login for the budget.
  Queue(7, Frame(10, {"x"}));
  Queue(5, Frame(10, {"x"}));
  Queue(2, Frame(10, {"x"}));
  Queue(2, Frame(1, {}));  // behind its login, whatever its type
  Queue(4, Frame(1, {}));
  Queue(7, Frame(10, {"x"}));
  // The refusal names socket 7 in its bytes 0x00 0x07, followed by PLAYER_LOGIN_ERROR.
  const Bytes refused = playertest::RawFrame(11, {0, 7, PLAYER_LOGIN_ERROR});
  struct Step {
    std::vector<int> seven, five, two, four;
  } frames[] = {
      {{11}, {}, {}, {2}},    // others' packets go on beside the frame's one login
      {{}, {11}, {}, {}},     // the oldest kept login next, not the lowest socket
      {{}, {}, {11, 2}, {}},  // a login's later packets go on with it
      {{11}, {}, {}, {}},
  };
  // Trace: frame one serves socket 7's first login, plus socket 4's type 1. Frame two serves
  // socket 5, queued before socket 2. Frame three serves socket 2's login, with its type 1 right
  // behind it. Frame four serves socket 7's second login.
  for (const Step& frame : frames) {
    Dispatch();
    const std::vector<Bytes> seven = TakeSent(7);
    EXPECT_EQ(TypesOf(seven), frame.seven);
    if (!seven.empty()) {
      EXPECT_EQ(seven[0], refused);
    }
    EXPECT_EQ(TypesOf(TakeSent(5)), frame.five);
    EXPECT_EQ(TypesOf(TakeSent(2)), frame.two);
    EXPECT_EQ(TypesOf(TakeSent(4)), frame.four);
  }
  EXPECT_EQ(KeptPacketCount(), 0u);

  SetLoginBudgetMilliseconds(-1);  // the default holds a frame's few cheap logins
  // With the budget at -1, all three sockets' logins are answered in one dispatch.
  for (int socket = 1; socket <= 3; ++socket) Queue(socket, Frame(10, {"x"}));
  Dispatch();
  for (int socket = 1; socket <= 3; ++socket) EXPECT_EQ(TypesOf(TakeSent(socket)), std::vector<int>{11});
}

TEST_F(AccountsTest, AClosedClientKeepsItsNumberUntilItsKeptCloseNoticeIsHandled) {
  AddAccount("ann", HashPassword("pw"));
  // Taken before any frame, so the check below can tell whether this connection's number is still
  // current.
  const ConnectionId client = CurrentConnection(5);
  Queue(5, Frame(5, {"ann", "pw"}));
  // An empty frame queued here is the close notice; it is kept behind the pending login, not
  // handled at once.
  Queue(5, {});  // the close notice, behind the login
  Dispatch();
  EXPECT_TRUE(IsCurrentConnection(client)) << "its number could go to a stranger while its login is pending";
  WaitForPasswordChecks();
  EXPECT_EQ(LoggedInAccounts.count(5), 1u);
  // The kept close notice is handled only now, after the login it followed has settled.
  Dispatch();
  EXPECT_TRUE(LoggedInAccounts.empty()) << "the close notice ends the login it followed";
  EXPECT_FALSE(IsCurrentConnection(client));
}

// The VM is set up before the handlers are installed into it, and shut down before the account
// fixture tears down.
class AccountScriptTest : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    ASSERT_TRUE(ScriptVM::Init());
    InstallScriptHandlers(ScriptVM::GetVMPtr());
  }
  void TearDown() override {
    ScriptVM::Shutdown();
    AccountsTest::TearDown();
  }
  void RunScript(const char* text) { ScriptVM::RunScript(ScriptVM::CompileBuffer(text, "accounts.nut")); }
  SquirrelObject Global(const char* name) { return ScriptVM::GetRootTable().GetValue(name); }
};

TEST_F(AccountScriptTest, OnAccountLoginHearsEachLoginAndItsErrorsAreLogged) {
  AddAccount("ann", HashPassword("pw"));
  Login(1, "ann", "pw");  // no callback yet: the call fails, and says so
  EXPECT_EQ(testsupport::CountOccurrences(TakeLog(), "Error: Call to script function onAccountLogin() failed: "), 1);
  EXPECT_EQ(LoggedInAccounts.count(1), 1u);
  RunScript("heard <- \"\";\n"
            "function onAccountLogin(socket, name, key) {\n"
            "  heard = socket + \"/\" + name + \"/\" + key + \"/\" + typeof key;\n"
            "}\n");
  Login(2, "ann", "pw");
  // Each argument is joined into the text; "string" shows the key reaches the script as text, "1",
  // not as a number.
  EXPECT_STREQ(Global("heard").ToString(), "2/ann/1/string");

  // Replaces the callback with one that throws, to show that the error is logged while the login
  // stands.
  RunScript("function onAccountLogin(socket, name, key) { throw \"boom\"; }");
  Login(3, "ann", "pw");
  EXPECT_NE(TakeLog().find("Error: Call to script function onAccountLogin() failed: "), std::string::npos);
  EXPECT_EQ(LoggedInAccounts.count(3), 1u) << "a script error does not undo the login";
  EXPECT_EQ(TakeSent(3).size(), 1u);
}

}  // namespace
