// The registry as text, in the manner of reg.exe: key paths with their root names, value
// type names, value data as a command line gives it and as a listing shows it, and the
// command line of zvreg. Everything here is a pure function of its arguments, except
// RegErrorText, which may read the store's last error; nothing here opens the store.
//
// Data as text, by type (ParseRegData reads it, RegDataText writes it; what RegDataText
// writes, ParseRegData takes back to the same bytes):
//   REG_SZ, REG_EXPAND_SZ  the text; stored with its closing NUL
//   REG_DWORD              decimal, or hex after "0x"/"0X" (at most 10 digits either way),
//                          0 to 4294967295; stored as 4 bytes in host order; shown as
//                          lower-case hex after "0x"
//   REG_MULTI_SZ           the items joined by a separator ("\0", the two characters, unless
//                          given); stored as each item with its NUL, then one more NUL;
//                          an empty item is refused (it would end the list)
//   REG_BINARY, REG_NONE   hex digit pairs ("0A1bFF", "" for no bytes); shown in upper case
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

// A key named by a root and a path below it.
struct RegKeyPath {
  HKEY root = nullptr;
  std::string path;     // below the root, without a trailing backslash; "" for the root
  std::string display;  // the root's long name, then "\" and path when path is not ""
};

// Parses "ROOT" or "ROOT\path", where ROOT is HKLM, HKCU, HKCR or HKU or its long name
// (HKEY_LOCAL_MACHINE, ...), letter case ignored. One trailing backslash is dropped; the
// path is not checked further (the store refuses a malformed one). On failure returns
// false with *error naming the text, and leaves *key as it was.
bool ParseRegKeyPath(const std::string& text, RegKeyPath* key, std::string* error);

// "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_BINARY", "REG_MULTI_SZ" or "REG_NONE";
// any other type as "REG_0x" and its number in upper-case hex.
std::string RegTypeName(uint32_t type);

// The type of one of the six names above, letter case ignored. Returns false for any other
// text ("REG_0x7" included), leaving *type as it was.
bool ParseRegTypeName(const std::string& text, uint32_t* type);

// How a listing names a value: "(Default)" for the default value (name ""), else name.
std::string RegValueDisplayName(const std::string& name);

// The data of a stored value as text (see the table above). Any bytes are shown: text
// types stop at their first NUL (or at the end), a REG_DWORD of other than 4 bytes and data
// of an unknown type show as hex, and a REG_MULTI_SZ ends at its first empty item.
std::string RegDataText(uint32_t type, const std::string& bytes);

// The bytes to store for data given as text (see the table above); types other than the
// text types and REG_DWORD take hex. separator: the REG_MULTI_SZ item separator, not "".
// On failure returns false with *error (naming the text and what it should be) and leaves
// *bytes as it was.
bool ParseRegData(uint32_t type, const std::string& text, const std::string& separator,
                  std::string* bytes, std::string* error);

// One value as a key listing shows it: "    NAME    TYPE    DATA\n" (RegValueDisplayName,
// RegTypeName, RegDataText).
std::string RegValueLine(const std::string& name, uint32_t type, const std::string& bytes);

// The message for a Reg* call that failed with rc on what ("the key HKEY_USERS\x", ...).
// For ERROR_REGISTRY_IO_FAILED it includes RegStoreErrorText(), so call it before anything
// else uses the store.
std::string RegErrorText(LSTATUS rc, const std::string& what);

// zvreg's command line:
//   help|--help|-h|/?                                   (first word only)
//   query  KEY [/v NAME | /ve] [/s]
//   add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   delete KEY [/v NAME | /ve | /va] [/f]
// Commands, switches and type names in any letter case; a switch may begin with '-'.
enum class RegCommand { kHelp, kQuery, kAdd, kDelete };

struct RegCommandLine {
  RegCommand command = RegCommand::kHelp;
  RegKeyPath key;                 // not set for kHelp
  bool hasValue = false;          // /v NAME, or /ve (value "")
  std::string value;              // the value's name
  bool allValues = false;         // delete /va
  bool recursive = false;         // query /s
  bool hasType = false;           // add /t
  uint32_t type = REG_SZ;         // add /t; REG_SZ without it
  std::string separator = "\\0";  // add /s: the REG_MULTI_SZ item separator, one character
  bool hasData = false;           // add /d
  std::string data;               // add /d, as given (ParseRegData reads it); "" without it
  bool force = false;             // add, delete /f
};

// Parses args (the command line without the program's name). The data is not read here:
// a wrong command line is the caller's mistake, wrong data a failed operation. On failure
// returns false with *error saying what is wrong (without a hint where the syntax is
// shown); *line is then unspecified.
bool ParseRegCommandLine(const std::vector<std::string>& args, RegCommandLine* line,
                         std::string* error);
