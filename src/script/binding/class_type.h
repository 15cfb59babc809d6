// Class records: one ClassType<T> per native type that crosses into the VM.
//
// The address of a type's record is its type tag: it tags the script class of
// the type, keys the per-instance "__ot" tables and root "__SqTypes", and names
// the class that declares a bound member variable. Records are made on first
// use (ClassType<T>::Get) and live for the whole process.
//
// A type is made bindable by naming it once, at global scope:
//   VOK_BIND_CLASS_TYPE(Point, "vokPoint")   // a class bound as script class
//   VOK_BIND_ENUM_TYPE(MoveResultEnum)       // an enumeration, seen as "int"
// The type name of a class is the root-table class name used when native code
// makes an instance of it (pushes of values and pointers).
//
// Constraint of the whole binding: a native object is reached through one
// untyped pointer whatever class of its hierarchy a method belongs to, so a
// bound class must derive from its bound base with single, non-virtual
// inheritance (the base at offset 0).
//
// Only the thread that owns the VM uses these records.
#pragma once

#include <sqapi.h>

#include <type_traits>

// What a bound variable's storage holds.
enum VarType {
  VAR_TYPE_INT = 0,
  VAR_TYPE_UINT = 1,
  VAR_TYPE_FLOAT = 2,
  VAR_TYPE_BOOL = 3,
  VAR_TYPE_CONST_STRING = 4,
  VAR_TYPE_STRING = 5,
  VAR_TYPE_USER_POINTER = 6,
  VAR_TYPE_INSTANCE = 7
};

// Assigns the value at src to the object at dst (both of the record's type).
typedef void (*CopyFunc)(void* dst, const void* src);

template <typename T>
struct ClassTypeTraits {
  static constexpr bool bound = false;
};

#define VOK_BIND_CLASS_TYPE(TYPE, NAME)                   \
  template <>                                             \
  struct ClassTypeTraits<TYPE> {                          \
    static constexpr bool bound = true;                   \
    static constexpr const char* name = NAME;             \
    static constexpr VarType kind = VAR_TYPE_INSTANCE;    \
  }

#define VOK_BIND_SCALAR_TYPE(TYPE, NAME, KIND)            \
  template <>                                             \
  struct ClassTypeTraits<TYPE> {                          \
    static constexpr bool bound = false;                  \
    static constexpr const char* name = NAME;             \
    static constexpr VarType kind = KIND;                 \
  }

#define VOK_BIND_ENUM_TYPE(TYPE) VOK_BIND_SCALAR_TYPE(TYPE, "int", VAR_TYPE_INT)

VOK_BIND_SCALAR_TYPE(int, "int", VAR_TYPE_INT);
VOK_BIND_SCALAR_TYPE(unsigned int, "uint", VAR_TYPE_UINT);
VOK_BIND_SCALAR_TYPE(const char*, "const SQChar *", VAR_TYPE_CONST_STRING);

template <>
struct ClassTypeTraits<void> {
  static constexpr bool bound = false;
  static constexpr const char* name = nullptr;
  static constexpr VarType kind = VAR_TYPE_INSTANCE;
};

class ClassTypeBase {
 public:
  virtual ~ClassTypeBase() = default;
  // The copy function of the type; null when the type cannot be assigned.
  virtual CopyFunc GetCopyFunc() const = 0;
  virtual const char* GetTypeName() const = 0;

 protected:
  explicit ClassTypeBase(const char* typeName) : typeName_(typeName) {}
  const char* typeName_;
};

template <typename T>
class ClassTypeCopyImpl : public ClassTypeBase {
 protected:
  using ClassTypeBase::ClassTypeBase;
};

template <typename T>
class ClassType final : public ClassTypeCopyImpl<T> {
 public:
  static ClassType& Get() {
    static ClassType record;
    return record;
  }
  static const char* GetTypeNameOf() { return ClassTypeTraits<T>::name; }

  CopyFunc GetCopyFunc() const override { return CopyFunction(); }
  const char* GetTypeName() const override { return this->typeName_; }

  ClassType(const ClassType&) = delete;
  ClassType& operator=(const ClassType&) = delete;

 private:
  ClassType() : ClassTypeCopyImpl<T>(ClassTypeTraits<T>::name) {}

  static CopyFunc CopyFunction() {
    if constexpr (std::is_void_v<T>) {
      return &CopyNothing;
    } else if constexpr (std::is_copy_assignable_v<T>) {
      return &CopyValue;
    } else {
      return nullptr;
    }
  }
  static void CopyNothing(void*, const void*) {}
  static void CopyValue(void* dst, const void* src) {
    if constexpr (!std::is_void_v<T>) *static_cast<T*>(dst) = *static_cast<const T*>(src);
  }
};

// The per-type name record used when binding variables.
template <typename T>
struct VarTypeInfo {
  static constexpr const char* typeName = ClassTypeTraits<T>::name;
  static constexpr VarType kind = ClassTypeTraits<T>::kind;
};

template <typename T>
SQUserPointer TypeTagOf() {
  return static_cast<ClassTypeBase*>(&ClassType<T>::Get());
}

// A tag as the integer key of "__ot" and "__SqTypes". Script integers are 32
// bits, so the low half of the address is used; the records are statics of
// one binary and never 4 GiB apart, so their keys never collide.
inline SQInteger TagKey(SQUserPointer tag) {
  return static_cast<SQInteger>(reinterpret_cast<unsigned long long>(tag) & 0xFFFFFFFFull);
}
