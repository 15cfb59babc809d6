/*
 * Drives DownloadFile against a one-shot loopback server that sends scripted pieces of an answer
 * with pauses between them, then closes, resets or stalls. Each case checks the return value, the
 * target file afterwards, the exact request sent, and a line in the log that SetUp points to the
 * scratch folder. Requests carrying spaces or control bytes must be refused before any connection,
 * and hosts that cannot be reached must fail with their own log lines. HttpResponseHead is also
 * fed an answer split at every byte, and a head longer than HTTP_MAX_HEAD.
 */
#include "net/http_download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;

namespace {

// How the server ends the exchange after its pieces.
enum class Ending { Close, Reset, Stall };

// One-shot HTTP server on loopback: accepts one client, reads its request,
// sends the pieces with a pause between them (so they arrive as separate
// receives), then closes, resets the connection, or stalls until the client
// gives up.
class PieceServer {
 public:
  // The port in the zeroed address is 0, so bind takes a free port and getsockname reads it back;
  // listen runs before the thread starts, so a client can connect even before accept is reached.
  PieceServer(std::vector<std::string> pieces, Ending ending) : pieces_(std::move(pieces)), ending_(ending) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Joining first makes Serve finish before the listener closes.
  ~PieceServer() {
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  // Read only after the download has returned.
  const std::string& Request() const { return request_; }

 private:
  // request_ is written only by this read loop, which ends before any piece is sent, so Request()
  // can be read once the download has returned.
  void Serve() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client == -1) return;
    const int on = 1;
    // Without TCP_NODELAY a small piece could be held back and merged with the next; with it and
    // the 30 ms pause, pieces arrive as separate receives.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    for (const std::string& piece : pieces_) {
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE, which would end
      // the test process.
      send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (ending_ == Ending::Reset) {
      // A zero linger time makes the close below send a reset instead of an orderly end.
      const linger abort{1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // A stalling server reads until the client closes its end, so only the client's own length
    // check or timeout can end the download.
    while (ending_ == Ending::Stall && recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    close(client);
  }

  std::vector<std::string> pieces_;
  Ending ending_;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLogs(scratch.File("vok.log"), scratch.File("chat.log"), scratch.File("player.log")); }
  // The timeout is put back to 0 so a value set by one test does not carry into the next.
  void TearDown() override { SetDownloadTimeout(0); }
  std::string Log() const { return ReadFile(scratch.File("vok.log")); }
  // The files of the scratch folder other than the logs.
  std::size_t OtherFiles() const {
    // Any entry not ending in .log counts, so a leftover temporary file would make the result 2
    // instead of 1.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
      count += entry.path().extension() == ".log" ? 0 : 1;
    }
    return count;
  }
  ScratchFolder scratch;
};

// A failed download leaves the local copy as it was, and no other file.
TEST_F(HttpDownloadTest, AnswersArrivingInPieces) {
  const std::string big(300000, 'b');
  const std::string kept = "the good local copy";
  // Split cases put a cut inside the status line, the blank line or the body. The stalled case
  // succeeds only if the client stops at Content-Length 5, whose name is matched case-blind and
  // whose value is read past the surrounding spaces. A 200 in the body alone does not count, and
  // the failed cases log the status line, or an empty one when nothing was answered.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    Ending ending;
    bool succeeds;
    std::string body;     // the file afterwards
    const char* logLine;  // expected in the log, or nullptr
  } cases[] = {
      {"body split", {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello", " world"}, Ending::Close, true,
       "hello world", nullptr},
      {"blank line split", {"HTTP/1.1 200 OK\r\nX-A: 1\r", "\n", "\r\nbo", "dy"}, Ending::Close, true, "body", nullptr},
      {"status line split", {"HTT", "P/1.0 200 OK\r\n\r\n", big}, Ending::Close, true, big, nullptr},
      {"empty body", {"HTTP/1.1 200 OK\r\n\r\n"}, Ending::Close, true, "", nullptr},
      {"bytes past the stated length", {"HTTP/1.1 200 OK\r\ncontent-LENGTH:  5 \r\n\r\nhello world"},
       Ending::Stall, true, "hello", nullptr},
      {"not found", {"HTTP/1.1 404 Not Found\r\nX: y\r\n\r\nmissing"}, Ending::Close, false, kept,
       "Download file request failed: HTTP/1.1 404 Not Found\n"},
      {"a 200 in the body only", {"HTTP/1.1 500 Oops\r\n\r\nHTTP/1.1 200 OK"}, Ending::Close, false, kept,
       "Download file request failed: HTTP/1.1 500 Oops\n"},
      {"headers never end", {"HTTP/1.1 200 OK\r\n", "X: y\r\n"}, Ending::Close, false, kept,
       "Download file request failed: HTTP/1.1 200 OK\n"},
      {"nothing answered", {}, Ending::Close, false, kept, "Download file request failed: \n"},
      {"connection reset", {"HTTP/1.1 200 OK\r\n\r\npart"}, Ending::Reset, false, kept,
       "Download file network failure"},
      {"shorter than stated", {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nhello"}, Ending::Close, false, kept,
       "Download file ended early: 5 of 20 bytes received for "},
      {"a length that is no number", {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"}, Ending::Close, false,
       kept, "Download file request failed: HTTP/1.1 200 OK\n"},
      {"two lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"}, Ending::Close,
       false, kept, "Download file request failed: HTTP/1.1 200 OK\n"},
  };
  for (const auto& c : cases) {
    const std::string file = scratch.File("download.bin");
    // The kept copy is rewritten for each case, so each failing case must leave it untouched.
    testsupport::WriteFile(file, kept);
    bool result = false;
    std::string request;
    {
      // The server's scope closes before the checks, so its thread has ended and the file is
      // final.
      PieceServer server(c.pieces, c.ending);
      result = DownloadFile("127.0.0.1", "/patch/file.bin", file, server.Port());
      request = server.Request();
    }
    EXPECT_EQ(result, c.succeeds) << c.name;
    EXPECT_EQ(ReadFile(file), c.body) << c.name;
    EXPECT_EQ(OtherFiles(), 1u) << c.name;
    EXPECT_EQ(request,
              "GET /patch/file.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nPragma: no-cache\r\n"
              "User-Agent: VOK Client\r\n\r\n")
        << c.name;
    if (c.logLine != nullptr) {
      EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.name << "\n" << Log();
    }
  }
}

TEST_F(HttpDownloadTest, AStalledServerTimesOut) {
  SetDownloadTimeout(200);
  const std::string file = scratch.File("stalled.bin");
  const std::vector<std::vector<std::string>> answers = {{}, {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart"}};
  for (const auto& pieces : answers) {
    const auto start = std::chrono::steady_clock::now();
    {
      PieceServer server(pieces, Ending::Stall);
      EXPECT_FALSE(DownloadFile("127.0.0.1", "/slow", file, server.Port()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_NE(Log().find("Download file timed out after 200 ms without data"), std::string::npos) << Log();
}

// Nothing listens on this port, so a refusal must come before connecting: the log must hold one
// refusal per case and no connect error. The NUL path is built as a std::string, because a C
// string literal would end at the NUL byte.
TEST_F(HttpDownloadTest, ARequestThatWouldCarryMoreThanItNamesIsRefused) {
  const int port = testsupport::FreeLoopbackPort();
  const struct {
    std::string host;
    std::string path;
  } cases[] = {
      {"127.0.0.1", "/a b"},
      {"127.0.0.1", "/a\r\nX-Injected: 1"},
      {"127.0.0.1", "/a\nb"},
      {"127.0.0.1", "/tab\there"},
      {"127.0.0.1", std::string("/nul") + '\0' + "x"},
      {"127.0.0.1", "/del\x7f"},
      {"127.0.0.1\r\nX: y", "/a"},
      {"exa mple", "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DownloadFile(c.host, c.path, scratch.File("refused.bin"), port)) << c.path;
  }
  const std::string log = Log();
  std::size_t refusals = 0;
  // Searching again from at + 1 counts each refusal line once.
  for (std::size_t at = log.find("Download file refused: "); at != std::string::npos;
       at = log.find("Download file refused: ", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, std::size(cases));
  EXPECT_EQ(log.find("Could not connect"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("refused.bin")));
}

// The cases are a loopback port with no listener, a .invalid name that never resolves, and a
// dotted address whose first number exceeds 255. Each must log its own error followed by the
// request it could not send.
TEST_F(HttpDownloadTest, NoConnectionIsAFailure) {
  const int port = testsupport::FreeLoopbackPort();
  const std::string file = scratch.File("never.bin");
  const struct {
    const char* host;
    const char* logLine;
  } cases[] = {
      {"127.0.0.1", "Error: Could not connect to server 127.0.0.1:"},
      {"no-such-host.invalid", "Failed gethostbyname for no-such-host.invalid error "},
      {"300.1.1.1", "Address 300.1.1.1 is invalid or unavailable, error "},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DownloadFile(c.host, "/x", file, port)) << c.host;
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.host;
    EXPECT_NE(Log().find(std::string("Download file failed connection: GET /x HTTP/1.1\r\nHost: ") + c.host),
              std::string::npos)
        << c.host;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.host;
  }
  EXPECT_EQ(ConnectToServer("127.0.0.1", port), -1);
}

// The answer's head is 25 bytes, so the body starts at offset 25. At cut 27 the first Feed accepts
// with start 25, and the body is "BO" plus "DY". At cut 10 it needs more, and start 15 in the
// second chunk gives offset 10 + 15 = 25. Starting at 99 shows that Feed overwrites start.
TEST(HttpResponseHeadTest, HeadIsBoundedAndSplitAnywhere) {
  const std::string answer = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY";
  for (std::size_t cut = 1; cut < answer.size(); ++cut) {
    HttpResponseHead head;
    std::size_t start = 99;
    HttpResponseHead::State state = head.Feed(answer.data(), cut, start);
    std::string body = state == HttpResponseHead::State::Accepted ? answer.substr(start, cut - start) : "";
    if (state == HttpResponseHead::State::NeedMore) {
      state = head.Feed(answer.data() + cut, answer.size() - cut, start);
      body = answer.substr(cut + start);
    } else {
      body += answer.substr(cut);
    }
    EXPECT_EQ(state, HttpResponseHead::State::Accepted) << cut;
    EXPECT_EQ(body, "BODY") << cut;
  }
  // A status line followed by HTTP_MAX_HEAD bytes with no line end exceeds the bound, so the head
  // is refused instead of growing without end.
  HttpResponseHead endless;
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string filler(HTTP_MAX_HEAD, 'x');
  std::size_t start = 0;
  endless.Feed(status.data(), status.size(), start);
  EXPECT_EQ(endless.Feed(filler.data(), filler.size(), start), HttpResponseHead::State::Refused);
}

}  // namespace
