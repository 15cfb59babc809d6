// Resource: the system's binary stream, one memory buffer with a cursor in
// which every value is stored big-endian. A ResourceLoader reads (from a file
// or a received packet), a ResourceSaver writes into a buffer that doubles
// when full. Each Serialize operation serves both directions: a loader reads
// into the variable, a saver writes it out.
//
// Script values travel in a tagged form: a u32 type tag (the VM's type code)
// and the value's bytes. Strings are their characters and a zero byte;
// arrays a u32 count and tagged elements; tables a u32 pair count and per
// pair a tagged key and a tagged value; instances their class ids, one record
// per member (tag, name, value) and a u32 0; classes their two ids.
//
// Reading never goes past the end of the data: a read of which not all bytes
// remain reads nothing and moves to the end, so the value and everything after
// it read as zero values (false, 0, 0.0, "", null). Counts are checked
// before anything is allocated: all the counts of one value together claim no
// more elements than its bytes could hold. Nesting stops at MAX_VALUE_DEPTH,
// and the member records of an instance of an unknown class are read through
// without constructing anything. Writing a value that contains itself writes
// the repeated value as null; a value stops being written as soon as the
// saver's data passes its largest size, so the caller sees the data too large.
//
// Streams are plain values used on the thread that owns the VM; never shared
// between threads. No stream operation logs except the unsupported-type line.
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The type tags of serialized values (the VM's type codes).
enum ScriptTypeTag : std::uint32_t {
  TAG_NULL = 0x01000001u,
  TAG_BOOL = 0x01000008u,
  TAG_INTEGER = 0x05000002u,
  TAG_FLOAT = 0x05000004u,
  TAG_STRING = 0x08000010u,
  TAG_ARRAY = 0x08000040u,
  TAG_CLOSURE = 0x08000100u,
  TAG_CLASS = 0x08004000u,
  TAG_TABLE = 0x0A000020u,
  TAG_INSTANCE = 0x0A008000u,
};

// Deepest nesting of containers and instances read or written; deeper values
// read and write as null.
constexpr int MAX_VALUE_DEPTH = 64;
constexpr std::uint32_t DEFAULT_SAVER_CAPACITY = 0x100000;
// The largest data a saver holds a script value to when it has no smaller
// bound of its own (a packet's): a value stops being written past it.
constexpr std::uint32_t MAX_SAVER_SIZE = 0x4000000;

class Resource {
 public:
  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource();

  virtual bool isLoading() const = 0;
  virtual bool isSaving() const = 0;
  virtual void Rewind() = 0;
  // The script-value slots: a saver writes value and returns it; a loader
  // reads a value of that type and returns it (value only picks the slot).
  virtual SquirrelObject SerializeArray(const SquirrelObject& value) = 0;
  virtual SquirrelObject serializeBool(const SquirrelObject& value) = 0;
  virtual SquirrelObject SerializeClassRef(const SquirrelObject& value) = 0;
  virtual SquirrelObject serializeFloat(const SquirrelObject& value) = 0;
  virtual SquirrelObject SerializeInstance(const SquirrelObject& value) = 0;
  virtual SquirrelObject serializeInt(const SquirrelObject& value) = 0;
  virtual SquirrelObject SerializeNull(const SquirrelObject& value) = 0;
  virtual SquirrelObject serializeString(const SquirrelObject& value) = 0;
  virtual SquirrelObject SerializeTable(const SquirrelObject& value) = 0;
  // Loader: no data left. Saver: grows the buffer; true when it could not.
  virtual bool Exhausted() = 0;
  virtual std::uint32_t GetOffset() const = 0;
  // Clamped to the data size (loader) or the capacity (saver).
  virtual void Seek(std::uint32_t offset) = 0;

  Resource& SerializeU8(std::uint8_t& value);
  Resource& SerializeU16(std::uint16_t& value);
  Resource& SerializeU32(std::uint32_t& value);
  Resource& SerializeNativeBool(bool& value);
  Resource& SerializeNativeFloat(float& value);
  Resource& SerializeStdString(std::string& value);

  // By the value's type, the slot of that type (no tag of its own). A closure
  // is returned as it is; an unsupported type is logged and gives 0.
  SquirrelObject serialize(const SquirrelObject& value);
  // A u32 tag, then the value of that tag; null for tag 0, a closure or an
  // unknown tag (nothing more is read).
  SquirrelObject ReadTaggedValue();

  // The data bytes: a loader's whole buffer, a saver's bytes up to the write
  // position.
  const std::uint8_t* Data() const { return buffer_; }
  std::uint32_t DataSize() const;

  // vokResource (no script constructor) with isLoading, isSaving and the
  // serialize methods; vokResourceLoader and vokResourceSaver, which scripts
  // construct as scratch streams.
  static void RegisterScriptClasses();

 protected:
  // Frees the buffer and zeroes the four fields.
  void ReleaseBuffer();
  // Loader: all n bytes or none (then the read position moves to the end).
  bool ReadBytes(void* out, std::size_t n);
  // Saver: grows as needed; false (nothing written) when it cannot.
  bool WriteBytes(const void* bytes, std::size_t n);
  // ReadBytes into bytes on a loader, WriteBytes from them on a saver.
  bool TransferBytes(std::uint8_t* bytes, std::size_t n);
  std::uint32_t ReadTag();

  std::uint8_t* buffer_ = nullptr;
  std::uint8_t* write_ = nullptr;
  std::uint8_t* read_ = nullptr;
  std::uint32_t size_ = 0;
  // Containers and instances being read or written, outermost first.
  int depth_ = 0;
  std::vector<const void*> writing_;
};

class ResourceLoader : public Resource {
 public:
  ResourceLoader() = default;
  ~ResourceLoader() override;

  bool isLoading() const override { return true; }
  bool isSaving() const override { return false; }
  void Rewind() override { read_ = buffer_; }
  SquirrelObject SerializeArray(const SquirrelObject& value) override;
  SquirrelObject serializeBool(const SquirrelObject& value) override;
  SquirrelObject SerializeClassRef(const SquirrelObject& value) override;
  SquirrelObject serializeFloat(const SquirrelObject& value) override;
  SquirrelObject SerializeInstance(const SquirrelObject& value) override;
  SquirrelObject serializeInt(const SquirrelObject& value) override;
  SquirrelObject SerializeNull(const SquirrelObject& value) override;
  SquirrelObject serializeString(const SquirrelObject& value) override;
  SquirrelObject SerializeTable(const SquirrelObject& value) override;
  bool Exhausted() override;
  std::uint32_t GetOffset() const override;
  void Seek(std::uint32_t offset) override;

  // The file's size, or 0 (the loader empty) when it cannot be read.
  std::uint32_t LoadFile(const std::string& path);
  void SetData(const std::uint8_t* bytes, std::uint32_t count);
  // The inflated bytes of the archive entry (exact name or bare file name),
  // or 0 (the loader empty) when the archive, the entry or its data is
  // missing or damaged.
  std::uint32_t LoadFromArchive(const std::string& entryName, const std::string& archivePath);
  std::uint32_t Remaining() const;

  // Values sent by a client: an instance of a world class (a map, pawn,
  // item, tile, property or player class, or anything built on the world's
  // native objects) is refused before anything is constructed. It reads as
  // null, its members are read through, and the first refused class's name
  // is kept for the caller to report.
  void AcceptClientValuesOnly();
  const std::string& RefusedClassName() const { return refusedClass_; }

 private:
  friend class Resource;
  SquirrelObject ReadTagged();
  // The value of a tag, or null (nothing read) for one the format lacks.
  SquirrelObject ReadValueOfTag(std::uint32_t tag);
  // Malformed data: the value ends and nothing more is read.
  void EndValue();
  // A container's count; false (the value ends) when nesting is too deep or
  // the bytes left cannot hold count elements of minBytesEach.
  bool ReadCount(std::uint32_t& count, std::uint32_t minBytesEach, bool tooDeep);
  // Reads an instance's member records; sets them on instance unless null.
  void ReadMembers(SquirrelObject& instance);

  // The bytes the elements of the value being read may still claim, over all
  // its containers together; set by its outermost container.
  std::uint32_t elementBudget_ = 0;
  // Above 0 while the members of an instance that reads as null are read
  // through: nested instances are not created either.
  int skipping_ = 0;
  // The classes whose instances (their subclasses' included) a client may
  // not send; empty unless AcceptClientValuesOnly was called.
  std::vector<SquirrelObject> refusedClasses_;
  std::string refusedClass_;
  bool IsRefusedClass(const SquirrelObject& classObject) const;
};

class ResourceSaver : public Resource {
 public:
  // maxSize: the largest size the data may have; a script value being
  // written stops as soon as the data passes it (the data then says so by
  // its size).
  explicit ResourceSaver(std::uint32_t capacity = DEFAULT_SAVER_CAPACITY, std::uint32_t maxSize = MAX_SAVER_SIZE);
  ~ResourceSaver() override;

  bool isLoading() const override { return false; }
  bool isSaving() const override { return true; }
  void Rewind() override { write_ = buffer_; }
  SquirrelObject SerializeArray(const SquirrelObject& value) override;
  SquirrelObject serializeBool(const SquirrelObject& value) override;
  SquirrelObject SerializeClassRef(const SquirrelObject& value) override;
  SquirrelObject serializeFloat(const SquirrelObject& value) override;
  SquirrelObject SerializeInstance(const SquirrelObject& value) override;
  SquirrelObject serializeInt(const SquirrelObject& value) override;
  SquirrelObject SerializeNull(const SquirrelObject& value) override;
  SquirrelObject serializeString(const SquirrelObject& value) override;
  SquirrelObject SerializeTable(const SquirrelObject& value) override;
  bool Exhausted() override;
  std::uint32_t GetOffset() const override;
  void Seek(std::uint32_t offset) override;
  std::uint32_t Capacity() const { return size_; }

  void WriteU8(std::uint8_t value);
  void WriteU16(std::uint16_t value);
  void WriteU32(std::uint32_t value);
  void WriteU64(std::uint64_t value);
  void WriteCString(const char* text);
  void WriteStdString(const std::string& text);
  // The value's type tag (whatever the type), then serialize(value).
  void WriteTaggedValue(const SquirrelObject& value);

  // 0 written, 1 the file could not be opened (nothing written).
  int SaveFile(const std::string& path) const;

 private:
  // The tag of value, or TAG_NULL when the value is being written already
  // (it contains itself) or nesting is too deep; then value becomes null.
  std::uint32_t TagForWriting(SquirrelObject& value) const;
  void WriteTaggedElement(const SquirrelObject& value);
  // The data has passed the largest size it may have.
  bool PastMaxSize() const { return GetOffset() > maxSize_; }

  std::uint32_t maxSize_;
};

// The type tag of a value: its VM type code.
std::uint32_t TagOf(const SquirrelObject& value);

// Raw big-endian encodings on a byte pointer; each returns the pointer just
// past the bytes handled.
std::uint8_t* WriteRawU16(std::uint8_t* at, std::uint16_t value);
std::uint8_t* WriteRawU32(std::uint8_t* at, std::uint32_t value);
std::uint8_t* WriteRawU64(std::uint8_t* at, std::uint64_t value);
const std::uint8_t* ReadRawU16(const std::uint8_t* at, std::uint16_t& value);
const std::uint8_t* ReadRawU32(const std::uint8_t* at, std::uint32_t& value);
const std::uint8_t* ReadRawFloat(const std::uint8_t* at, float& value);
const std::uint8_t* ReadRawBool(const std::uint8_t* at, bool& value);
// Copies the zero-terminated text with its terminator.
std::uint8_t* CopyRawString(std::uint8_t* at, const char* text);

VOK_BIND_CLASS_TYPE(Resource, "vokResource");
VOK_BIND_CLASS_TYPE(ResourceLoader, "vokResourceLoader");
VOK_BIND_CLASS_TYPE(ResourceSaver, "vokResourceSaver");
