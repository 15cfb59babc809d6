/*
 * A script VM fixture whose class directory looks classes up in a process-wide map that scripts
 * fill through testRecordClass, keyed by the (class id, subtype id) pair a class declares itself.
 * SetUp copies the current directory, swaps in four lookups, then registers the bindings inside
 * BALANCED. TearDown frees all objects and empties the map, so one test's recorded classes are not
 * seen by the next.
 */
#include "support/object_fixture.h"

#include "object/class_directory.h"
#include "object/geometry.h"
#include "object/property.h"
#include "script/class_registry.h"
#include "stream/resource.h"
#include "support/test_support.h"

#include <map>
#include <utility>

namespace {

using Ids = std::pair<int, int>;

std::map<Ids, SquirrelObject>& RecordedClasses() {
  // Shared by every test in the process; only TearDown clears it.
  static std::map<Ids, SquirrelObject> classes;
  return classes;
}

SquirrelObject RecordedClass(int classId, int subtypeId) {
  auto found = RecordedClasses().find({classId, subtypeId});
  // An unrecorded pair gives a default SquirrelObject.
  return found == RecordedClasses().end() ? SquirrelObject() : found->second;
}

SquirrelObject RecordedProperty(int id) { return RecordedClass(PROPERTY_CLASS_ID, id); }

Ids SlotIds(const SquirrelObject& classObject) {
  const auto slot = [&classObject](const char* name) {
    const SquirrelObject value = classObject.GetValue(name);
    // A missing or non-integer slot reads as -1.
    return value.GetType() == OT_INTEGER ? static_cast<int>(value.ToInteger()) : -1;
  };
  return {slot(CLASS_ID_SLOT), slot(CLASS_SUBTYPE_SLOT)};
}

// The ids a class declares in its own body stand for the registry's stamp; a
// class that only inherits its base's pair stands for one defined after the
// VM start, which the registry gives no ids.
Ids DeclaredIds(const SquirrelObject& value) {
  // An instance is looked up through its class; anything else that is not a class has no ids.
  const SquirrelObject classObject = value.GetType() == OT_INSTANCE ? ClassOfInstance(value) : value;
  if (classObject.GetType() != OT_CLASS) return {-1, -1};
  const Ids ids = SlotIds(classObject);
  const SquirrelObject base = GetBaseClass(classObject);
  // A base with the same pair means the ids are only inherited, so the class counts as having
  // none.
  return base.GetType() == OT_CLASS && SlotIds(base) == ids ? Ids{-1, -1} : ids;
}

int DeclaredClassId(const SquirrelObject& value) { return DeclaredIds(value).first; }
int DeclaredSubtypeId(const SquirrelObject& value) { return DeclaredIds(value).second; }

void RecordClass(SquirrelObject classObject) {
  // A class without its own ids is recorded under (-1, -1); a later class with the same pair
  // replaces the earlier one.
  RecordedClasses()[DeclaredIds(classObject)] = classObject;
}

}  // namespace

void TestWorldObject::OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) {
  // hadClass is true only when the property class is a class object.
  changes.push_back({id, propertyClass.GetType() == OT_CLASS, value});
}

void ObjectModelTest::SetUp() {
  BindingTest::SetUp();
  ClassDirectory directory = GetClassDirectory();
  directory.classById = &RecordedClass;
  directory.propertyClass = &RecordedProperty;
  directory.classIdOf = &DeclaredClassId;
  directory.subtypeIdOf = &DeclaredSubtypeId;
  SetClassDirectory(directory);
  BALANCED({
    UniversalID::RegisterScriptClass();
    RegisterGeometryScriptClasses();
    NativeObject::RegisterScriptClass();
    Resource::RegisterScriptClasses();
    Property::RegisterScriptClass();
    ClassDef<TestWorldObject> world("testWorldObject", "NativeObject_Base");
    RegisterGlobalNative(&RecordClass, "testRecordClass");
  });
}

void ObjectModelTest::TearDown() {
  // FreeAllObjects runs while a do-nothing callback is installed; both clock values are cleared
  // after it.
  SetObjectRegistryClock(nullptr, [](int) {});
  FreeAllObjects();
  SetObjectRegistryClock(nullptr, nullptr);
  RecordedClasses().clear();
  BindingTest::TearDown();
}

TestWorldObject* ObjectModelTest::MakeRegistered(const char* className) {
  SquirrelObject instance = CreateScriptObject(ScriptVM::GetRootTable().GetValue(className));
  TestWorldObject* object = GetInstance<TestWorldObject>(instance);
  // Only an instance that binds to TestWorldObject is registered; otherwise nullptr comes back.
  if (object) RegisterObject(object, NewServerUniversalID());
  return object;
}

int ObjectModelTest::CountInLog(const std::string& text) const {
  return testsupport::CountOccurrences(ProgramLog(), text);
}
