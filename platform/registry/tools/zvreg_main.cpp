// zvreg: reads and changes the registry from the command line, in the manner of reg.exe,
// for administrators of headless hosts, installation steps and tests.
//
//   zvreg query  KEY [/v NAME | /ve] [/s]
//   zvreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   zvreg delete KEY [/v NAME | /ve | /va] [/f]
//
// Exit code 0 on success, 1 when the operation fails, 2 when the command line is wrong;
// every error is one line on standard error that begins with "zvreg: ERROR: ".

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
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

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct KeyPath {
  HKEY root = nullptr;
  std::string path;     // below the root, without a trailing backslash
  std::string display;  // the long root name and the path
};

KeyPath ParseKey(const std::string& text) {
  struct RootName {
    const char* shortName;
    const char* longName;
    HKEY root;
  };
  const RootName roots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                            {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                            {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                            {"HKU", "HKEY_USERS", HKEY_USERS}};
  const size_t slash = text.find('\\');
  const std::string rootText = text.substr(0, slash);
  KeyPath key;
  for (const RootName& root : roots) {
    if (SameText(rootText, root.shortName) || SameText(rootText, root.longName)) {
      key.root = root.root;
      key.display = root.longName;
    }
  }
  if (key.root == nullptr) {
    Usage("\"" + text + "\" does not begin with HKLM, HKCU, HKCR or HKU");
  }
  if (slash != std::string::npos) key.path = text.substr(slash + 1);
  if (!key.path.empty() && key.path.back() == '\\') key.path.pop_back();
  if (!key.path.empty()) key.display += "\\" + key.path;
  return key;
}

std::string ErrorText(LSTATUS rc, const std::string& what) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      return what + " was not found";
    case ERROR_ACCESS_DENIED:
      return "access to " + what + " was denied";
    case ERROR_INVALID_PARAMETER:
      return "invalid name in " + what +
             " (key names are 1 to 255 characters without control characters, "
             "separated by single backslashes)";
    case ERROR_KEY_DELETED:
      return what + " was deleted meanwhile";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    case ERROR_REGISTRY_IO_FAILED:
      return "the registry store failed: " + RegStoreErrorText();
    default:
      return "error " + std::to_string(rc) + " on " + what;
  }
}

void Check(LSTATUS rc, const std::string& what) {
  if (rc != ERROR_SUCCESS) Failed(ErrorText(rc, what));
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

std::string ValueDisplayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

std::string TypeName(uint32_t type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    default:
      char text[32];
      std::snprintf(text, sizeof text, "REG_0x%X", type);
      return text;
  }
}

bool ParseType(const std::string& text, uint32_t* type) {
  for (uint32_t candidate : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ}) {
    if (SameText(text, TypeName(candidate).c_str())) {
      *type = candidate;
      return true;
    }
  }
  return false;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text;
}

// The data as query shows it, and as add takes it back.
std::string DataText(uint32_t type, const std::string& bytes) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return bytes.substr(0, bytes.find('\0'));
    case REG_DWORD:
      if (bytes.size() == 4) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", value);
        return text;
      }
      return Hex(bytes);
    case REG_MULTI_SZ: {
      std::string text;
      for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        if (end == start) break;  // the empty string that ends the list
        if (!text.empty()) text += "\\0";
        text += bytes.substr(start, end - start);
        start = end + 1;
      }
      return text;
    }
    default:
      return Hex(bytes);
  }
}

std::string ParseHex(const std::string& text) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Failed("invalid hex data \"" + text + "\" (pairs of the digits 0-9 and A-F)");
  };
  if (text.size() % 2 != 0) {
    Failed("invalid hex data \"" + text + "\" (an odd number of digits)");
  }
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
  }
  return bytes;
}

uint32_t ParseDword(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  uint64_t value = 0;
  bool ok = !digits.empty() && digits.size() <= 10;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) ok = false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d < 0 ? 0 : d);
  }
  if (!ok || value > 0xFFFFFFFFu) {
    Failed("invalid REG_DWORD data \"" + text +
           "\" (a number from 0 to 4294967295, in decimal or 0x hex)");
  }
  return static_cast<uint32_t>(value);
}

std::string MultiStringBytes(const std::string& text, const std::string& separator) {
  std::string bytes;
  if (!text.empty()) {
    for (size_t start = 0;;) {
      const size_t end = text.find(separator, start);
      const std::string item = text.substr(start, end == std::string::npos ? end : end - start);
      if (item.empty()) Failed("empty item in REG_MULTI_SZ data \"" + text + "\"");
      bytes += item;
      bytes += '\0';
      if (end == std::string::npos) break;
      start = end + separator.size();
    }
  }
  bytes += '\0';  // the empty string that ends the list
  return bytes;
}

std::string DataBytes(uint32_t type, const std::string& text, const std::string& separator) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return text + std::string(1, '\0');
    case REG_DWORD: {
      const uint32_t value = ParseDword(text);
      return std::string(reinterpret_cast<const char*>(&value), 4);
    }
    case REG_MULTI_SZ:
      return MultiStringBytes(text, separator);
    default:
      return ParseHex(text);
  }
}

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

void QueryValue(HKEY key, const KeyPath& path, const std::string& name) {
  Value value;
  value.name = name;
  uint32_t size = 0;
  const std::string what = "the value \"" + ValueDisplayName(name) + "\" of " + path.display;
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
  Print("\n" + path.display + "\n    " + ValueDisplayName(value.name) + "    " +
        TypeName(value.type) + "    " + DataText(value.type, value.bytes) + "\n\n");
}

void QueryKey(HKEY key, const std::string& display, bool recursive) {
  Print("\n" + display + "\n");
  Value value;
  for (uint32_t index = 0; ValueAt(key, index, display, &value); ++index) {
    Print("    " + ValueDisplayName(value.name) + "    " + TypeName(value.type) + "    " +
          DataText(value.type, value.bytes) + "\n");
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

// The parsed switches of one command.
struct Options {
  bool hasValue = false;  // /v or /ve
  std::string value;
  bool allValues = false;  // /va
  bool recursive = false;  // query /s
  bool hasType = false;
  uint32_t type = REG_SZ;
  std::string separator = "\\0";
  bool hasData = false;
  std::string data;
  bool force = false;
};

Options ParseOptions(const std::string& command, const std::vector<std::string>& args) {
  Options options;
  auto next = [&](size_t* i) -> const std::string& {
    if (*i + 1 >= args.size()) Usage(args[*i] + " needs a value");
    return args[++*i];
  };
  const bool isQuery = command == "query";
  const bool isAdd = command == "add";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string word = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? arg.substr(1) : "";
    auto setValue = [&](const std::string& name) {
      if (options.hasValue || options.allValues) Usage("only one of /v, /ve and /va");
      options.hasValue = true;
      options.value = name;
    };
    if (SameText(word, "v")) {
      setValue(next(&i));
    } else if (SameText(word, "ve")) {
      setValue("");
    } else if (SameText(word, "va") && command == "delete") {
      if (options.hasValue) Usage("only one of /v, /ve and /va");
      options.allValues = true;
    } else if (SameText(word, "s") && isQuery) {
      options.recursive = true;
    } else if (SameText(word, "s") && isAdd) {
      options.separator = next(&i);
      if (options.separator.size() != 1) Usage("the separator of /s is one character");
    } else if (SameText(word, "t") && isAdd) {
      options.hasType = true;
      const std::string& type = next(&i);
      if (!ParseType(type, &options.type)) Usage("unknown value type \"" + type + "\"");
    } else if (SameText(word, "d") && isAdd) {
      options.hasData = true;
      options.data = next(&i);
    } else if (SameText(word, "f") && !isQuery) {
      options.force = true;
    } else {
      Usage("unexpected argument \"" + arg + "\" for " + command);
    }
  }
  if (isAdd && !options.hasValue && (options.hasType || options.hasData)) {
    Usage("/t and /d need /v or /ve");
  }
  return options;
}

void Query(const KeyPath& path, const Options& options) {
  Key key;
  Check(RegOpenKeyEx(path.root, path.path.c_str(), 0, KEY_READ, key.out()),
        "the key " + path.display);
  if (options.hasValue) {
    QueryValue(key.get(), path, options.value);
  } else {
    QueryKey(key.get(), path.display, options.recursive);
  }
}

void Add(const KeyPath& path, const Options& options) {
  // The data is checked before anything is written.
  const std::string bytes =
      options.hasValue ? DataBytes(options.type, options.data, options.separator) : "";
  Key key;
  Check(RegCreateKeyEx(path.root, path.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
        "the key " + path.display);
  if (options.hasValue) {
    const std::string what =
        "the value \"" + ValueDisplayName(options.value) + "\" of " + path.display;
    const LSTATUS exists =
        RegQueryValueEx(key.get(), options.value.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (exists == ERROR_SUCCESS) {
      Confirm(options.force, "Overwrite " + what);
    } else if (exists != ERROR_FILE_NOT_FOUND) {
      Check(exists, what);
    }
    Check(RegSetValueEx(key.get(), options.value.c_str(), 0, options.type,
                        reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size())),
          what);
  }
  Print("The operation completed successfully.\n");
}

void Delete(const KeyPath& path, const Options& options) {
  if (!options.hasValue && !options.allValues) {
    if (path.path.empty()) Failed(path.display + " is a root key and cannot be deleted");
    Confirm(options.force, "Delete the key " + path.display + " with all its sub-keys");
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
  if (options.hasValue) {
    const std::string what =
        "the value \"" + ValueDisplayName(options.value) + "\" of " + path.display;
    Check(RegQueryValueEx(key.get(), options.value.c_str(), nullptr, nullptr, nullptr, nullptr),
          what);
    Confirm(options.force, "Delete " + what);
    Check(RegDeleteValue(key.get(), options.value.c_str()), what);
  } else {
    Confirm(options.force, "Delete every value of " + path.display);
    Value value;
    while (ValueAt(key.get(), 0, path.display, &value)) {
      const LSTATUS rc = RegDeleteValue(key.get(), value.name.c_str());
      if (rc != ERROR_FILE_NOT_FOUND) {  // gone meanwhile is as good as deleted
        Check(rc, "the value \"" + ValueDisplayName(value.name) + "\" of " + path.display);
      }
    }
  }
  Print("The operation completed successfully.\n");
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) Usage("no command");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "/?" || SameText(first, "help")) {
    Print(kHelp);
    return 0;
  }
  std::string command;
  for (const char* name : {"query", "add", "delete"}) {
    if (SameText(first, name)) command = name;
  }
  if (command.empty()) Usage("unknown command \"" + first + "\"");
  if (args.size() < 2) Usage(command + " needs a key");
  const KeyPath path = ParseKey(args[1]);
  const Options options =
      ParseOptions(command, std::vector<std::string>(args.begin() + 2, args.end()));
  if (command == "query") {
    Query(path, options);
  } else if (command == "add") {
    Add(path, options);
  } else {
    Delete(path, options);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunTool("zvreg", Main, argc, argv); }
