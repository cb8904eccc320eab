// zvreg: reads and changes the registry from the command line, in the manner of reg.exe,
// for administrators of headless hosts, installation steps and tests.
//
//   zvreg query  KEY [/v NAME | /ve] [/s]
//   zvreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   zvreg delete KEY [/v NAME | /ve | /va] [/f]
//
// Exit code 0 on success, 1 when the operation fails, 2 when the command line is wrong;
// every error is one line on standard error that begins with "zvreg: ERROR: ". The
// command line and the data are read by platform/registry/registry_text.h.

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_text.h"
#include "platform/registry/tool_main.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char kHelp[] =
    "Usage:\n"
    "  zvreg query  KEY [/v NAME | /ve] [/s]\n"
    "  zvreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  zvreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  zvreg --help\n"
    "\n"
    "KEY     ROOT\\path\\of\\the\\key; ROOT is HKLM, HKCU, HKCR or HKU, or\n"
    "        HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS.\n"
    "/v      the value NAME; /ve the key's default (unnamed) value; /va every value.\n"
    "/s      query: the key's sub-keys too, all the way down.\n"
    "        add: the REG_MULTI_SZ item separator, one character (default \"\\0\").\n"
    "/t      REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ, REG_NONE.\n"
    "/d      the data: text; a REG_DWORD in decimal or 0x hex; REG_BINARY and REG_NONE\n"
    "        as hex digits (\"0A1bFF\"); REG_MULTI_SZ items separated by \"\\0\".\n"
    "/f      overwrite or delete without asking (needed when not run at a terminal).\n"
    "\n"
    "add without /v creates the key only; delete without /v deletes the key with all\n"
    "its sub-keys and values. query prints the key, then each value as\n"
    "\"    NAME    TYPE    DATA\", then each sub-key. The machine hive lies under\n"
    "$ZENTAVEL_ROOT (default /var/lib/zentavel), the user hive under\n"
    "$XDG_CONFIG_HOME/zentavel (default ~/.config/zentavel).\n";

// A failure that ends the program with one message line.
using Failure = ToolFailure;

[[noreturn]] void Usage(const std::string& message) {
  throw Failure{kExitUsage, message + " (zvreg --help shows the syntax)"};
}

[[noreturn]] void Failed(const std::string& message) { throw Failure{kExitFailed, message}; }

void Check(LSTATUS rc, const std::string& what) {
  if (rc != ERROR_SUCCESS) Failed(RegErrorText(rc, what));
}

// How messages name a value of a key.
std::string ValueWhat(const std::string& name, const RegKeyPath& key) {
  return "the value \"" + RegValueDisplayName(name) + "\" of " + key.display;
}

// Closes a handle when the scope ends.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// Asks at a terminal; elsewhere refuses, since nobody could answer. action is the
// question without its question mark, beginning with a capital letter.
void Confirm(bool force, const std::string& action) {
  if (force) return;
  if (!isatty(STDIN_FILENO)) {
    std::string lower = action;
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    Failed("not confirmed: add /f to " + lower);
  }
  std::printf("%s (Yes/No)? ", action.c_str());
  std::fflush(stdout);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr ||
      (answer[0] != 'y' && answer[0] != 'Y')) {
    Failed("the operation was cancelled");
  }
}

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

struct Value {
  std::string name;
  uint32_t type = 0;
  std::string bytes;
};

// The value at index; false past the last one.
bool ValueAt(HKEY key, uint32_t index, const std::string& display, Value* value) {
  std::vector<char> name(kRegMaxValueNameLength + 1);
  uint32_t size = 256;
  for (;;) {
    value->bytes.resize(size);
    uint32_t nameSize = static_cast<uint32_t>(name.size());
    uint32_t dataSize = size;
    const LSTATUS rc = RegEnumValue(key, index, name.data(), &nameSize, nullptr, &value->type,
                                    reinterpret_cast<uint8_t*>(value->bytes.data()), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) return false;
    if (rc == ERROR_MORE_DATA) {  // the value is larger (or grew meanwhile): again
      size = dataSize > size ? dataSize : size * 2;
      continue;
    }
    Check(rc, display);
    value->name.assign(name.data(), nameSize);
    value->bytes.resize(dataSize);
    return true;
  }
}

void QueryValue(HKEY key, const RegKeyPath& path, const std::string& name) {
  Value value;
  value.name = name;
  uint32_t size = 0;
  const std::string what = ValueWhat(name, path);
  Check(RegQueryValueEx(key, name.c_str(), nullptr, &value.type, nullptr, &size), what);
  for (;;) {
    value.bytes.resize(size);
    uint32_t got = size;
    const LSTATUS rc = RegQueryValueEx(key, name.c_str(), nullptr, &value.type,
                                       reinterpret_cast<uint8_t*>(value.bytes.data()), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    Check(rc, what);
    value.bytes.resize(got);
    break;
  }
  Print("\n" + path.display + "\n" + RegValueLine(value.name, value.type, value.bytes) + "\n");
}

void QueryKey(HKEY key, const std::string& display, bool recursive) {
  Print("\n" + display + "\n");
  Value value;
  for (uint32_t index = 0; ValueAt(key, index, display, &value); ++index) {
    Print(RegValueLine(value.name, value.type, value.bytes));
  }
  std::vector<std::string> children;
  char name[kRegMaxKeyNameLength + 1];
  for (uint32_t index = 0;; ++index) {
    uint32_t size = sizeof name;
    const LSTATUS rc = RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    Check(rc, display);
    children.emplace_back(name, size);
  }
  if (!recursive) {
    if (!children.empty()) Print("\n");
    for (const std::string& child : children) Print(display + "\\" + child + "\n");
    return;
  }
  for (const std::string& child : children) {
    Key sub;
    const std::string childDisplay = display + "\\" + child;
    Check(RegOpenKeyEx(key, child.c_str(), 0, KEY_READ, sub.out()), childDisplay);
    QueryKey(sub.get(), childDisplay, true);
  }
}

void Query(const RegCommandLine& line) {
  const RegKeyPath& path = line.key;
  Key key;
  Check(RegOpenKeyEx(path.root, path.path.c_str(), 0, KEY_READ, key.out()),
        "the key " + path.display);
  if (line.hasValue) {
    QueryValue(key.get(), path, line.value);
  } else {
    QueryKey(key.get(), path.display, line.recursive);
  }
}

void Add(const RegCommandLine& line) {
  const RegKeyPath& path = line.key;
  // The data is checked before anything is written.
  std::string bytes;
  std::string error;
  if (line.hasValue && !ParseRegData(line.type, line.data, line.separator, &bytes, &error)) {
    Failed(error);
  }
  Key key;
  Check(RegCreateKeyEx(path.root, path.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
        "the key " + path.display);
  if (line.hasValue) {
    const std::string what = ValueWhat(line.value, path);
    const LSTATUS exists =
        RegQueryValueEx(key.get(), line.value.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (exists == ERROR_SUCCESS) {
      Confirm(line.force, "Overwrite " + what);
    } else if (exists != ERROR_FILE_NOT_FOUND) {
      Check(exists, what);
    }
    Check(RegSetValueEx(key.get(), line.value.c_str(), 0, line.type,
                        reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size())),
          what);
  }
  Print("The operation completed successfully.\n");
}

void Delete(const RegCommandLine& line) {
  const RegKeyPath& path = line.key;
  if (!line.hasValue && !line.allValues) {
    if (path.path.empty()) Failed(path.display + " is a root key and cannot be deleted");
    Confirm(line.force, "Delete the key " + path.display + " with all its sub-keys");
    const LSTATUS rc = RegDeleteTree(path.root, path.path.c_str());
    if (rc == ERROR_ACCESS_DENIED) {
      Failed(path.display + " cannot be deleted: it is, or holds, a key that every hive keeps");
    }
    Check(rc, "the key " + path.display);
    Print("The operation completed successfully.\n");
    return;
  }
  Key key;
  Check(RegOpenKeyEx(path.root, path.path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                     key.out()),
        "the key " + path.display);
  if (line.hasValue) {
    const std::string what = ValueWhat(line.value, path);
    Check(RegQueryValueEx(key.get(), line.value.c_str(), nullptr, nullptr, nullptr, nullptr),
          what);
    Confirm(line.force, "Delete " + what);
    Check(RegDeleteValue(key.get(), line.value.c_str()), what);
  } else {
    Confirm(line.force, "Delete every value of " + path.display);
    Value value;
    while (ValueAt(key.get(), 0, path.display, &value)) {
      const LSTATUS rc = RegDeleteValue(key.get(), value.name.c_str());
      if (rc != ERROR_FILE_NOT_FOUND) {  // gone meanwhile is as good as deleted
        Check(rc, ValueWhat(value.name, path));
      }
    }
  }
  Print("The operation completed successfully.\n");
}

int Main(int argc, char** argv) {
  RegCommandLine line;
  std::string error;
  if (!ParseRegCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &error)) {
    Usage(error);
  }
  switch (line.command) {
    case RegCommand::kHelp:
      Print(kHelp);
      break;
    case RegCommand::kQuery:
      Query(line);
      break;
    case RegCommand::kAdd:
      Add(line);
      break;
    case RegCommand::kDelete:
      Delete(line);
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunTool("zvreg", Main, argc, argv); }
