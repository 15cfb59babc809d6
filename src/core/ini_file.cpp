#include "core/ini_file.h"

#include <iniparser/iniparser.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

IniDictionary* LoadIniFile(const std::string& path) {
  // iniparser reports a file it cannot open on standard error; a missing
  // settings file is normal and must stay silent, so it is tested first.
  std::FILE* probe = std::fopen(path.c_str(), "r");
  if (probe == nullptr) return nullptr;
  std::fclose(probe);
  return iniparser_load(path.c_str());
}

void FreeIniFile(IniDictionary* ini) {
  if (ini != nullptr) iniparser_freedict(ini);
}

const char* GetIniValue(const IniDictionary* ini, const std::string& key) {
  if (ini == nullptr) return nullptr;
  return iniparser_getstring(ini, key.c_str(), nullptr);
}

bool SetIniValue(IniDictionary* ini, const std::string& key, const std::string& value) {
  return ini != nullptr && iniparser_set(ini, key.c_str(), value.c_str()) == 0;
}

std::vector<IniEntry> ListIniEntries(const IniDictionary* ini) {
  std::vector<IniEntry> entries;
  if (ini == nullptr) return entries;
  for (ssize_t i = 0; i < ini->size; ++i) {
    if (ini->key[i] == nullptr) continue;
    IniEntry entry;
    entry.key = ini->key[i];
    entry.isSection = ini->val[i] == nullptr;
    if (!entry.isSection) entry.value = ini->val[i];
    entries.push_back(std::move(entry));
  }
  return entries;
}

int CountIniSections(const IniDictionary* ini) { return ini != nullptr ? iniparser_getnsec(ini) : 0; }

bool AddIniSection(IniDictionary* ini, const std::string& name) {
  if (ini == nullptr) return false;
  if (iniparser_find_entry(ini, name.c_str())) return true;
  return iniparser_set(ini, name.c_str(), nullptr) == 0;
}

bool IniValueText(const std::string& value, std::string& text) {
  text = value;
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  if (value.empty()) return true;
  const bool edgeBlank = std::isspace(static_cast<unsigned char>(value.front())) ||
                         std::isspace(static_cast<unsigned char>(value.back()));
  const bool leadingQuote = value.front() == '"' || value.front() == '\'';
  const bool commentMark = value.find_first_of(";#") != std::string::npos;
  if (!edgeBlank && !leadingQuote && !commentMark) return true;
  // iniparser ends a quoted value at the first closing quote of its kind and
  // knows no escapes, so the kind of quote the value does not contain is used.
  if (value.find('"') == std::string::npos) {
    text = '"' + value + '"';
    return true;
  }
  if (value.find('\'') == std::string::npos) {
    text = '\'' + value + '\'';
    return true;
  }
  return false;
}

namespace {

// Whether iniparser reads line as one "key=value" entry: a line ending in a
// backslash is joined with the next, and one in brackets is a section.
bool ReadsAsEntry(const std::string& line) {
  return line.back() != '\\' && !(line.front() == '[' && line.back() == ']');
}

// The line written for an entry under its section, or false when it would not
// read back unchanged. The usual form is "key = value;"; a line that would
// then be too long for the reader is written as tightly as it reads back, so
// every entry iniparser read from a file can be written again.
bool EntryLine(const std::string& key, const std::string& value, std::string& line) {
  std::string text;
  if (!IniValueText(value, text)) return false;
  const std::string forms[] = {key + " = " + text + ";", key + "=" + text + ";", key + "=" + text};
  for (const std::string& form : forms) {
    if (form.size() <= INI_LINE_LIMIT && ReadsAsEntry(form)) {
      line = form;
      return true;
    }
  }
  return false;
}

// The key without its section, as it is written under the section's line.
std::string KeyPart(const std::string& key) {
  const std::size_t colon = key.find(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

bool WriteEntry(std::FILE* file, const char* key, const char* value) {
  std::string line;
  if (!EntryLine(key, value != nullptr ? value : "", line)) return false;
  return std::fprintf(file, "%s\n", line.c_str()) >= 0;
}

// The keys that stood before any section (iniparser files them under the
// empty section, as ":key"): written first, by their own name, so that they
// read back as they were read.
bool WriteUnsectionedKeys(std::FILE* file, const IniDictionary* d) {
  for (ssize_t i = 0; i < d->size; ++i) {
    const char* key = d->key[i];
    if (key != nullptr && key[0] == ':' && !WriteEntry(file, key + 1, d->val[i])) return false;
  }
  return true;
}

bool WriteSections(std::FILE* file, const IniDictionary* d) {
  if (!WriteUnsectionedKeys(file, d)) return false;
  const int sections = iniparser_getnsec(d);
  for (int s = 0; s < sections; ++s) {
    const char* name = iniparser_getsecname(d, s);
    if (name == nullptr) continue;
    if (std::fprintf(file, "\n[%s]\n", name) < 0) return false;
    const std::string prefix = std::string(name) + ":";
    for (ssize_t i = 0; i < d->size; ++i) {
      const char* key = d->key[i];
      if (key == nullptr || std::string(key).compare(0, prefix.size(), prefix) != 0) continue;
      if (!WriteEntry(file, key + prefix.size(), d->val[i])) return false;
    }
  }
  return true;
}

bool WriteFullKeys(std::FILE* file, const IniDictionary* d) {
  if (!WriteUnsectionedKeys(file, d)) return false;
  for (ssize_t i = 0; i < d->size; ++i) {
    const char* key = d->key[i];
    if (key != nullptr && key[0] != ':' && !WriteEntry(file, key, d->val[i])) return false;
  }
  return true;
}

}  // namespace

namespace {

// iniparser strips blanks around names, so a name with blanks at its edges
// would read back as another one, and a line without a key name is an error
// that makes it refuse the whole file.
bool IsTightName(const std::string& part) {
  return !part.empty() && !std::isspace(static_cast<unsigned char>(part.front())) &&
         !std::isspace(static_cast<unsigned char>(part.back()));
}

}  // namespace

bool IsWritableIniKey(const std::string& key) {
  // A line break ends the line early and '=' splits it elsewhere.
  if (key.find_first_of("\r\n=") != std::string::npos) return false;
  const std::size_t colon = key.find(':');
  const std::string section = key.substr(0, colon);
  // Brackets would break the section's own line; in a key's line they are
  // plain characters.
  if (!IsTightName(section) || section.find_first_of("[]") != std::string::npos ||
      section.size() + 2 > INI_LINE_LIMIT) {
    return false;
  }
  if (colon == std::string::npos) return true;
  // A key line that begins with '#' or ';' is a comment to the reader.
  const std::string name = key.substr(colon + 1);
  return IsTightName(name) && name.front() != '#' && name.front() != ';';
}

bool IsWritableIniValue(const std::string& key, const std::string& value) {
  std::string line;
  return EntryLine(KeyPart(key), value, line);
}

int WriteIniFile(const IniDictionary* ini, const std::string& path) {
  if (ini == nullptr || path.empty()) return -1;
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return -1;
  bool written = iniparser_getnsec(ini) > 0 ? WriteSections(file, ini)
                                                   : WriteFullKeys(file, ini);
  written = written && std::fputs("\n", file) >= 0;
  written = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  written = std::fclose(file) == 0 && written;
  // The new file keeps the old one's permissions.
  std::error_code error;
  const fs::perms mode = fs::status(path, error).permissions();
  if (written && !error) fs::permissions(temporary, mode, error);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return -1;
  }
  return 0;
}
