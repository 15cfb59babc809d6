// VarInfo: the record of one bound variable or constant, and the small text
// helpers of variable binding. Plain data and pure functions, no VM involved.
#pragma once

#include "script/binding/class_type.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

enum VarAccess {
  VAR_ACCESS_READ_WRITE = 0,
  VAR_ACCESS_READ_ONLY = 1,
  VAR_ACCESS_CONSTANT = 2,
  VAR_ACCESS_STATIC = 4
};

// Keys are "_v" + name with the name cut to this many characters.
constexpr std::size_t VAR_NAME_MAX = 255;
constexpr std::size_t VAR_KEY_BUFFER_SIZE = VAR_NAME_MAX + 3;

struct VarInfo {
  // With VAR_ACCESS_CONSTANT the constant itself (integer, float bits, bool,
  // or a constant text's address); for a table variable the storage address;
  // for a member the byte offset within the native object.
  std::uintptr_t addressOrValue;
  VarType kind;
  // Members: the tag of the declaring class; null for table variables and constants.
  SQUserPointer ownerTag;
  // The variable's own type: its name and copy function.
  const ClassTypeBase* typeRecord;
  std::int16_t size;
  std::int16_t access;

  VarInfo(std::uintptr_t addressOrValueIn, VarType kindIn, SQUserPointer ownerTagIn,
          const ClassTypeBase* typeRecordIn, std::int16_t sizeIn, std::int16_t accessIn)
      : addressOrValue(addressOrValueIn),
        kind(kindIn),
        ownerTag(ownerTagIn),
        typeRecord(typeRecordIn),
        size(sizeIn),
        access(accessIn) {}

  bool IsConstant() const { return (access & VAR_ACCESS_CONSTANT) != 0; }
  bool IsReadOnly() const { return (access & (VAR_ACCESS_READ_ONLY | VAR_ACCESS_CONSTANT)) != 0; }
  // Storage that does not live in an instance: constants, statics and table variables.
  bool IsStatic() const { return (access & (VAR_ACCESS_CONSTANT | VAR_ACCESS_STATIC)) != 0 || !ownerTag; }
};

// Writes "_v" + name into buffer (n bytes): at most n - 3 characters of name
// and a terminator. Returns buffer.
inline char* MakeVarKey(char* buffer, std::size_t n, const char* name) {
  if (n < 3) {
    if (n > 0) buffer[0] = '\0';
    return buffer;
  }
  buffer[0] = '_';
  buffer[1] = 'v';
  std::size_t length = name ? std::strlen(name) : 0;
  if (length > n - 3) length = n - 3;
  if (length) std::memcpy(buffer + 2, name, length);
  buffer[2 + length] = '\0';
  return buffer;
}

// A ScriptStringVarBase buffer: byte 0 is the capacity in characters, the
// terminated text follows from byte 1. Copies at most capacity characters of
// text and terminates.
inline void CopyStringLimited(unsigned char* buffer, const char* text) {
  const std::size_t capacity = buffer[0];
  std::size_t length = text ? std::strlen(text) : 0;
  if (length > capacity) length = capacity;
  if (length) std::memcpy(buffer + 1, text, length);
  buffer[1 + length] = '\0';
}
