// The registry: a tree of keys holding typed values, kept in SQLite databases (hives) of
// our own, behind the functions and rules of the Windows registry (ANSI forms).
//
// Hives and roots:
//   HKEY_LOCAL_MACHINE  the machine hive, $ZENTAVEL_ROOT/registry.db (ZENTAVEL_ROOT unset
//                       or empty: /var/lib/zentavel)
//   HKEY_CLASSES_ROOT   HKEY_LOCAL_MACHINE\SOFTWARE\Classes (that key cannot be deleted)
//   HKEY_USERS          a tree of its own in the machine hive
//   HKEY_CURRENT_USER   the user hive, $XDG_CONFIG_HOME/zentavel/registry.db
//                       (XDG_CONFIG_HOME unset or relative: ~/.config/zentavel/registry.db)
// The environment is read when a hive is first used (and again after RegCloseHives). A
// missing folder is created with mode 0700 and a missing hive file with mode 0600: the
// machine hive holds password hashes.
//
// Names:
//   - Key and value names are compared without letter case (A-Z = a-z; other bytes
//     exactly) and kept as first written.
//   - A path is key names joined by single backslashes; "" or null names the key itself.
//     Every name in a path is 1 to 255 characters, without control characters (bytes
//     below 0x20, and 0x7F); an empty name ("a\\\\b", a leading or trailing backslash)
//     is refused with ERROR_INVALID_PARAMETER. "." and ".." are ordinary names.
//   - Value names are 0 to 16383 characters of any kind; null or "" is the key's default
//     value.
//
// Handles:
//   - The predefined roots are always open with all access; RegCloseKey of one does
//     nothing. Every other handle comes from RegOpenKeyEx or RegCreateKeyEx, carries the
//     access it was opened with and stays valid until RegCloseKey. A closed or unknown
//     handle answers ERROR_INVALID_HANDLE; a handle whose key was deleted (by anyone, in
//     any process) answers ERROR_KEY_DELETED.
//   - Any thread may use any handle. Reads run side by side, each on its thread's own
//     connection; writes to one hive are serialised inside the process; a call is never
//     half done when another thread or process looks, and a read sees every write that
//     returned before it began, in any process.
//   - Rights checked: reading values needs KEY_QUERY_VALUE, writing or deleting values
//     KEY_SET_VALUE, creating a sub-key KEY_CREATE_SUB_KEY, listing sub-keys
//     KEY_ENUMERATE_SUB_KEYS; refused calls answer ERROR_ACCESS_DENIED. RegDeleteKey looks
//     at no right of the handle, as on Windows (the deleted key is opened for deletion).
//
// Durability: every call that changes the store is one SQLite transaction (or part of the
// one RegRunTransaction runs), committed with synchronous=FULL before it returns
// ERROR_SUCCESS; several processes may use one
// hive at once (WAL journal, busy waits and retries). When the store itself fails (a file
// that cannot be opened or written, a foreign or damaged file, a lock held too long) the
// call answers ERROR_REGISTRY_IO_FAILED and RegStoreErrorText tells why.
//
// After fork() a child may use the registry only when no hive was open at the fork
// (RegCloseHives with every handle closed); handles from the parent are not valid there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win_errors.h"
#include "platform/win_types.h"

struct RegKeyObject;             // never defined: a handle is a number, not an object
using HKEY = RegKeyObject*;
using REGSAM = uint32_t;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

// Value types. Data is kept as the bytes given; only REG_DWORD is checked (4 bytes).
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// Access rights (Windows' values).
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx options and dispositions. Only non-volatile keys exist.
inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Results: Windows' numbers (platform/win_errors.h). ERROR_FILE_NOT_FOUND: no such key or
// value; ERROR_ACCESS_DENIED: a right missing, a key with sub-keys, a fixed key;
// ERROR_REGISTRY_IO_FAILED: the store failed.

inline constexpr size_t kRegMaxKeyNameLength = 255;     // characters in one key name
inline constexpr size_t kRegMaxValueNameLength = 16383;  // characters in a value name
inline constexpr size_t kRegMaxKeyDepth = 512;           // names in one path

// Opens root\subKey (null or "": the key itself) as a new handle with the given access.
// options must be 0. *result is the handle, or null on failure. ERROR_FILE_NOT_FOUND when
// a key on the path is missing.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, uint32_t options, REGSAM access,
                     HKEY* result);

// Opens key\subKey, creating every missing key on the path in the same transaction
// (which needs KEY_CREATE_SUB_KEY on key). reserved 0; keyClass and security are ignored;
// options REG_OPTION_NON_VOLATILE. disposition (may be null) tells whether the last key
// was created. *result is null on failure.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, uint32_t reserved, const char* keyClass,
                       uint32_t options, REGSAM access, const void* security, HKEY* result,
                       uint32_t* disposition);

// Reads a value. reserved must be null. type (may be null) receives its type.
//   data null, size non-null: *size = the value's byte size.
//   data non-null: size must be non-null and give the buffer's size; when the value is
//   larger, ERROR_MORE_DATA, *size = the size needed and the buffer untouched; else the
//   bytes are copied and *size = the value's size.
// Strings come back as stored: a value written without its NUL has none.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type,
                        uint8_t* data, uint32_t* size);

// Creates or replaces a value (a replaced value keeps its name's letter case and its
// place in the value order). reserved 0; data may be null only when size is 0; REG_DWORD
// data is 4 bytes.
LSTATUS RegSetValueEx(HKEY key, const char* valueName, uint32_t reserved, uint32_t type,
                      const uint8_t* data, uint32_t size);

// Deletes key\subKey ("" : key itself) with its values. subKey must not be null. Refused
// with ERROR_ACCESS_DENIED when the key has sub-keys or is a hive's fixed key (a root,
// HKEY_LOCAL_MACHINE\SOFTWARE and SOFTWARE\Classes).
LSTATUS RegDeleteKey(HKEY key, const char* subKey);

// Deletes key\subKey with everything under it, in one transaction; subKey null or "":
// only what is under key (its sub-keys and values) goes. The handle needs
// KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS. ERROR_ACCESS_DENIED, and nothing deleted,
// when a fixed key would go.
LSTATUS RegDeleteTree(HKEY key, const char* subKey);

// Deletes one value; ERROR_FILE_NOT_FOUND when there is none of that name.
LSTATUS RegDeleteValue(HKEY key, const char* valueName);

// The sub-key at index (names in letter-case-blind order). *nameSize is the buffer's size
// in characters with the NUL; on success it becomes the name's length without the NUL.
// ERROR_MORE_DATA when the name does not fit; ERROR_NO_MORE_ITEMS past the last. reserved
// must be null; keyClass (may be null) receives "" and *classSize 0; lastWrite (may be
// null) the time the key or one of its values was last written.
LSTATUS RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameSize,
                     uint32_t* reserved, char* keyClass, uint32_t* classSize,
                     FILETIME* lastWrite);

// The value at index (order of creation). Name as for RegEnumKeyEx; type, data and size as
// for RegQueryValueEx (each may be null).
LSTATUS RegEnumValue(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameSize,
                     uint32_t* reserved, uint32_t* type, uint8_t* data, uint32_t* size);

// Runs body as one transaction of the hive that key lies in, so that several calls are
// one change or one look: every Reg* call that body makes on that hive, on this thread,
// is part of it.
//   write: the changes of body commit together when body returns ERROR_SUCCESS, and are
//     all undone otherwise; no reader in any process sees some of them without the
//     others, and a process killed meanwhile leaves none of them. Other writers of the
//     hive wait until it ends. A call inside that fails is undone alone and body may go
//     on.
//   else: every read of body sees one state of the hive; a change inside answers
//     ERROR_INVALID_PARAMETER.
// The result is body's, or the store's failure (ERROR_REGISTRY_IO_FAILED: every call of
// body after the failure answered it too, and nothing was changed). body may run more
// than once (another process held the hive, or a read met a commit): it must set its
// results afresh each time, and the caller uses them after the call returns. Handles that
// body opens it also closes. Calls on another hive inside body are transactions of their
// own.
LSTATUS RegRunTransaction(HKEY key, bool write, const std::function<LSTATUS()>& body);

// A mark of one hive's state: two equal marks taken at two times mean that no process
// committed a change to the hive between them, so what a reader read after taking the
// first still holds. A mark that is not valid equals no mark.
struct RegStoreMark {
  uint64_t hive = 0;  // which open hive (a hive opened anew never equals an earlier one)
  std::array<uint32_t, 12> state{};
  bool valid = false;
  bool operator==(const RegStoreMark& other) const {
    return valid && other.valid && hive == other.hive && state == other.state;
  }
};
// The mark of the hive that key belongs to, as it stands now. Costs no system call. A mark
// that is not valid (ERROR_NOT_SUPPORTED: the store cannot tell now) asks its caller to read
// anew. Take the mark before the reads that it is to vouch for.
LSTATUS RegGetStoreMark(HKEY key, RegStoreMark* mark);

// Ends a handle. Predefined roots: nothing happens, ERROR_SUCCESS.
LSTATUS RegCloseKey(HKEY key);

// 1 when name can be one key name inside a key (1 to 255 characters, no backslash, no
// control character), else 0. Names that arrive from outside (a user's name, a game
// server's address) are checked with this before they are put into a path.
int RegIsValidKeyName(const char* name);

// 1 for the four predefined roots, else 0.
int RegIsPredefinedRoot(HKEY key);

// The database file behind a predefined root as the environment names it now ("" for
// other handles).
std::string RegHivePath(HKEY root);

// Why the calling thread's last ERROR_REGISTRY_IO_FAILED came about ("" when none).
std::string RegStoreErrorText();

// Forgets the process's hive connections: each closes when its last open handle is
// closed, and the next use opens the hive anew from the environment. Tests call it
// between cases that point ZENTAVEL_ROOT or XDG_CONFIG_HOME elsewhere.
void RegCloseHives();
