// Properties: named, typed values attached to native objects. The game
// defines each property as a script class extending vokProperty; the subtype
// id the class directory gives the class (SubtypeIdOf) is the property id (a
// class defined after the VM start has none, so it never aliases its
// parent's property), and its statics s_varMinValue / s_varMaxValue clamp
// integer and float values. Values live in each NativeObject's property map;
// every stored change is reported through NativeObject::OnPropertyChanged.
// Only the VM's thread uses properties.
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

class Property {
 public:
  virtual ~Property() = default;

  // Start-up step; 0.
  static int Init();
  // The script class vokProperty with its native constructor.
  static void RegisterScriptClass();
};

VOK_BIND_CLASS_TYPE(Property, "vokProperty");

// The property class with that id in the current VM, or a null object.
SquirrelObject FindPropertyClass(int id);
