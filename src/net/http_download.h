// Client-side fetches: a TCP connection to a host, and one file downloaded
// over HTTP into a local file (what a client does with the patch source the
// server names). The server itself calls neither.
//
// Blocking, but never for long: every connect, send and receive gives up
// after the download time-out. Any thread may call them. A download reports
// success only when the server answered with status 200, sent the whole
// header block and the whole body (its Content-Length when it gives one, else
// everything up to the close) and every byte reached the file. The body is
// written to a new file beside the local file, which replaces the local file
// only on success: a failed or refused download leaves it as it was.
// Transfer encodings are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How long one connect, send or receive of a download may wait.
constexpr int DEFAULT_DOWNLOAD_TIMEOUT_MS = 30000;
// Sets that time for later calls (a value of 0 or less: the default).
void SetDownloadTimeout(int milliseconds);
int GetDownloadTimeout();

// A connected socket to host (dotted IPv4 or a name) and port, or -1 (logged).
// Its connect, sends and receives time out after the download time-out.
int ConnectToServer(const std::string& host, int port);

// GETs path from host:port into localFile: true on success; every failure is
// logged at level 2 and gives false. A host or path holding a blank, a line
// break or another control character is refused before anything is sent.
bool DownloadFile(const std::string& host, const std::string& path, const std::string& localFile, int port);

// The status line and headers of an answer, fed as the bytes arrive in
// pieces of any size. Holds at most HTTP_MAX_HEAD bytes.
class HttpResponseHead {
 public:
  enum class State { NeedMore, Accepted, Refused };

  // Takes the next received bytes; once the head is complete and the status
  // is 200, bodyStart is set to the offset in these bytes where the body
  // begins (only on the call that completes the head). A head whose
  // Content-Length is not one decimal number is refused.
  State Feed(const char* bytes, std::size_t count, std::size_t& bodyStart);
  State GetState() const { return state_; }
  // The status line (without its line end) once it is known, else the bytes so far.
  std::string StatusLine() const;
  // Once accepted: whether the head states the body's length, and that length.
  bool HasContentLength() const { return hasLength_; }
  std::uint64_t ContentLength() const { return length_; }

 private:
  // Reads the Content-Length header of the complete head; false when it is
  // malformed or given twice with different values.
  bool ReadContentLength();

  std::string head_;
  State state_ = State::NeedMore;
  bool hasLength_ = false;
  std::uint64_t length_ = 0;
};

constexpr std::size_t HTTP_MAX_HEAD = 65536;
