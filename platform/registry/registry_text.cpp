/*
 * Turns command-line words into registry keys, types and bytes, and turns stored bytes and result
 * codes back into text. ParseRegCommandLine picks the command, has ParseRegKeyPath read the key,
 * then hands the remaining words to SwitchReader, which fills the same RegCommandLine. Value data
 * is left there as text; ParseRegData later converts it by type, and RegDataText is its
 * counterpart for display. Parsers report failure through Fail, and the data and key parsers build
 * their result in a local first, so the caller's output changes only on success.
 */
#include "platform/registry/registry_text.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Returns false in every case, so a parser can set its message and leave in one return statement.
bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// The value of a hex digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The loop variable must be unsigned: a plain char may be negative for bytes from 0x80 up, and the
// shift would then index before the digit table. Byte 0x1B gives "1B".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text;
}

bool ParseHex(const std::string& text, std::string* bytes, std::string* error) {
  // The even length checked here is what keeps text[i + 1] inside the string in the loop below.
  // Empty text passes and yields no bytes.
  if (text.size() % 2 != 0) {
    return Fail(error, "invalid hex data \"" + text + "\" (an odd number of digits)");
  }
  std::string parsed;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return Fail(error, "invalid hex data \"" + text + "\" (pairs of the digits 0-9 and A-F)");
    }
    // For "1b", high is 1 and low is 11, so the byte is 1 * 16 + 11 = 27.
    parsed += static_cast<char>(high * 16 + low);
  }
  *bytes = parsed;
  return true;
}

bool ParseDword(const std::string& text, std::string* bytes, std::string* error) {
  // More than two characters are required, so a bare "0x" is read as decimal and refused at its
  // 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Ten digits at most keep the sum below 2^64 whatever the base.
  bool ok = !digits.empty() && digits.size() <= 10;
  uint64_t value = 0;
  for (char c : digits) {
    const int d = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // A bad digit only clears ok and the loop runs on; the value is not looked at once ok is
    // false. A sign or a space counts as a bad digit too, so "-1" is refused.
    if (d < 0) ok = false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d < 0 ? 0 : d);
  }
  // The digit limit alone is not enough: "4294967296" has ten digits and fits in 64 bits, but is
  // one above the largest 32-bit value.
  if (!ok || value > 0xFFFFFFFFu) {
    return Fail(error, "invalid REG_DWORD data \"" + text +
                           "\" (a number from 0 to 4294967295, in decimal or 0x hex)");
  }
  const uint32_t number = static_cast<uint32_t>(value);
  // Copies the number in the machine's own byte order, which RegDataText relies on when it copies
  // the four bytes back. "255" is stored this way and shown as "0xff".
  bytes->assign(reinterpret_cast<const char*>(&number), sizeof number);
  return true;
}

// With the separator ",", the text "a,b" becomes five bytes: a, NUL, b, NUL, NUL. Empty text skips
// the loop and stores just the single closing NUL, an empty list.
bool ParseMultiString(const std::string& text, const std::string& separator, std::string* bytes,
                      std::string* error) {
  std::string parsed;
  if (!text.empty()) {
    for (size_t start = 0;;) {
      const size_t end = text.find(separator, start);
      const std::string item = text.substr(start, end == std::string::npos ? end : end - start);
      // Catches doubled, leading and trailing separators alike: "a," finds its separator at 1,
      // restarts at 2 and gets an empty last item.
      if (item.empty()) return Fail(error, "empty item in REG_MULTI_SZ data \"" + text + "\"");
      parsed += item;
      parsed += '\0';
      if (end == std::string::npos) break;
      start = end + separator.size();
    }
  }
  parsed += '\0';  // the empty string that ends the list
  *bytes = parsed;
  return true;
}

struct RootName {
  const char* shortName;
  const char* longName;
  HKEY root;
};

// Reads the switches after "COMMAND KEY" into a command line whose command is set.
class SwitchReader {
 public:
  // Keeps a reference and pointers to the caller's objects, so all three must outlive the reader.
  SwitchReader(const std::vector<std::string>& args, RegCommandLine* line, std::string* error)
      : args_(args), line_(line), error_(error) {}

  // The command decides which switches are accepted and what /s means: recursion for query, a
  // separator for add, an error for delete. A repeated /t, /d or /s simply overwrites the earlier
  // one, whereas the choice of value can be made only once.
  bool Read(size_t first, const std::string& command) {
    const bool isQuery = line_->command == RegCommand::kQuery;
    const bool isAdd = line_->command == RegCommand::kAdd;
    const bool isDelete = line_->command == RegCommand::kDelete;
    for (size_t i = first; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // Stays empty for a word without a switch prefix and for a lone "/" or "-"; an empty word
      // matches no switch and ends in the "unexpected argument" error.
      const std::string word =
          arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? arg.substr(1) : "";
      if (SameText(word, "v")) {
        if (!Next(&i) || !SetValue(args_[i])) return false;
      } else if (SameText(word, "ve")) {
        if (!SetValue("")) return false;
      } else if (SameText(word, "va") && isDelete) {
        // Together with the test in SetValue this refuses the combination in either order: /v
        // before /va stops here, /va before /v stops there.
        if (line_->hasValue) return Fail(error_, "only one of /v, /ve and /va");
        line_->allValues = true;
      } else if (SameText(word, "s") && isQuery) {
        line_->recursive = true;
      } else if (SameText(word, "s") && isAdd) {
        if (!Next(&i)) return false;
        line_->separator = args_[i];
        if (line_->separator.size() != 1) {
          return Fail(error_, "the separator of /s is one character");
        }
      } else if (SameText(word, "t") && isAdd) {
        if (!Next(&i)) return false;
        line_->hasType = true;
        if (!ParseRegTypeName(args_[i], &line_->type)) {
          return Fail(error_, "unknown value type \"" + args_[i] + "\"");
        }
      } else if (SameText(word, "d") && isAdd) {
        if (!Next(&i)) return false;
        line_->hasData = true;
        line_->data = args_[i];
      } else if (SameText(word, "f") && !isQuery) {
        line_->force = true;
      } else {
        return Fail(error_, "unexpected argument \"" + arg + "\" for " + command);
      }
    }
    // Tested after the loop because switches may come in any order: "/d 5 /v n" is as good as "/v
    // n /d 5".
    if (isAdd && !line_->hasValue && (line_->hasType || line_->hasData)) {
      return Fail(error_, "/t and /d need /v or /ve");
    }
    return true;
  }

 private:
  // Steps *i to the value of the switch at *i.
  bool Next(size_t* i) {
    // The following word is taken whatever it looks like, so "/d -5" gives the data "-5" and "/v
    // /s" names a value "/s".
    if (*i + 1 >= args_.size()) return Fail(error_, args_[*i] + " needs a value");
    ++*i;
    return true;
  }

  // /ve arrives here with an empty name, so hasValue, not the name, tells whether a value was
  // chosen.
  bool SetValue(const std::string& name) {
    if (line_->hasValue || line_->allValues) return Fail(error_, "only one of /v, /ve and /va");
    line_->hasValue = true;
    line_->value = name;
    return true;
  }

  const std::vector<std::string>& args_;
  RegCommandLine* const line_;
  std::string* const error_;
};

}  // namespace

bool ParseRegKeyPath(const std::string& text, RegKeyPath* key, std::string* error) {
  static const RootName kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                                    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                                    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                                    {"HKU", "HKEY_USERS", HKEY_USERS}};
  const size_t slash = text.find('\\');
  // Without a backslash, slash is npos and substr takes the whole text as the root name.
  const std::string rootText = text.substr(0, slash);
  for (const RootName& root : kRoots) {
    if (!SameText(rootText, root.shortName) && !SameText(rootText, root.longName)) continue;
    RegKeyPath parsed;
    parsed.root = root.root;
    parsed.display = root.longName;
    if (slash != std::string::npos) parsed.path = text.substr(slash + 1);
    // Drops one backslash at most: "HKLM\" becomes the root itself, while "HKLM\a\\" keeps one at
    // the end of its path for the store to refuse.
    if (!parsed.path.empty() && parsed.path.back() == '\\') parsed.path.pop_back();
    if (!parsed.path.empty()) parsed.display += "\\" + parsed.path;
    *key = parsed;
    return true;
  }
  return Fail(error, "\"" + text + "\" does not begin with HKLM, HKCU, HKCR or HKU");
}

std::string RegTypeName(uint32_t type) {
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
      // Type 11 gives "REG_0xB". Eight hex digits at most make 14 characters and the NUL, well
      // within the buffer.
      std::snprintf(text, sizeof text, "REG_0x%X", type);
      return text;
  }
}

bool ParseRegTypeName(const std::string& text, uint32_t* type) {
  for (uint32_t candidate :
       {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ}) {
    // Compares against RegTypeName's own output, so the two directions cannot drift apart; a new
    // type needs its case there and an entry in the list above.
    if (SameText(text, RegTypeName(candidate).c_str())) {
      *type = candidate;
      return true;
    }
  }
  return false;
}

std::string RegValueDisplayName(const std::string& name) {
  return name.empty() ? "(Default)" : name;
}

std::string RegDataText(uint32_t type, const std::string& bytes) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // When there is no NUL, find gives npos and substr returns all the bytes.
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
        // A last item without its NUL still counts and runs to the end of the data; start then
        // passes the size and the loop ends.
        if (end == std::string::npos) end = bytes.size();
        if (end == start) break;  // the empty string that ends the list
        // Adds the two characters backslash and 0, not a NUL byte. The bytes a, NUL, b, NUL, NUL
        // are shown as a\0b.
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

bool ParseRegData(uint32_t type, const std::string& text, const std::string& separator,
                  std::string* bytes, std::string* error) {
  // Text types get their NUL through std::string(1, '\0'), since appending the literal "\0" would
  // add nothing. Empty text is therefore stored as one byte.
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      *bytes = text + std::string(1, '\0');
      return true;
    case REG_DWORD:
      return ParseDword(text, bytes, error);
    case REG_MULTI_SZ:
      // Refused before parsing because find matches an empty separator at once, which would be
      // reported as an empty item instead of the real cause.
      if (separator.empty()) return Fail(error, "the REG_MULTI_SZ separator is empty");
      return ParseMultiString(text, separator, bytes, error);
    default:
      return ParseHex(text, bytes, error);
  }
}

std::string RegValueLine(const std::string& name, uint32_t type, const std::string& bytes) {
  return "    " + RegValueDisplayName(name) + "    " + RegTypeName(type) + "    " +
         RegDataText(type, bytes) + "\n";
}

std::string RegErrorText(LSTATUS rc, const std::string& what) {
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
      // The store keeps this text per thread, so the message must be built on the thread whose
      // call failed.
      return "the registry store failed: " + RegStoreErrorText();
    default:
      return "error " + std::to_string(rc) + " on " + what;
  }
}

bool ParseRegCommandLine(const std::vector<std::string>& args, RegCommandLine* line,
                         std::string* error) {
  *line = RegCommandLine();
  if (args.empty()) return Fail(error, "no command");
  const std::string& first = args[0];
  // Help is decided before a key is asked for, and whatever follows it is ignored.
  if (first == "--help" || first == "-h" || first == "/?" || SameText(first, "help")) {
    line->command = RegCommand::kHelp;
    return true;
  }
  static const struct {
    const char* name;
    RegCommand command;
  } kCommands[] = {
      {"query", RegCommand::kQuery}, {"add", RegCommand::kAdd}, {"delete", RegCommand::kDelete}};
  // Points to the table's lower-case spelling, so messages name the command the same way however
  // it was typed; null means no entry matched.
  const char* command = nullptr;
  for (const auto& known : kCommands) {
    if (SameText(first, known.name)) {
      command = known.name;
      line->command = known.command;
    }
  }
  if (command == nullptr) return Fail(error, "unknown command \"" + first + "\"");
  if (args.size() < 2) return Fail(error, std::string(command) + " needs a key");
  if (!ParseRegKeyPath(args[1], &line->key, error)) return false;
  // Starts at 2, past the command and the key. The command must already be in line, as Read takes
  // it from there; the string passed along serves its error message.
  return SwitchReader(args, line, error).Read(2, command);
}
