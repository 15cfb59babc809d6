#include "net/http_download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;

namespace {

// One-shot HTTP server on loopback: accepts one client, reads its request,
// sends the pieces with a pause between them (so they arrive as separate
// receives), then closes, or resets the connection when asked.
class PieceServer {
 public:
  PieceServer(std::vector<std::string> pieces, bool reset) : pieces_(std::move(pieces)), reset_(reset) {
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
  ~PieceServer() {
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  // Read only after the download has returned.
  const std::string& Request() const { return request_; }

 private:
  void Serve() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client == -1) return;
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    for (const std::string& piece : pieces_) {
      send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (reset_) {
      const linger abort{1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(client);
  }

  std::vector<std::string> pieces_;
  bool reset_;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLogs(scratch.File("vok.log"), scratch.File("chat.log"), scratch.File("player.log")); }
  std::string Log() const { return ReadFile(scratch.File("vok.log")); }
  ScratchFolder scratch;
};

TEST_F(HttpDownloadTest, AnswersArrivingInPieces) {
  const std::string big(300000, 'b');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    bool reset;
    bool succeeds;
    std::string body;     // the file afterwards
    const char* logLine;  // expected in the log, or nullptr
  } cases[] = {
      {"body split", {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello", " world"}, false, true, "hello world", nullptr},
      {"blank line split", {"HTTP/1.1 200 OK\r\nX-A: 1\r", "\n", "\r\nbo", "dy"}, false, true, "body", nullptr},
      {"status line split", {"HTT", "P/1.0 200 OK\r\n\r\n", big}, false, true, big, nullptr},
      {"empty body", {"HTTP/1.1 200 OK\r\n\r\n"}, false, true, "", nullptr},
      {"not found", {"HTTP/1.1 404 Not Found\r\nX: y\r\n\r\nmissing"}, false, false, "",
       "Download file request failed: HTTP/1.1 404 Not Found\n"},
      {"a 200 in the body only", {"HTTP/1.1 500 Oops\r\n\r\nHTTP/1.1 200 OK"}, false, false, "",
       "Download file request failed: HTTP/1.1 500 Oops\n"},
      {"headers never end", {"HTTP/1.1 200 OK\r\n", "X: y\r\n"}, false, false, "",
       "Download file request failed: HTTP/1.1 200 OK\n"},
      {"nothing answered", {}, false, false, "", "Download file request failed: \n"},
      {"connection reset", {"HTTP/1.1 200 OK\r\n\r\npart"}, true, false, "part", "Download file network failure"},
  };
  for (const auto& c : cases) {
    const std::string file = scratch.File("download.bin");
    bool result = false;
    std::string request;
    {
      PieceServer server(c.pieces, c.reset);
      result = DownloadFile("127.0.0.1", "/patch/file.bin", file, server.Port());
      request = server.Request();
    }
    EXPECT_EQ(result, c.succeeds) << c.name;
    EXPECT_EQ(ReadFile(file), c.body) << c.name;
    EXPECT_EQ(request,
              "GET /patch/file.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nPragma: no-cache\r\n"
              "User-Agent: VOK Client\r\n\r\n")
        << c.name;
    if (c.logLine != nullptr) {
      EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.name << "\n" << Log();
    }
  }
}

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
  HttpResponseHead endless;
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string filler(HTTP_MAX_HEAD, 'x');
  std::size_t start = 0;
  endless.Feed(status.data(), status.size(), start);
  EXPECT_EQ(endless.Feed(filler.data(), filler.size(), start), HttpResponseHead::State::Refused);
}

}  // namespace
