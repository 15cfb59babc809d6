// Reading and writing ini files (the server's vok_server.ini and the scripts'
// server.ini) over iniparser.
//
// Keys are addressed as "section:key" and matched without regard to case.
// Not thread-safe per dictionary; the functions keep no state of their own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct _dictionary_;
using IniDictionary = struct _dictionary_;

// Loads path; null when the file is missing, unreadable or not ini text.
// A missing or unreadable file prints nothing. The caller frees the result
// with FreeIniFile.
IniDictionary* LoadIniFile(const std::string& path);
void FreeIniFile(IniDictionary* ini);

// The value of key, or null when the key is absent.
const char* GetIniValue(const IniDictionary* ini, const std::string& key);

// Sets key (replacing or adding it); adds no section. False on failure.
bool SetIniValue(IniDictionary* ini, const std::string& key, const std::string& value);

// One entry of a dictionary: "section:key" (lower case) with its value, or a
// section's own entry (its name, without a value).
struct IniEntry {
  std::string key;
  std::string value;
  bool isSection = false;
};
// Every entry, in the dictionary's order.
std::vector<IniEntry> ListIniEntries(const IniDictionary* ini);
int CountIniSections(const IniDictionary* ini);
// Adds the section when the dictionary has none of that name. False on failure.
bool AddIniSection(IniDictionary* ini, const std::string& name);

// The text written for value after "key = ", chosen so that iniparser reads
// the value back unchanged: values with ';', '#', edge blanks or a leading
// quote are put in the kind of quote they do not contain. False when no form
// reads back unchanged: a line break in the value, or both kinds of quote in
// a value that needs quoting.
bool IniValueText(const std::string& value, std::string& text);

// The longest line iniparser reads (its line end not counted): it refuses a
// whole file that holds a longer one, so WriteIniFile writes none.
constexpr std::size_t INI_LINE_LIMIT = 1022;

// Whether key can be written so that it reads back as the same key: a
// "section:key" (or a section's name alone) with no line break or '=', and
// neither part empty or with blanks at its edges (the reader trims them);
// the section part holds no '[' or ']' and its line is within
// INI_LINE_LIMIT; the key part does not begin with '#' or ';' (a comment).
bool IsWritableIniKey(const std::string& key);
// Whether WriteIniFile can write key = value as one line that reads back
// unchanged (IniValueText, INI_LINE_LIMIT); the key is written without its
// section, under the section's line.
bool IsWritableIniValue(const std::string& key, const std::string& value);

// Writes the dictionary to path: the keys that stood before any section
// first (by their name alone), then per section "\n[name]\n" and its keys
// as "key = value;\n", or every full key so when there are no sections; then
// "\n". A line that would be longer than the reader takes is written without
// the blanks and, if need be, the ';' ("key=value"), so every entry read from
// a file is written again. The text goes to a temporary file beside path that
// then replaces it, so a failure never leaves path empty or half written. 0
// when written, -1 when the dictionary is null, a value would not read back
// unchanged (see IsWritableIniValue) or the file cannot be written; path is
// then left as it was.
int WriteIniFile(const IniDictionary* ini, const std::string& path);
