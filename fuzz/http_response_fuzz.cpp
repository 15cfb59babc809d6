// Feeds arbitrary bytes, cut into pieces by the first byte, to the HTTP
// answer head reader: the head never grows past its bound, and the body
// start always lies inside the piece that completed the head.
#include <cstdint>
#include <string>

#include "net/http_download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  HttpResponseHead head;
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t count = size - at < piece ? size - at : piece;
    std::size_t bodyStart = 0;
    const HttpResponseHead::State before = head.GetState();
    const HttpResponseHead::State state = head.Feed(reinterpret_cast<const char*>(data) + at, count, bodyStart);
    if (before == HttpResponseHead::State::NeedMore && state == HttpResponseHead::State::Accepted &&
        bodyStart > count) {
      __builtin_trap();
    }
    if (head.StatusLine().size() > HTTP_MAX_HEAD) __builtin_trap();
  }
  return 0;
}
