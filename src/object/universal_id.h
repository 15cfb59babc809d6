// UniversalID: the identity of a native object across the server, its scripts
// and its clients. The 64-bit value is (creation type << 32) | unique id, the
// unique id taken as unsigned 32 bits. Scripts hold it as vokUniversalID.
//
// A plain value type; the script class is registered on the VM's thread.
#pragma once

#include "script/binding/class_type.h"

#include <cstdint>

enum ObjectCreationType : int {
  OBJECT_CREATION_SERVER = 1,
  OBJECT_CREATION_CLIENT = 2,
};

class UniversalID {
 public:
  UniversalID() = default;
  UniversalID(int creationType, int uniqueId) : creationType_(creationType), uniqueId_(uniqueId) {}
  explicit UniversalID(std::uint64_t value)
      : creationType_(static_cast<int>(static_cast<std::uint32_t>(value >> 32))),
        uniqueId_(static_cast<int>(static_cast<std::uint32_t>(value))) {}
  UniversalID(const UniversalID&) = default;
  UniversalID& operator=(const UniversalID&) = default;
  virtual ~UniversalID() = default;

  std::uint64_t Value() const {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(creationType_)) << 32) |
           static_cast<std::uint32_t>(uniqueId_);
  }
  int CreationType() const { return creationType_; }
  int UniqueID() const { return uniqueId_; }
  bool operator==(const UniversalID& other) const {
    return creationType_ == other.creationType_ && uniqueId_ == other.uniqueId_;
  }
  bool operator!=(const UniversalID& other) const { return !(*this == other); }
  bool Equals(const UniversalID& other) const { return *this == other; }

  // u32 creation type, then u32 unique id, in either direction (a stream
  // with SerializeU32, such as Resource).
  template <typename Stream>
  void Serialize(Stream& stream) {
    std::uint32_t type = static_cast<std::uint32_t>(creationType_);
    std::uint32_t unique = static_cast<std::uint32_t>(uniqueId_);
    stream.SerializeU32(type).SerializeU32(unique);
    creationType_ = static_cast<int>(type);
    uniqueId_ = static_cast<int>(unique);
  }

  // vokUniversalID and the vokObjectCreationType_ constants.
  static void RegisterScriptClass();

 private:
  int creationType_ = 0;
  int uniqueId_ = 0;
};

VOK_BIND_CLASS_TYPE(UniversalID, "vokUniversalID");
