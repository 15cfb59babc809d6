// Feeds arbitrary bytes to the compiled-closure reader. A stream is either
// refused with an error or yields a closure whose instructions passed
// verification; the reader must never crash or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sqapi.h"

namespace {
struct Cursor {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

SQInteger read_bytes(SQUserPointer up, void *out, SQInteger n) {
  Cursor *c = static_cast<Cursor *>(up);
  size_t k = std::min(static_cast<size_t>(n), c->size - c->pos);
  std::memcpy(out, c->data + c->pos, k);
  c->pos += k;
  return static_cast<SQInteger>(k);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HSQUIRRELVM v = sq_open(64);
  Cursor c{data, size, 0};
  if (SQ_SUCCEEDED(sq_readclosure(v, read_bytes, &c))) sq_poptop(v);
  sq_close(v);
  return 0;
}
