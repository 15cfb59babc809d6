#include "support/object_fixture.h"

#include "object/class_directory.h"
#include "object/geometry.h"
#include "object/property.h"
#include "stream/resource.h"

#include <map>
#include <utility>

namespace {

std::map<std::pair<int, int>, SquirrelObject>& RecordedClasses() {
  static std::map<std::pair<int, int>, SquirrelObject> classes;
  return classes;
}

SquirrelObject RecordedClass(int classId, int subtypeId) {
  auto found = RecordedClasses().find({classId, subtypeId});
  return found == RecordedClasses().end() ? SquirrelObject() : found->second;
}

SquirrelObject RecordedProperty(int id) { return RecordedClass(PROPERTY_CLASS_ID, id); }

void RecordClass(SquirrelObject classObject) {
  RecordedClasses()[{ClassIdOf(classObject), SubtypeIdOf(classObject)}] = classObject;
}

}  // namespace

void TestWorldObject::OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) {
  changes.push_back({id, propertyClass.GetType() == OT_CLASS, value});
}

void ObjectModelTest::SetUp() {
  BindingTest::SetUp();
  ClassDirectory directory = GetClassDirectory();
  directory.classById = &RecordedClass;
  directory.propertyClass = &RecordedProperty;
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
  SetObjectRegistryClock(nullptr, [](int) {});
  FreeAllObjects();
  SetObjectRegistryClock(nullptr, nullptr);
  RecordedClasses().clear();
  BindingTest::TearDown();
}

TestWorldObject* ObjectModelTest::MakeRegistered(const char* className) {
  SquirrelObject instance = CreateScriptObject(ScriptVM::GetRootTable().GetValue(className));
  TestWorldObject* object = GetInstance<TestWorldObject>(instance);
  if (object) RegisterObject(object, NewServerUniversalID());
  return object;
}

int ObjectModelTest::CountInLog(const std::string& text) const {
  const std::string log = ProgramLog();
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}
