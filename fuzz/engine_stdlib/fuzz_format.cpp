// Runs format() over fuzzed format strings and argument lists.
// Input: a count byte (arguments, 0..7), then per argument a type byte and its
// value (4 bytes for integer and float, a length byte and bytes for a string),
// then the format string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stdlib/format.h"

using sqe::stdlib::FormatArgs;
using sqe::stdlib::FormatArgType;

namespace {

struct Arg {
  FormatArgType type = FormatArgType::other;
  std::int32_t integer = 0;
  float floating = 0;
  std::string text;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool take(void* out, std::size_t n) {
    if (size_ - pos_ < n) return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  std::string rest() const {
    return std::string(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class ArgList : public FormatArgs {
 public:
  explicit ArgList(std::vector<Arg> args) : args_(std::move(args)) {}
  std::size_t count() const override { return args_.size(); }
  FormatArgType type(std::size_t i) const override { return at(i).type; }
  std::int32_t integer(std::size_t i) const override {
    return expect(i, FormatArgType::integer).integer;
  }
  float floating(std::size_t i) const override {
    return expect(i, FormatArgType::floating).floating;
  }
  std::string_view string(std::size_t i) const override {
    return expect(i, FormatArgType::string).text;
  }

 private:
  // Asking for a missing argument, or for the wrong type, is a bug.
  const Arg& at(std::size_t i) const {
    if (i >= args_.size()) std::abort();
    return args_[i];
  }
  const Arg& expect(std::size_t i, FormatArgType type) const {
    if (at(i).type != type) std::abort();
    return args_[i];
  }
  std::vector<Arg> args_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  std::uint8_t count = 0;
  if (!in.take(&count, 1)) return 0;
  std::vector<Arg> args;
  for (int i = 0; i < count % 8; ++i) {
    std::uint8_t kind = 0;
    if (!in.take(&kind, 1)) break;
    Arg arg;
    arg.type = static_cast<FormatArgType>(kind % 4);
    if (arg.type == FormatArgType::integer && !in.take(&arg.integer, 4)) break;
    if (arg.type == FormatArgType::floating && !in.take(&arg.floating, 4)) break;
    if (arg.type == FormatArgType::string) {
      std::uint8_t length = 0;
      if (!in.take(&length, 1)) break;
      arg.text.resize(length);
      if (!in.take(arg.text.data(), length)) break;
    }
    args.push_back(std::move(arg));
  }
  std::string out;
  std::string error;
  if (!sqe::stdlib::format_text(in.rest(), ArgList(std::move(args)), &out, &error) &&
      error.empty()) {
    std::abort();
  }
  return 0;
}
