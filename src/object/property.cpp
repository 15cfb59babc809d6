// The property operations of NativeObject and the vokProperty class.
#include "object/property.h"

#include "core/log.h"
#include "object/class_directory.h"
#include "object/native_object.h"
#include "script/binding/binding.h"

#include <cstring>
#include <string>

namespace {

// A limit of the value's own type pulls an integer or float value into range;
// limits of another type are ignored.
SquirrelObject Clamped(const SquirrelObject& propertyClass, const SquirrelObject& value) {
  const SQObjectType type = value.GetType();
  if (type != OT_INTEGER && type != OT_FLOAT) return value;
  const SquirrelObject min = propertyClass.GetValue("s_varMinValue");
  const SquirrelObject max = propertyClass.GetValue("s_varMaxValue");
  if (type == OT_INTEGER) {
    SQInteger n = value.ToInteger();
    if (min.GetType() == OT_INTEGER && n < min.ToInteger()) n = min.ToInteger();
    if (max.GetType() == OT_INTEGER && n > max.ToInteger()) n = max.ToInteger();
    return SquirrelObject(static_cast<int>(n));
  }
  SQFloat f = value.ToFloat();
  if (min.GetType() == OT_FLOAT && f < min.ToFloat()) f = min.ToFloat();
  if (max.GetType() == OT_FLOAT && f > max.ToFloat()) f = max.ToFloat();
  return SquirrelObject(static_cast<float>(f));
}

enum class Change { Same, Changed, Untested };

// Differing types always count as a change; strings compare by length and bytes, numbers and bools
// by value, and any other type gives Untested.
Change Compare(const SquirrelObject& stored, const SquirrelObject& value) {
  if (stored.GetType() != value.GetType()) return Change::Changed;
  switch (value.GetType()) {
    case OT_INTEGER:
      return stored.ToInteger() == value.ToInteger() ? Change::Same : Change::Changed;
    case OT_BOOL:
      return stored.ToBool() == value.ToBool() ? Change::Same : Change::Changed;
    case OT_FLOAT:
      return stored.ToFloat() == value.ToFloat() ? Change::Same : Change::Changed;
    case OT_STRING:
      return stored.Len() == value.Len() &&
                     std::memcmp(stored.ToString(), value.ToString(), static_cast<std::size_t>(value.Len())) == 0
                 ? Change::Same
                 : Change::Changed;
    default:
      return Change::Untested;
  }
}

}  // namespace

int Property::Init() { return 0; }

void Property::RegisterScriptClass() { ClassDef<Property> def("vokProperty"); }

SquirrelObject FindPropertyClass(int id) { return GetClassDirectory().propertyClass(id); }

// A missing id yields defaultValue; a stored value is the clamped one, never the raw value passed
// to SetProperty.
SquirrelObject NativeObject::GetProperty(int id, SquirrelObject defaultValue) {
  auto found = properties_.find(id);
  return found == properties_.end() ? defaultValue : found->second;
}

int NativeObject::SetProperty(int id, SquirrelObject value) {
  const SquirrelObject propertyClass = FindPropertyClass(id);
  // Without a class nothing is stored or notified and the result is 1.
  if (propertyClass.GetType() != OT_CLASS) {
    WriteProgramLog("Error: SetProperty could not find property class for property id " + std::to_string(id),
                    LOG_INFO, false);
    return 1;
  }
  // Clamping comes before the comparison, so with s_varMaxValue 10 and 10 stored, a set of 12
  // clamps to 10, compares as Same and returns 0 without a notification.
  const SquirrelObject stored = Clamped(propertyClass, value);
  auto found = properties_.find(id);
  if (found != properties_.end()) {
    const Change change = Compare(found->second, stored);
    if (change == Change::Same) return 0;
    // An Untested value is stored and notified on every call, even when equal to the stored one,
    // and the warning is logged each time.
    if (change == Change::Untested) {
      WriteProgramLog("Warning: SetProperty called for unsupported property value type " +
                          std::to_string(static_cast<unsigned>(stored.GetType())) + ", property name " +
                          ScriptClassNameOf(propertyClass),
                      LOG_INFO, false);
    }
    found->second = stored;
  } else {
    properties_.emplace(id, stored);
  }
  // Reached for a first value and for each changed or Untested one, after the map holds the new
  // value.
  NotifyPropertyChanged(id, stored);
  return 0;
}

void NativeObject::NotifyPropertyChanged(int id, SquirrelObject value) {
  OnPropertyChanged(id, FindPropertyClass(id), value);
}

void NativeObject::NotifyPropertyChangedByClass(const SquirrelObject& propertyClass, SquirrelObject value) {
  // The id is derived from the class and then used to look the class up again for the
  // notification.
  const int id = SubtypeIdOf(propertyClass);
  OnPropertyChanged(id, FindPropertyClass(id), value);
}

bool NativeObject::SetPropertyByClass(const SquirrelObject& property, SquirrelObject value) {
  if (SetProperty(SubtypeIdOf(property), value) != 1) return false;
  WriteProgramLog("Failed to set property for script class " + ScriptClassNameOf(property) +
                      ". Ensure the property class exists and properly extends vokProperty.",
                  LOG_INFO, false);
  return true;
}

SquirrelObject NativeObject::GetPropertyByClass(const SquirrelObject& property, SquirrelObject defaultValue) {
  return GetProperty(SubtypeIdOf(property), defaultValue);
}
