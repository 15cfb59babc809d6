/*
 * Downloads one file over HTTP/1.1. DownloadFile refuses a host or path holding blanks or control
 * bytes, connects through ConnectToServer, sends a GET that asks the server to close afterwards,
 * and streams the answer into a temporary file that takes the local file's place only once Receive
 * succeeds. HttpResponseHead gathers the head across reads, refuses any status but 200 and reads
 * Content-Length; Download::Take writes what follows the head, cut at the stated length. The
 * timeout, held in an atomic, is used for the connect and named when a read ends without data.
 */
#include "net/http_download.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/log.h"
#include "core/text_util.h"
#include "platform/socket.h"
#include "platform/tcp_client.h"
#include "platform/temp_file.h"

namespace {

constexpr std::size_t RECEIVE_BUFFER_SIZE = 1024 * 1024;
const char* const HEAD_END = "\r\n\r\n";
// The downloaded file is made as any new file.
constexpr unsigned DOWNLOADED_FILE_MODE = 0666;

// SetDownloadTimeout puts the default back for zero or negative values.
std::atomic<int> downloadTimeoutMs{DEFAULT_DOWNLOAD_TIMEOUT_MS};

std::string Decimal(int value) { return LongToText(value, 10); }

// "HTTP/1.x 200" followed by a blank or the end of the line.
bool IsOkStatus(const std::string& line) {
  // Position 7, the minor version digit, is not checked: "HTTP/1.1 200 OK" passes, while "HTTP/1.1
  // 2000" fails because position 12 is not a blank.
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line.compare(8, 4, " 200") != 0) return false;
  return line.size() == 12 || line[12] == ' ';
}

// Text that goes into the request line or the Host header as it is: a blank
// or a line break would end the field early and let the rest pass for more
// of the request.
bool IsRequestToken(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes up to and including the blank, and DEL, are refused; bytes above 0x7F pass.
    if (byte <= ' ' || byte == 0x7F) return false;
  }
  return true;
}

// A decimal number of at most 18 digits, blanks around it allowed.
bool ParseLength(const std::string& text, std::uint64_t& value) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  // The 18-digit cap keeps the value below 10^18, so it cannot overflow 64 bits; an empty or
  // all-blank text is refused, and " 42\t" reads as 42.
  if (first == std::string::npos || last - first + 1 > 18) return false;
  value = 0;
  for (std::size_t i = first; i <= last; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return true;
}

// Loops because one send may take only part of the bytes; any status but Transferred gives up with
// the rest unsent.
bool SendAll(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const platform::IoResult result = platform::SendBytes(socket, bytes.data() + sent, bytes.size() - sent);
    if (result.status != platform::IoStatus::Transferred) return false;
    sent += result.count;
  }
  return true;
}

// One download's connection and file; whatever happens, the socket is closed
// and a file that was not finished is removed.
class Download {
 public:
  Download(const std::string& localFile, int socket)
      : localFile_(localFile), socket_(socket), file_(localFile, DOWNLOADED_FILE_MODE) {}
  // Closing here covers every return from Receive and Finish.
  ~Download() { platform::CloseSocket(socket_); }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  bool Opened() const { return file_.Get() != nullptr; }
  // Receives the answer into the file; false when it failed (logged).
  bool Receive();
  // Puts the file in place of the local file; false when it failed (logged).
  bool Finish();
  std::uint64_t Total() const { return total_; }

 private:
  enum class Step { More, Done, Failed };
  Step Take(const char* bytes, std::size_t count);
  bool Write(const char* bytes, std::size_t count);
  // Without a Content-Length the body never counts as complete; it ends only when the peer closes.
  bool BodyComplete() const { return head_.HasContentLength() && total_ == head_.ContentLength(); }
  // Returns false so that callers can return its result directly.
  bool Failed(const std::string& text) {
    WriteProgramLog(text, LOG_ERROR, false);
    return false;
  }

  const std::string& localFile_;
  int socket_;
  platform::TempFile file_;
  HttpResponseHead head_;
  std::uint64_t total_ = 0;
};

// Reads until the stated length has come or the peer closes. A close counts as success only when
// the head was accepted and, with a stated length, all of it arrived: closing after 600 of 1000
// stated bytes fails as ended early.
bool Download::Receive() {
  std::vector<char> buffer(RECEIVE_BUFFER_SIZE);
  for (;;) {
    const platform::IoResult received = platform::ReceiveBytes(socket_, buffer.data(), buffer.size());
    if (received.status == platform::IoStatus::PeerClosed) break;
    // WouldBlock is taken to mean the timeout passed without data.
    if (received.status == platform::IoStatus::WouldBlock) {
      return Failed("Download file timed out after " + Decimal(GetDownloadTimeout()) + " ms without data");
    }
    if (received.status != platform::IoStatus::Transferred) return Failed("Download file network failure");
    const Step step = Take(buffer.data(), received.count);
    if (step == Step::Failed) return false;
    if (step == Step::Done) return true;
  }
  // A close while the head is still incomplete fails here with whatever status line has come.
  if (head_.GetState() != HttpResponseHead::State::Accepted) {
    return Failed("Download file request failed: " + head_.StatusLine());
  }
  if (head_.HasContentLength() && total_ < head_.ContentLength()) {
    return Failed("Download file ended early: " + std::to_string(total_) + " of " +
                  std::to_string(head_.ContentLength()) + " bytes received for " + localFile_);
  }
  return true;
}

// Bytes past a stated length are not the file's and are not written.
Download::Step Download::Take(const char* bytes, std::size_t count) {
  // Stays 0 once the head is accepted, so every later piece is all body.
  std::size_t bodyStart = 0;
  if (head_.GetState() == HttpResponseHead::State::NeedMore) {
    const HttpResponseHead::State state = head_.Feed(bytes, count, bodyStart);
    if (state == HttpResponseHead::State::NeedMore) return Step::More;
    if (state == HttpResponseHead::State::Refused) {
      Failed("Download file request failed: " + head_.StatusLine());
      return Step::Failed;
    }
  }
  std::size_t size = count - bodyStart;
  // Cuts the piece to the bytes still owed: with a length of 1000 and 900 written, 300 body bytes
  // write 100 and Done follows.
  if (head_.HasContentLength() && size > head_.ContentLength() - total_) {
    size = static_cast<std::size_t>(head_.ContentLength() - total_);
  }
  if (!Write(bytes + bodyStart, size)) return Step::Failed;
  return BodyComplete() ? Step::Done : Step::More;
}

bool Download::Write(const char* bytes, std::size_t count) {
  // total_ counts only written bytes, which BodyComplete compares with the stated length.
  if (count > 0 && std::fwrite(bytes, 1, count, file_.Get()) != count) {
    return Failed("Download file failed to write: " + localFile_);
  }
  total_ += count;
  return true;
}

bool Download::Finish() {
  if (!file_.MoveTo(localFile_)) return Failed("Download file failed to write: " + localFile_);
  return true;
}

}  // namespace

void SetDownloadTimeout(int milliseconds) {
  downloadTimeoutMs = milliseconds > 0 ? milliseconds : DEFAULT_DOWNLOAD_TIMEOUT_MS;
}

int GetDownloadTimeout() { return downloadTimeoutMs; }

// Collects at most HTTP_MAX_HEAD bytes across reads and checks the status line as soon as it is
// whole, so a non-200 answer is refused before its headers end. Searching from 3 bytes back finds
// a blank line split across reads, as when head_ ends in \r\n\r and the next piece begins with \n.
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
    // The cap filled without a blank line refuses the head as too long.
    if (head_.size() >= HTTP_MAX_HEAD) state_ = State::Refused;
    return state_;
  }
  const std::size_t headSize = end + std::strlen(HEAD_END);
  // head_ held size minus taken bytes before this piece: with 100 held and a 50-byte piece whose
  // head ends 20 bytes in, headSize is 120 and the body starts at 20.
  bodyStart = headSize - (head_.size() - taken);
  head_.resize(headSize);
  return state_ = ReadContentLength() ? State::Accepted : State::Refused;
}

// Scans the lines between the status line and the blank line, matching the name without regard to
// case. A value that does not parse, or a second Content-Length that differs from the first,
// refuses the head; a repeat of the same value is accepted.
bool HttpResponseHead::ReadContentLength() {
  static const std::string name = "content-length:";
  std::size_t line = head_.find("\r\n") + 2;
  while (line < head_.size()) {
    const std::size_t lineEnd = head_.find("\r\n", line);
    if (lineEnd == std::string::npos || lineEnd == line) break;
    if (lineEnd - line >= name.size() && EqualsIgnoreCase(head_.substr(line, name.size()), name)) {
      std::uint64_t value = 0;
      if (!ParseLength(head_.substr(line + name.size(), lineEnd - line - name.size()), value)) return false;
      if (hasLength_ && value != length_) return false;
      hasLength_ = true;
      length_ = value;
    }
    line = lineEnd + 2;
  }
  return true;
}

// The whole head when no line break has come yet.
std::string HttpResponseHead::StatusLine() const { return head_.substr(0, head_.find("\r\n")); }

// Takes a dotted IPv4 address as it is and resolves any other name, then connects with the
// download timeout; -1 after logging on any failure.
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
  const platform::ConnectResult result = platform::ConnectTcp(address, port, GetDownloadTimeout());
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
  if (!IsRequestToken(host) || !IsRequestToken(path)) {
    WriteProgramLog("Download file refused: the host or path holds a blank, a line break or a control character",
                    LOG_ERROR, false);
    return false;
  }
  WriteProgramLog("Downloading file: " + path + " from " + host + ":" + Decimal(port), LOG_INFO, false);
  const int socket = ConnectToServer(host, port);
  // Connection: close has the server end its answer by closing, which Receive accepts as the end
  // when no length is stated.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: close\r\nPragma: no-cache\r\nUser-Agent: VOK Client\r\n\r\n";
  if (socket == -1 || !SendAll(socket, request)) {
    WriteProgramLog("Download file failed connection: " + request, LOG_ERROR, false);
    platform::CloseSocket(socket);
    return false;
  }
  // From here on the Download closes the socket on every return.
  Download download(localFile, socket);
  if (!download.Opened()) {
    WriteProgramLog("Download file failed to create or open: " + localFile, LOG_ERROR, false);
    return false;
  }
  // Finish runs only after Receive succeeds, so a failed download leaves the local file as it was.
  if (!download.Receive() || !download.Finish()) return false;
  ConsoleWriter() << "Total bytes downloaded = " << static_cast<std::int64_t>(download.Total()) << "\n";
  return true;
}
