// A script VM with the object model registered: a native world object type
// bound below NativeObject_Base, and a class directory that knows the classes
// a test records with the script function testRecordClass(class) under their
// "__cid" / "__sid" (property classes use PROPERTY_CLASS_ID). The ids of a
// class are those it declares itself; a class that only inherits its base's
// "__cid" / "__sid" has none, as one defined after the VM start.
#pragma once

#include "script/engine/binding_fixture.h"

#include "object/native_object.h"

#include <string>
#include <vector>

constexpr int PROPERTY_CLASS_ID = 100;

// Records every property change it is told about.
struct TestWorldObject : NativeObject {
  TestWorldObject() : NativeObject(OBJECT_KIND_PAWN) {}
  void OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) override;

  struct Change {
    int id;
    bool hadClass;
    SquirrelObject value;
  };
  std::vector<Change> changes;
};

VOK_BIND_CLASS_TYPE(TestWorldObject, "testWorldObject");

class ObjectModelTest : public BindingTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new instance of the root class name, registered under a new server id.
  TestWorldObject* MakeRegistered(const char* className);
  // The program log lines written since the test started that contain text.
  int CountInLog(const std::string& text) const;
};
