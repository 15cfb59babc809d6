#include "net/http_download.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/log.h"
#include "core/text_util.h"
#include "platform/socket.h"
#include "platform/tcp_client.h"

namespace {

constexpr std::size_t RECEIVE_BUFFER_SIZE = 1024 * 1024;
const char* const HEAD_END = "\r\n\r\n";

std::string Decimal(int value) { return LongToText(value, 10); }

// "HTTP/1.x 200" followed by a blank or the end of the line.
bool IsOkStatus(const std::string& line) {
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line.compare(8, 4, " 200") != 0) return false;
  return line.size() == 12 || line[12] == ' ';
}

bool SendAll(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const platform::IoResult result = platform::SendBytes(socket, bytes.data() + sent, bytes.size() - sent);
    if (result.status != platform::IoStatus::Transferred) return false;
    sent += result.count;
  }
  return true;
}

void Fail(const std::string& text, std::FILE* file, int socket) {
  WriteProgramLog(text, LOG_ERROR, false);
  if (file != nullptr) std::fclose(file);
  platform::CloseSocket(socket);
}

}  // namespace

HttpResponseHead::State HttpResponseHead::Feed(const char* bytes, std::size_t count, std::size_t& bodyStart) {
  if (state_ != State::NeedMore) return state_;
  // The end of the head may have begun in an earlier piece.
  const std::size_t searchFrom = head_.size() < 3 ? 0 : head_.size() - 3;
  const std::size_t room = HTTP_MAX_HEAD - head_.size();
  const std::size_t taken = count < room ? count : room;
  head_.append(bytes, taken);
  const std::size_t lineEnd = head_.find("\r\n");
  if (lineEnd != std::string::npos && !IsOkStatus(head_.substr(0, lineEnd))) return state_ = State::Refused;
  const std::size_t end = head_.find(HEAD_END, searchFrom);
  if (end == std::string::npos) {
    if (head_.size() >= HTTP_MAX_HEAD) state_ = State::Refused;
    return state_;
  }
  const std::size_t headSize = end + std::strlen(HEAD_END);
  bodyStart = headSize - (head_.size() - taken);
  head_.resize(headSize);
  return state_ = State::Accepted;
}

std::string HttpResponseHead::StatusLine() const { return head_.substr(0, head_.find("\r\n")); }

int ConnectToServer(const std::string& host, int port) {
  in_addr address{};
  if (platform::IsDottedAddress(host)) {
    const int code = platform::ParseIPv4(host, address);
    if (code != 0) {
      WriteProgramLog("Address " + host + " is invalid or unavailable" + ", error " + Decimal(code), LOG_ERROR, false);
      return -1;
    }
  } else {
    const int code = platform::ResolveIPv4(host, address);
    if (code != 0) {
      WriteProgramLog("Failed gethostbyname for " + host + " error " + Decimal(code), LOG_ERROR, false);
      return -1;
    }
  }
  const platform::ConnectResult result = platform::ConnectTcp(address, port);
  if (!result.created) {
    WriteProgramLog("Error: Could not create socket", LOG_INFO, false);
    return -1;
  }
  if (result.socket == -1) {
    WriteProgramLog("Error: Could not connect to server " + host + ":" + Decimal(port), LOG_INFO, false);
    return -1;
  }
  return result.socket;
}

bool DownloadFile(const std::string& host, const std::string& path, const std::string& localFile, int port) {
  WriteProgramLog("Downloading file: " + path + " from " + host + ":" + Decimal(port), LOG_INFO, false);
  const int socket = ConnectToServer(host, port);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: close\r\nPragma: no-cache\r\nUser-Agent: VOK Client\r\n\r\n";
  if (socket == -1 || !SendAll(socket, request)) {
    Fail("Download file failed connection: " + request, nullptr, socket);
    return false;
  }
  std::FILE* file = std::fopen(localFile.c_str(), "wb");
  if (file == nullptr) {
    Fail("Download file failed to create or open: " + localFile, nullptr, socket);
    return false;
  }
  std::vector<char> buffer(RECEIVE_BUFFER_SIZE);
  HttpResponseHead head;
  std::uint64_t total = 0;
  for (;;) {
    const platform::IoResult received = platform::ReceiveBytes(socket, buffer.data(), buffer.size());
    if (received.status == platform::IoStatus::PeerClosed) break;
    if (received.status != platform::IoStatus::Transferred) {
      Fail("Download file network failure", file, socket);
      return false;
    }
    std::size_t bodyStart = 0;
    if (head.GetState() == HttpResponseHead::State::NeedMore &&
        head.Feed(buffer.data(), received.count, bodyStart) != HttpResponseHead::State::Accepted) {
      if (head.GetState() == HttpResponseHead::State::NeedMore) continue;
      Fail("Download file request failed: " + head.StatusLine(), file, socket);
      return false;
    }
    const std::size_t size = received.count - bodyStart;
    if (size > 0 && std::fwrite(buffer.data() + bodyStart, 1, size, file) != size) {
      Fail("Download file failed to write: " + localFile, file, socket);
      return false;
    }
    total += size;
  }
  if (head.GetState() != HttpResponseHead::State::Accepted) {
    Fail("Download file request failed: " + head.StatusLine(), file, socket);
    return false;
  }
  platform::CloseSocket(socket);
  if (std::fclose(file) != 0) {
    WriteProgramLog("Download file failed to write: " + localFile, LOG_ERROR, false);
    return false;
  }
  ConsoleWriter() << "Total bytes downloaded = " << static_cast<std::int64_t>(total) << "\n";
  return true;
}
