/*
 * Builds the server's script API in the current VM. It binds the version, game-path, VM-name and
 * native-type constants and the logging, window-title and settings natives, then registers the
 * component classes in a fixed order. The world parts come from GetWorldRegistrations and are
 * skipped when absent. RegisterScriptAPI is the entry point and calls RegisterServerScriptAPI
 * last. The settings natives use ReadConfigTable and WriteConfigTable on server.ini in the game
 * folder. Reading turns each "section:key" pair into a string slot of a new table. Writing merges
 * a table's slots into the file, keeps keys the table lacks, and logs bad input instead of
 * raising.
 */
#include "script/script_api.h"

#include "core/ini_file.h"
#include "core/log.h"
#include "core/utility_script_api.h"
#include "core/settings.h"
#include "core/version.h"
#include "core/window_title.h"
#include "db/localized_strings.h"
#include "object/geometry.h"
#include "object/native_object.h"
#include "object/property.h"
#include "object/universal_id.h"
#include "platform/console.h"
#include "script/binding/class_type.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/script_vm.h"
#include "script/binding/stack_args.h"
#include "script/binding/var_binding.h"
#include "script/class_registry.h"
#include "script/scheduler.h"
#include "script/script_errors.h"
#include "script/script_loader.h"
#include "script/vm_registry.h"
#include "script/world_registrations.h"
#include "stream/resource.h"

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

VOK_BIND_ENUM_TYPE(NATIVE_TYPE);

// A file name joined to the game folder by ScriptSettingsPath, not a path of its own.
const char* const SCRIPT_SETTINGS_FILE_NAME = "server.ini";

namespace {

// The section that keys standing before any section are filed under.
const char* const DEFAULT_CONFIG_SECTION = "ini";

// Binds one script constant for each NATIVE_TYPE value, so scripts compare class ids with the same
// numbers types.db uses as pkeys.
void BindNativeTypeConstants() {
  static const std::pair<NATIVE_TYPE, const char*> constants[] = {
      {NATIVE_GRAPHIC, "vokGraphicType"},     {NATIVE_TILE, "vokTileType"},
      {NATIVE_BROADCAST, "vokBroadcastType"}, {NATIVE_MAP, "vokMapType"},
      {NATIVE_CREATURE, "vokCreatureType"},   {NATIVE_PORTAL, "vokPortalType"},
      {NATIVE_WIDGET, "vokWidgetType"},       {NATIVE_INVENTORY, "vokInventoryType"},
      {NATIVE_PROPERTY, "vokPropertyType"},   {NATIVE_SOUND, "vokSoundType"},
  };
  for (const auto& [value, name] : constants) BindConstant(value, name);
}

void BindVMName() {
  // A VM whose id is neither the server's nor the client's gets no vokVMName at all.
  if (GetCurrentVMId() == SERVER_VM_ID) BindConstant("server", "vokVMName");
  if (GetCurrentVMId() == CLIENT_VM_ID) BindConstant("client", "vokVMName");
}

// The first argument, or `this` without one; -1 for values without a count.
int ScriptGetNumRefs(HSQUIRRELVM v) {
  const SQInteger index = sq_gettop(v) >= 2 ? 2 : 1;
  HSQOBJECT value;
  sq_resetobject(&value);
  // Integers, floats, bools and null carry no reference count, so they report -1 instead of a
  // count.
  if (SQ_FAILED(sq_getstackobj(v, index, &value)) || !ISREFCOUNTED(value.type)) return -1;
  return static_cast<int>(sq_getobjrefcount(&value));
}

std::string ScriptSettingsPath() {
  return (std::filesystem::path(GetGameFolder()) / SCRIPT_SETTINGS_FILE_NAME).string();
}

void ScriptLog(const char* text) { WriteProgramLog(text, LOG_INFO, false); }
void ScriptLogChat(const char* text) { WriteChatLog(text); }
void ScriptSetWindowTitle(const char* text) { vokSetWindowTitle(text); }
SquirrelObject ScriptReadConfig() { return ReadConfigTable(ScriptSettingsPath()); }
// Without an argument it is told null, which it logs: the settings functions
// never raise.
void ScriptWriteConfig(HSQUIRRELVM v) {
  const StackArgs args(v);
  // Position 1 is `this`, so a count of 2 or more means the script passed the table.
  WriteConfigTable(ScriptSettingsPath(), args.Count() >= 2 ? SquirrelObject(args.ObjectAt(2)) : SquirrelObject());
}
// The server is never the editor, which matches GetEditorClassMode never adding classes here.
bool ScriptInEditor() { return false; }

// The text stored for a value; false for a type a settings file cannot hold.
bool ConfigValueText(const SquirrelObject& value, std::string& text) {
  switch (value.GetType()) {
    // Bools are stored as the words Yes and No, not as 1 and 0.
    case OT_BOOL: text = value.ToBool() ? "Yes" : "No"; return true;
    // Copies Len bytes, so the text is not cut short at an embedded NUL.
    case OT_STRING: text.assign(value.ToString(), static_cast<std::size_t>(value.Len())); return true;
    case OT_INTEGER:
    case OT_FLOAT: text = ScriptValueToString(value); return true;
    default: return false;
  }
}

// A key or value the file cannot give back unchanged (a line break, say) is
// refused alone, so the other slots are still written and the file stays
// readable.
void SetConfigSlot(IniDictionary* ini, const SquirrelObject& key, const SquirrelObject& value) {
  const std::string name =
      key.GetType() == OT_STRING ? std::string(key.ToString(), static_cast<std::size_t>(key.Len())) : "";
  if (key.GetType() != OT_STRING || !IsWritableIniKey(name)) {
    WriteProgramLog("Invalid configuration key name: " + ScriptValueToString(key), LOG_ERROR, false);
    return;
  }
  std::string text;
  if (!ConfigValueText(value, text) || !IsWritableIniValue(name, text)) {
    WriteProgramLog("Invalid configuration value specified for key name: " + name, LOG_ERROR, false);
    return;
  }
  // An empty text writes nothing, so the file keeps whatever value the key already had.
  if (text.empty()) return;
  // A key of a section the file lacks would not be written out.
  const std::size_t colon = name.find(':');
  // For "graphics:width" the section "graphics" is added first; a key with no colon is set without
  // a section.
  if (colon != std::string::npos) AddIniSection(ini, name.substr(0, colon));
  SetIniValue(ini, name, text);
}

}  // namespace

SquirrelObject ReadConfigTable(const std::string& path) {
  SquirrelObject table = ScriptVM::CreateTable();
  IniDictionary* ini = LoadIniFile(path);
  if (ini == nullptr) return table;
  // Counted once, before any key is renamed, so a file with no sections adds the default section
  // for each of its leading keys.
  const bool hasSections = CountIniSections(ini) > 0;
  for (IniEntry& entry : ListIniEntries(ini)) {
    // Skips section lines, empty keys and any key without a "section:" prefix.
    if (entry.key.empty() || entry.isSection || entry.key.find(':') == std::string::npos) continue;
    // A leading ':' marks a key that stood before any section; ":port" becomes "ini:port" and is
    // logged as an error.
    if (entry.key.front() == ':') {
      entry.key = DEFAULT_CONFIG_SECTION + entry.key;
      WriteProgramLog("Adding key to default configuration section: " + entry.key, LOG_ERROR, false);
      if (!hasSections) {
        AddIniSection(ini, DEFAULT_CONFIG_SECTION);
        // The section name also appears in the table, as its own slot with the value 0.
        table.SetValue(DEFAULT_CONFIG_SECTION, SQInteger{0});
      }
    }
    platform::WriteConsoleLine(entry.key + " = " + entry.value);
    // Every value reaches the script as a string, whatever its text looks like.
    table.SetValue(entry.key.c_str(), entry.value.c_str());
  }
  FreeIniFile(ini);
  return table;
}

void WriteConfigTable(const std::string& path, const SquirrelObject& table) {
  if (table.GetType() != OT_TABLE) {
    WriteProgramLog("Attempt to write invalid data to configuration file: " + path, LOG_ERROR, false);
    return;
  }
  std::error_code error;
  // The error_code form reports a failed check instead of throwing, and the file is then created.
  // An empty file gives LoadIniFile something to open, so the first write needs no file to exist
  // yet.
  if (!std::filesystem::exists(path, error)) {
    if (std::FILE* created = std::fopen(path.c_str(), "a")) std::fclose(created);
  }
  IniDictionary* ini = LoadIniFile(path);
  if (ini == nullptr) {
    WriteProgramLog("Failed to update configuration file: " + path, LOG_ERROR, false);
    return;
  }
  // Slots are set one by one on the loaded file, so a bad slot is skipped alone and keys the table
  // lacks stay as they were.
  for (const auto& [key, value] : CollectSlots(table)) SetConfigSlot(ini, key, value);
  // Any nonzero result is a failure and is logged, and the dictionary is still freed below.
  if (WriteIniFile(ini, path) != 0) {
    WriteProgramLog("Failed to update configuration file: " + path, LOG_ERROR, false);
  }
  FreeIniFile(ini);
}

// The loading functions and vokGetClass are bound before the server API, and
// RegisterServerScriptAPI runs last.
void RegisterScriptAPI() {
  RegisterScriptLoadingFunctions();
  RegisterGlobalNative(&ScriptGetClass, "vokGetClass");
  RegisterGlobalNative(&ScriptGetNumRefs, "vokGetNumRefs");
  BindConstant(GetScriptRootText(), "vokGamePath");
  BindNativeTypeConstants();
  BindVMName();
  RegisterServerScriptAPI();
}

namespace {

// A null entry means that world part has no registration, and it is skipped without a message.
void RegisterWorldPart(void (*registration)()) {
  if (registration) registration();
}

}  // namespace

void RegisterServerScriptAPI() {
  const WorldRegistrations& world = GetWorldRegistrations();
  BindConstant(VERSION_MAJOR, "vokProgramMajorVersion");
  BindConstant(VERSION_MINOR, "vokProgramMinorVersion");
  // Scripts get an empty SERVER table to fill in themselves.
  ScriptVM::GetRootTable().SetValue("SERVER", ScriptVM::CreateTable());
  RegisterGlobalNative(&ScriptLog, "vokLog");
  RegisterGlobalNative(&ScriptLogChat, "vokLogChat");
  // The same native as vokLogChat: a script's player lines go to the chat
  // log, and the player log keeps the server's own lines only.
  RegisterGlobalNative(&ScriptLogChat, "vokLogPlayer");
  RegisterGlobalNative(&ScriptSetWindowTitle, "vokSetWindowTitle");
  RegisterWorldPart(world.playerLifeCycle);
  RegisterGlobalNative(&ScriptReadConfig, "vokReadConfig");
  RegisterGlobalNative(&ScriptWriteConfig, "vokWriteConfig");
  RegisterGlobalNative(&ScriptInEditor, "vokInEditor");
  // The components, in an order where each finds the classes it builds on.
  UniversalID::RegisterScriptClass();
  RegisterUtilityScriptAPI();
  RegisterStringsScriptAPI();
  Serializable::RegisterScriptClass();
  RegisterGeometryScriptClasses();
  RegisterScheduleFunction();
  NativeObject::RegisterScriptClass();
  RegisterWorldPart(world.maps);
  Resource::RegisterScriptClasses();
  RegisterWorldPart(world.pawns);
  RegisterWorldPart(world.players);
  RegisterWorldPart(world.inventory);
  Property::RegisterScriptClass();
  Broadcast::RegisterScriptClass();
  RegisterWorldPart(world.tiles);
}
