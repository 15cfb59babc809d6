// Buffers, cursors and the primitive layouts of the streams.
#include "stream/resource.h"

#include "core/archive.h"
#include "core/log.h"
#include "script/script_errors.h"

#include <cstring>
#include <fstream>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>

std::uint8_t* WriteRawU16(std::uint8_t* at, std::uint16_t value) {
  // The high byte comes first: 0x1234 is stored as 0x12, 0x34.
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
  return at + 2;
}

std::uint8_t* WriteRawU32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
  return at + 4;
}

std::uint8_t* WriteRawU64(std::uint8_t* at, std::uint64_t value) {
  // The high 32 bits are written first, so the 8 bytes stay big-endian as a whole.
  return WriteRawU32(WriteRawU32(at, static_cast<std::uint32_t>(value >> 32)), static_cast<std::uint32_t>(value));
}

const std::uint8_t* ReadRawU16(const std::uint8_t* at, std::uint16_t& value) {
  value = static_cast<std::uint16_t>(at[0] << 8 | at[1]);
  return at + 2;
}

const std::uint8_t* ReadRawU32(const std::uint8_t* at, std::uint32_t& value) {
  value = static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
          static_cast<std::uint32_t>(at[2]) << 8 | at[3];
  return at + 4;
}

const std::uint8_t* ReadRawFloat(const std::uint8_t* at, float& value) {
  std::uint32_t bits = 0;
  at = ReadRawU32(at, bits);
  // The u32 bits are copied into the float unchanged, which matches the layout
  // SerializeNativeFloat writes.
  std::memcpy(&value, &bits, sizeof value);
  return at;
}

const std::uint8_t* ReadRawBool(const std::uint8_t* at, bool& value) {
  value = *at != 0;
  return at + 1;
}

std::uint8_t* CopyRawString(std::uint8_t* at, const char* text) {
  // The count includes the terminator, so the copy ends with the zero byte.
  const std::size_t n = std::strlen(text) + 1;
  std::memcpy(at, text, n);
  return at + n;
}

std::uint32_t TagOf(const SquirrelObject& value) { return static_cast<std::uint32_t>(value.GetType()); }

// ---- Resource ----

Resource::~Resource() { ReleaseBuffer(); }

void Resource::ReleaseBuffer() {
  delete[] buffer_;
  // Zeroing the pointers makes later calls see an empty stream, and a second release deletes
  // nothing.
  buffer_ = write_ = read_ = nullptr;
  size_ = 0;
}

std::uint32_t Resource::DataSize() const {
  // A loader's data is the whole buffer; a saver's data ends at the write cursor, not at its
  // capacity.
  return isLoading() ? size_ : static_cast<std::uint32_t>(write_ - buffer_);
}

bool Resource::ReadBytes(void* out, std::size_t n) {
  if (!buffer_) return false;
  const std::size_t left = static_cast<std::size_t>(buffer_ + size_ - read_);
  if (n > left) {
    // Moving to the end makes every later read fail too, so a short read cannot resync in the
    // middle of a value.
    read_ = buffer_ + size_;
    return false;
  }
  std::memcpy(out, read_, n);
  read_ += n;
  return true;
}

bool Resource::WriteBytes(const void* bytes, std::size_t n) {
  // Each Exhausted call on a saver doubles the buffer. For example, size 4, offset 3 and n 10
  // grows to 8 and then 16. If growth fails, nothing is written.
  while (static_cast<std::size_t>(write_ - buffer_) + n > size_) {
    if (Exhausted()) return false;
  }
  std::memcpy(write_, bytes, n);
  write_ += n;
  return true;
}

Resource& Resource::SerializeU8(std::uint8_t& value) {
  // The result is ignored: a failed read leaves value as it was.
  TransferBytes(&value, 1);
  return *this;
}

bool Resource::TransferBytes(std::uint8_t* bytes, std::size_t n) {
  return isLoading() ? ReadBytes(bytes, n) : WriteBytes(bytes, n);
}

// Encoded first, so one transfer serves both directions: a saver writes the
// encoding, a loader replaces it with what it read (decoding the written
// bytes again changes nothing).
Resource& Resource::SerializeU16(std::uint16_t& value) {
  std::uint8_t bytes[2];
  WriteRawU16(bytes, value);
  // If the transfer fails, value is not touched.
  if (TransferBytes(bytes, 2)) ReadRawU16(bytes, value);
  return *this;
}

Resource& Resource::SerializeU32(std::uint32_t& value) {
  std::uint8_t bytes[4];
  WriteRawU32(bytes, value);
  if (TransferBytes(bytes, 4)) ReadRawU32(bytes, value);
  return *this;
}

Resource& Resource::SerializeNativeBool(bool& value) {
  std::uint8_t byte = value ? 1 : 0;
  if (TransferBytes(&byte, 1)) value = byte != 0;
  return *this;
}

Resource& Resource::SerializeNativeFloat(float& value) {
  std::uint32_t bits = 0;
  // The float's bits go through SerializeU32, so floats share the big-endian u32 layout in both
  // directions.
  std::memcpy(&bits, &value, sizeof bits);
  SerializeU32(bits);
  std::memcpy(&value, &bits, sizeof bits);
  return *this;
}

// A text without its terminator in the data is a short read.
Resource& Resource::SerializeStdString(std::string& value) {
  if (!isLoading()) {
    // strlen stops at the first embedded zero, so only the text before it is written, followed by
    // one terminator.
    WriteBytes(value.c_str(), std::strlen(value.c_str()) + 1);
    return *this;
  }
  if (!buffer_ || Exhausted()) return *this;
  const std::uint8_t* end = buffer_ + size_;
  // The search is bounded by the end of the data, so an unterminated tail is never read past.
  const void* zero = std::memchr(read_, 0, static_cast<std::size_t>(end - read_));
  if (!zero) {
    // With no terminator, the rest of the data is skipped and value keeps its old contents.
    read_ = buffer_ + size_;
    return *this;
  }
  const std::uint8_t* terminator = static_cast<const std::uint8_t*>(zero);
  value.assign(reinterpret_cast<const char*>(read_), static_cast<std::size_t>(terminator - read_));
  read_ = const_cast<std::uint8_t*>(terminator) + 1;
  return *this;
}

std::uint32_t Resource::ReadTag() {
  std::uint32_t tag = 0;
  // A failed read leaves the tag at 0.
  SerializeU32(tag);
  return tag;
}

SquirrelObject Resource::serialize(const SquirrelObject& value) {
  switch (value.GetType()) {
    case OT_NULL: return SerializeNull(value);
    case OT_BOOL: return serializeBool(value);
    case OT_INTEGER: return serializeInt(value);
    case OT_FLOAT: return serializeFloat(value);
    case OT_STRING: return serializeString(value);
    case OT_ARRAY: return SerializeArray(value);
    case OT_CLASS: return SerializeClassRef(value);
    case OT_TABLE: return SerializeTable(value);
    case OT_INSTANCE: return SerializeInstance(value);
    // A closure is neither written nor read; the same object comes back.
    case OT_CLOSURE: return value;
    default:
      WriteProgramLog("Serialization attempted on unsupported script type: " + ScriptTypeName(value), LOG_INFO,
                      false);
      return SquirrelObject(0);
  }
}

// ---- ResourceLoader ----

ResourceLoader::~ResourceLoader() { ReleaseBuffer(); }

bool ResourceLoader::Exhausted() { return !buffer_ || read_ >= buffer_ + size_; }
std::uint32_t ResourceLoader::GetOffset() const { return static_cast<std::uint32_t>(read_ - buffer_); }
// Clamping to size_ keeps the cursor inside the data: seeking to 100 in 10 bytes lands at 10.
void ResourceLoader::Seek(std::uint32_t offset) { read_ = buffer_ + std::min(offset, size_); }
std::uint32_t ResourceLoader::Remaining() const { return static_cast<std::uint32_t>(buffer_ + size_ - read_); }

void ResourceLoader::SetData(const std::uint8_t* bytes, std::uint32_t count) {
  ReleaseBuffer();
  // One byte is allocated even for empty data, so buffer_ is non-null and the stream reads as
  // loaded but empty.
  buffer_ = new std::uint8_t[count ? count : 1];
  if (count) std::memcpy(buffer_, bytes, count);
  size_ = count;
  read_ = buffer_;
}

std::uint32_t ResourceLoader::LoadFile(const std::string& path) {
  // The release comes first, so every early return below leaves the loader empty.
  ReleaseBuffer();
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return 0;
  const std::streamoff length = file.tellg();
  // A length that does not fit in u32 is refused rather than truncated.
  if (length < 0 || static_cast<unsigned long long>(length) > std::numeric_limits<std::uint32_t>::max()) return 0;
  const auto count = static_cast<std::uint32_t>(length);
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[count ? count : 1]);
  if (!bytes) return 0;
  file.seekg(0);
  if (count && !file.read(reinterpret_cast<char*>(bytes.get()), count)) return 0;
  // The buffer is adopted only after the whole read succeeds; on any failure the unique_ptr frees
  // it.
  buffer_ = bytes.release();
  size_ = count;
  read_ = buffer_;
  return size_;
}

std::uint32_t ResourceLoader::LoadFromArchive(const std::string& entryName, const std::string& archivePath) {
  ReleaseBuffer();
  ArchiveReader reader(archivePath);
  ArchiveEntry entry;
  // An entry without data reads as empty whatever size it states.
  if (!reader.FindEntry(entryName, entry) || entry.uncompressedSize == 0 || entry.compressedSize == 0) return 0;
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[entry.uncompressedSize]);
  if (!bytes) return 0;
  // A failed inflate claims no bytes at all: what it produced is not the entry.
  const int produced = reader.ReadEntryData(bytes.get());
  if (produced < 0) return 0;
  buffer_ = bytes.release();
  // The size is what inflate produced, which may differ from the entry's stated uncompressed size.
  size_ = static_cast<std::uint32_t>(produced);
  read_ = buffer_;
  return size_;
}

// ---- ResourceSaver ----

namespace {

// The buffer of the last saver of the default capacity, kept for the next
// one: every packet is built in such a saver, and a fresh megabyte each time
// would cost a memory mapping and its page faults per packet.
thread_local std::unique_ptr<std::uint8_t[]> t_spareBuffer;

}  // namespace

ResourceSaver::ResourceSaver(std::uint32_t capacity, std::uint32_t maxSize) : maxSize_(maxSize) {
  // The spare buffer is reused only for the default capacity, which is the only size that is ever
  // kept.
  if (capacity == DEFAULT_SAVER_CAPACITY && t_spareBuffer) {
    buffer_ = t_spareBuffer.release();
  } else {
    buffer_ = new std::uint8_t[capacity ? capacity : 1];
  }
  // The capacity stays 1 for a zero request, matching the one-byte allocation.
  size_ = capacity ? capacity : 1;
  write_ = read_ = buffer_;
}

ResourceSaver::~ResourceSaver() {
  // Only one spare is kept per thread. Nulling buffer_ stops ReleaseBuffer from freeing the buffer
  // that was handed over.
  if (size_ == DEFAULT_SAVER_CAPACITY && !t_spareBuffer) {
    t_spareBuffer.reset(buffer_);
    buffer_ = nullptr;
  }
  ReleaseBuffer();
}

bool ResourceSaver::Exhausted() {
  const std::uint32_t offset = GetOffset();
  // Doubling a size above half the u32 range would overflow, so growth stops there.
  if (size_ > std::numeric_limits<std::uint32_t>::max() / 2) return true;
  std::uint8_t* grown = new (std::nothrow) std::uint8_t[size_ * 2];
  if (!grown) return true;
  // Only the bytes up to the write offset are copied; the rest of the old buffer is not data.
  std::memcpy(grown, buffer_, offset);
  delete[] buffer_;
  buffer_ = grown;
  // The read cursor is reset because the old pointer points into the freed buffer.
  read_ = buffer_;
  write_ = buffer_ + offset;
  size_ *= 2;
  return false;
}

std::uint32_t ResourceSaver::GetOffset() const { return static_cast<std::uint32_t>(write_ - buffer_); }
// The clamp is to the capacity, not the written length, so seeking forward can move past bytes
// that were never written.
void ResourceSaver::Seek(std::uint32_t offset) { write_ = buffer_ + std::min(offset, size_); }

void ResourceSaver::WriteU8(std::uint8_t value) { WriteBytes(&value, 1); }
void ResourceSaver::WriteU16(std::uint16_t value) { SerializeU16(value); }
void ResourceSaver::WriteU32(std::uint32_t value) { SerializeU32(value); }
void ResourceSaver::WriteU64(std::uint64_t value) {
  std::uint8_t bytes[8];
  WriteRawU64(bytes, value);
  WriteBytes(bytes, 8);
}
void ResourceSaver::WriteCString(const char* text) {
  // A null text is written as an empty string, which is just its terminator.
  if (!text) text = "";
  WriteBytes(text, std::strlen(text) + 1);
}
void ResourceSaver::WriteStdString(const std::string& text) { WriteCString(text.c_str()); }

int ResourceSaver::SaveFile(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return 1;
  // Only the bytes up to the write cursor are saved, not the whole capacity.
  file.write(reinterpret_cast<const char*>(buffer_), static_cast<std::streamsize>(write_ - buffer_));
  return 0;
}
