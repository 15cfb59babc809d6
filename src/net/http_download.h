// Client-side fetches: a TCP connection to a host, and one file downloaded
// over HTTP into a local file (what a client does with the patch source the
// server names). The server itself calls neither.
//
// Blocking; any thread may call them. A download reports success only when
// the server answered with status 200, sent the whole header block, every
// body byte reached the file and the server then closed the connection. The
// body is everything after the headers; length and transfer-encoding headers
// are not read.
#pragma once

#include <cstddef>
#include <string>

// A connected socket to host (dotted IPv4 or a name) and port, or -1 (logged).
int ConnectToServer(const std::string& host, int port);

// GETs path from host:port into localFile (replaced): true on success; every
// failure is logged at level 2 and gives false (a partly written file stays).
bool DownloadFile(const std::string& host, const std::string& path, const std::string& localFile, int port);

// The status line and headers of an answer, fed as the bytes arrive in
// pieces of any size. Holds at most HTTP_MAX_HEAD bytes.
class HttpResponseHead {
 public:
  enum class State { NeedMore, Accepted, Refused };

  // Takes the next received bytes; once the head is complete and the status
  // is 200, bodyStart is set to the offset in these bytes where the body
  // begins (only on the call that completes the head).
  State Feed(const char* bytes, std::size_t count, std::size_t& bodyStart);
  State GetState() const { return state_; }
  // The status line (without its line end) once it is known, else the bytes so far.
  std::string StatusLine() const;

 private:
  std::string head_;
  State state_ = State::NeedMore;
};

constexpr std::size_t HTTP_MAX_HEAD = 65536;
