// The Reg* functions against real SQLite hives in a temporary folder: Windows' rules for
// names, types, rights, deletion and enumeration, the hive files, and use from threads.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  ~Handle() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

LSTATUS Create(HKEY base, const char* path, Handle* key, REGSAM access = KEY_ALL_ACCESS,
               uint32_t* disposition = nullptr) {
  return RegCreateKeyEx(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        key->out(), disposition);
}

LSTATUS Open(HKEY base, const char* path, Handle* key, REGSAM access = KEY_ALL_ACCESS) {
  return RegOpenKeyEx(base, path, 0, access, key->out());
}

LSTATUS SetBytes(HKEY key, const char* name, uint32_t type, const std::string& bytes) {
  return RegSetValueEx(key, name, 0, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint32_t>(bytes.size()));
}

LSTATUS SetText(HKEY key, const char* name, const std::string& text) {
  return SetBytes(key, name, REG_SZ, text + std::string(1, '\0'));
}

// The value's type and bytes, read the way callers do: size first, then the data.
LSTATUS Get(HKEY key, const char* name, uint32_t* type, std::string* bytes) {
  uint32_t size = 0;
  LSTATUS rc = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  bytes->assign(size, '\0');
  rc = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<uint8_t*>(bytes->data()),
                       &size);
  bytes->resize(size);
  return rc;
}

std::vector<std::string> SubKeys(HKEY key) {
  std::vector<std::string> names;
  for (uint32_t index = 0;; ++index) {
    char name[256];
    uint32_t size = sizeof name;
    if (RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, size);
  }
  return names;
}

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  for (uint32_t index = 0;; ++index) {
    char name[512];
    uint32_t size = sizeof name;
    if (RegEnumValue(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, size);
  }
  return names;
}

using RegistryStore = TempHives;

TEST_F(RegistryStore, NamesAreComparedWithoutCaseAndKeptAsWritten) {
  Handle first;
  uint32_t disposition = 0;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel", &first, KEY_ALL_ACCESS,
                   &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetText(first.get(), "GameFolders Root", "/srv/games"), ERROR_SUCCESS);

  Handle again;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "software\\ULVENA\\zentavel", &again, KEY_ALL_ACCESS,
                   &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  uint32_t type = 0;
  std::string bytes;
  ASSERT_EQ(Get(again.get(), "gamefolders ROOT", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("/srv/games\0", 11));

  // Writing through another spelling replaces the value but keeps its first spelling.
  ASSERT_EQ(SetText(again.get(), "GAMEFOLDERS root", "/opt"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(first.get()), std::vector<std::string>{"GameFolders Root"});
  ASSERT_EQ(Get(first.get(), "GameFolders Root", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("/opt\0", 5));

  Handle ulvena;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Ulvena", &ulvena), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(ulvena.get()), std::vector<std::string>{"Zentavel"});
}

TEST_F(RegistryStore, TypedValuesComeBackAsWritten) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
  };
  const uint32_t dword = 0x12345678;
  const Case cases[] = {
      {"text", REG_SZ, std::string("hello\0", 6)},
      {"text without NUL", REG_SZ, "abc"},
      {"empty text", REG_SZ, std::string("\0", 1)},
      {"expand", REG_EXPAND_SZ, std::string("%PATH%;x\0", 9)},
      {"binary", REG_BINARY, std::string("\x00\xff\x00\x10", 4)},
      {"empty binary", REG_BINARY, ""},
      {"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"none", REG_NONE, "\x01\x02"},
      {"other type", 11, std::string("12345678", 8)},
      {"", REG_SZ, std::string("default\0", 8)},
      {"back\\slash in a value name", REG_SZ, std::string("ok\0", 3)},
  };
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", &key), ERROR_SUCCESS);
  for (const Case& c : cases) {
    ASSERT_EQ(SetBytes(key.get(), c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;
  }
  RegCloseHives();  // read back from the file through a new connection
  Handle reopened;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", &reopened, KEY_READ), ERROR_SUCCESS);
  for (const Case& c : cases) {
    uint32_t type = 0xFFFF;
    std::string bytes;
    ASSERT_EQ(Get(reopened.get(), c.name, &type, &bytes), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  // Enumeration gives the same, in the order the values were made.
  for (uint32_t index = 0; index < std::size(cases); ++index) {
    char name[64];
    uint32_t nameSize = sizeof name;
    uint8_t data[64];
    uint32_t size = sizeof data;
    uint32_t type = 0xFFFF;
    ASSERT_EQ(RegEnumValue(reopened.get(), index, name, &nameSize, nullptr, &type, data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameSize), cases[index].name);
    EXPECT_EQ(type, cases[index].type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), cases[index].bytes);
  }
  char name[8];
  uint32_t nameSize = sizeof name;
  EXPECT_EQ(RegEnumValue(reopened.get(), std::size(cases), name, &nameSize, nullptr, nullptr,
                         nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryStore, QueryAnswersMoreDataWithTheSizeNeeded) {
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes", &key), ERROR_SUCCESS);
  const std::string value(300, 'x');
  ASSERT_EQ(SetBytes(key.get(), "big", REG_BINARY, value), ERROR_SUCCESS);

  uint8_t buffer[400];
  std::memset(buffer, 0xAB, sizeof buffer);
  uint32_t size = 256;
  uint32_t type = 0;
  EXPECT_EQ(RegQueryValueEx(key.get(), "big", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(buffer[0], 0xAB);  // untouched

  size = 0;
  EXPECT_EQ(RegQueryValueEx(key.get(), "big", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 300u);

  size = 300;  // exactly enough
  EXPECT_EQ(RegQueryValueEx(key.get(), "big", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), value);
  EXPECT_EQ(buffer[300], 0xAB);

  EXPECT_EQ(RegQueryValueEx(key.get(), "missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(key.get(), "big", nullptr, nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  // A DWORD is four bytes, not more and not less.
  EXPECT_EQ(SetBytes(key.get(), "short dword", REG_DWORD, "ab"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueEx(key.get(), "short dword", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, HandlesAllowOnlyWhatTheyWereOpenedFor) {
  {
    Handle setup;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights\\Child", &setup), ERROR_SUCCESS);
    ASSERT_EQ(SetText(setup.get(), "v", "1"), ERROR_SUCCESS);
  }
  struct Case {
    REGSAM access;
    LSTATUS query, set, remove, enumerate, createNew, openExisting;
  };
  const LSTATUS ok = ERROR_SUCCESS;
  const LSTATUS no = ERROR_ACCESS_DENIED;
  const Case cases[] = {
      {KEY_QUERY_VALUE, ok, no, no, no, no, ok},
      {KEY_READ, ok, no, no, ok, no, ok},
      {KEY_WRITE, no, ok, ok, no, ok, ok},
      {KEY_SET_VALUE, no, ok, ok, no, no, ok},
      {KEY_ALL_ACCESS, ok, ok, ok, ok, ok, ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    Handle key;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights\\Child", &key, c.access), ERROR_SUCCESS);
    uint32_t size = 0;
    EXPECT_EQ(RegQueryValueEx(key.get(), "v", nullptr, nullptr, nullptr, &size), c.query);
    EXPECT_EQ(SetText(key.get(), "w", "2"), c.set);
    EXPECT_EQ(RegDeleteValue(key.get(), "w"), c.remove);
    char name[256];
    uint32_t nameSize = sizeof name;
    const LSTATUS enumerated =
        RegEnumKeyEx(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(enumerated, c.enumerate == ok ? ERROR_NO_MORE_ITEMS : c.enumerate);
    Handle created;
    EXPECT_EQ(Create(key.get(), "New", &created), c.createNew);
    if (created.get() != nullptr) {
      EXPECT_EQ(RegDeleteKey(key.get(), "New"), ERROR_SUCCESS);
    }
    Handle existing;
    EXPECT_EQ(Create(key.get(), "", &existing, KEY_READ), c.openExisting);
  }
  // The refused writes left nothing behind.
  Handle check;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights\\Child", &check), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(check.get()), std::vector<std::string>{"v"});
  EXPECT_TRUE(SubKeys(check.get()).empty());
}

TEST_F(RegistryStore, AKeyWithSubKeysOrAFixedKeyIsNotDeleted) {
  Handle leaf;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent\\Leaf", &leaf), ERROR_SUCCESS);
  ASSERT_EQ(SetText(leaf.get(), "v", "1"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\del\\parent\\LEAF"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent"), ERROR_SUCCESS);

  // Keys that every hive keeps: the roots, SOFTWARE and SOFTWARE\Classes (HKCR's home).
  Handle classes;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "", &classes), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(classes.get(), ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
  Handle software;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", &software), ERROR_SUCCESS);
  // The refused tree deletion took nothing, not even the deletable part.
  Handle del;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del", &del), ERROR_SUCCESS);
}

TEST_F(RegistryStore, DeleteTreeTakesEverythingBelowInOneStep) {
  Handle a, b;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, "Tree\\A\\Deep\\Deeper", &a), ERROR_SUCCESS);
  ASSERT_EQ(Create(HKEY_CURRENT_USER, "Tree\\B", &b), ERROR_SUCCESS);
  ASSERT_EQ(SetText(a.get(), "v", "1"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(b.get(), "v", "1"), ERROR_SUCCESS);
  Handle tree;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Tree", &tree), ERROR_SUCCESS);
  ASSERT_EQ(SetText(tree.get(), "own", "1"), ERROR_SUCCESS);

  // Without a sub-key: what is under the key goes, the key stays.
  EXPECT_EQ(RegDeleteTree(tree.get(), "A"), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(tree.get()), std::vector<std::string>{"B"});
  EXPECT_EQ(RegDeleteTree(tree.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(tree.get()).empty());
  EXPECT_TRUE(ValueNames(tree.get()).empty());
  EXPECT_EQ(SetText(a.get(), "v", "2"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Tree\\Missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, PathRules) {
  struct Case {
    const char* path;
    LSTATUS result;
  };
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  const std::string longestPath = "SOFTWARE\\" + longest;
  const std::string tooLongPath = "SOFTWARE\\" + tooLong;
  const Case cases[] = {
      {"SOFTWARE\\\\Bad", ERROR_INVALID_PARAMETER},
      {"\\SOFTWARE", ERROR_INVALID_PARAMETER},
      {"SOFTWARE\\Bad\\", ERROR_INVALID_PARAMETER},
      {"SOFTWARE\\Tab\tName", ERROR_INVALID_PARAMETER},
      {"SOFTWARE\\Line\nBreak", ERROR_INVALID_PARAMETER},
      {"SOFTWARE\\Del\x7f", ERROR_INVALID_PARAMETER},
      {tooLongPath.c_str(), ERROR_INVALID_PARAMETER},
      {longestPath.c_str(), ERROR_SUCCESS},
      {"SOFTWARE\\Servers\\10.0.0.1:27015", ERROR_SUCCESS},
      {"SOFTWARE\\Dots\\..\\.", ERROR_SUCCESS},
      {"SOFTWARE\\Latin \xe9\xc9", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    Handle key;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, c.path, &key), c.result) << c.path;
    EXPECT_EQ(key.get() == nullptr, c.result != ERROR_SUCCESS);
  }
  // The refused paths made nothing, and "." and ".." are names like any other.
  Handle software;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE", &software), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(software.get()),
            (std::vector<std::string>{"Classes", "Dots", "Latin \xe9\xc9", longest, "Servers"}));
  Handle dots;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dots", &dots), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(dots.get()), std::vector<std::string>{".."});
  Handle dot;
  EXPECT_EQ(Open(dots.get(), "..\\.", &dot), ERROR_SUCCESS);
  // Only A-Z fold; other letters are compared exactly.
  Handle latin;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "software\\LATIN \xe9\xc9", &latin), ERROR_SUCCESS);
  Handle otherCase;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Latin \xc9\xc9", &otherCase),
            ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegIsValidKeyName("admin"), 1);
  EXPECT_EQ(RegIsValidKeyName(".."), 1);
  EXPECT_EQ(RegIsValidKeyName(longest.c_str()), 1);
  EXPECT_EQ(RegIsValidKeyName(tooLong.c_str()), 0);
  EXPECT_EQ(RegIsValidKeyName(""), 0);
  EXPECT_EQ(RegIsValidKeyName(nullptr), 0);
  EXPECT_EQ(RegIsValidKeyName("..\\Users"), 0);
  EXPECT_EQ(RegIsValidKeyName("a\rb"), 0);
}

TEST_F(RegistryStore, AKeyDeletedUnderAnOpenHandleAnswersKeyDeleted) {
  Handle key, parent;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone\\Key", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), "v", "1"), ERROR_SUCCESS);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", &parent), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKey(parent.get(), "Key"), ERROR_SUCCESS);

  uint32_t size = 0;
  EXPECT_EQ(RegQueryValueEx(key.get(), "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetText(key.get(), "v", "2"), ERROR_KEY_DELETED);
  Handle child;
  EXPECT_EQ(Create(key.get(), "Child", &child), ERROR_KEY_DELETED);
  // A new key of the same name is another key: the old handle stays dead.
  Handle again;
  ASSERT_EQ(Create(parent.get(), "Key", &again), ERROR_SUCCESS);
  EXPECT_EQ(SetText(key.get(), "v", "3"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueEx(again.get(), "v", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key.get()), ERROR_SUCCESS);
  *key.out() = nullptr;
}

TEST_F(RegistryStore, ClosedAndUnknownHandlesAreRefused) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\H", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(key, "v", "1"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(nullptr, "v", "1"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(reinterpret_cast<HKEY>(uintptr_t{0x1234}), "v", "1"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "still open", "1"), ERROR_SUCCESS);
  HKEY out = reinterpret_cast<HKEY>(uintptr_t{1});
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &out),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
}

TEST_F(RegistryStore, TheStoreMarkMovesWithEachCommitOnly) {
  RegStoreMark first;
  ASSERT_EQ(RegGetStoreMark(HKEY_LOCAL_MACHINE, &first), ERROR_SUCCESS);
  ASSERT_TRUE(first.valid);
  uint32_t type = 0;
  std::string bytes;
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "absent", &type, &bytes), ERROR_FILE_NOT_FOUND);
  RegStoreMark again;
  ASSERT_EQ(RegGetStoreMark(HKEY_LOCAL_MACHINE, &again), ERROR_SUCCESS);
  EXPECT_TRUE(again == first) << "a read moved the mark";

  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "v", "1"), ERROR_SUCCESS);
  RegStoreMark written;
  ASSERT_EQ(RegGetStoreMark(HKEY_LOCAL_MACHINE, &written), ERROR_SUCCESS);
  EXPECT_FALSE(written == first);
  // A hive opened anew never matches a mark of the earlier one.
  RegCloseHives();
  RegStoreMark reopened;
  ASSERT_EQ(RegGetStoreMark(HKEY_LOCAL_MACHINE, &reopened), ERROR_SUCCESS);
  EXPECT_FALSE(reopened == written);

  RegStoreMark none;
  EXPECT_EQ(RegGetStoreMark(reinterpret_cast<HKEY>(uintptr_t{0x1234}), &none), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(none.valid);
  EXPECT_FALSE(none == none) << "a mark that is not valid vouches for nothing";
}

TEST_F(RegistryStore, EnumerationOrderAndShortBuffers) {
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Order", &key), ERROR_SUCCESS);
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie"}) {
    Handle sub;
    ASSERT_EQ(Create(key.get(), name, &sub), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key.get(), name, "x"), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubKeys(key.get()), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"delta", "Bravo", "alpha", "Charlie"}));

  char name[8];
  uint32_t size = 5;  // "alpha" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  size = 6;
  FILETIME written{};
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, name, &size, nullptr, nullptr, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(name, "alpha");
  EXPECT_GT(written.dwHighDateTime, 0x01D00000u);  // after 2014
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 4, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  size = 5;  // "delta" too
  EXPECT_EQ(RegEnumValue(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  uint8_t data[1];
  uint32_t dataSize = sizeof data;
  size = sizeof name;
  EXPECT_EQ(RegEnumValue(key.get(), 0, name, &size, nullptr, nullptr, data, &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 2u);
}

TEST_F(RegistryStore, RootsAndTheirHives) {
  Handle clsid;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "CLSID\\{1234}\\InprocServer32", &clsid), ERROR_SUCCESS);
  Handle viaMachine;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{1234}\\InprocServer32",
                 &viaMachine),
            ERROR_SUCCESS);

  Handle user, users, machine;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, "SOFTWARE\\Ulvena\\Zentavel Console", &user), ERROR_SUCCESS);
  ASSERT_EQ(Create(HKEY_USERS, ".DEFAULT", &users), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel Console", &machine),
            ERROR_FILE_NOT_FOUND);
  Handle userHasNoDefault;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, ".DEFAULT", &userHasNoDefault), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegHivePath(HKEY_LOCAL_MACHINE), machineFolder_ + "/registry.db");
  EXPECT_EQ(RegHivePath(HKEY_CLASSES_ROOT), machineFolder_ + "/registry.db");
  EXPECT_EQ(RegHivePath(HKEY_CURRENT_USER), userFolder_ + "/zentavel/registry.db");
  EXPECT_EQ(RegHivePath(user.get()), "");
}

TEST_F(RegistryStore, HiveFilesKeepOtherUsersOut) {
  const mode_t old = umask(0);  // the modes must not depend on the caller's umask
  Handle machine, user;
  const LSTATUS machineResult = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Secret", &machine);
  const LSTATUS userResult = Create(HKEY_CURRENT_USER, "SOFTWARE\\Secret", &user);
  umask(old);
  ASSERT_EQ(machineResult, ERROR_SUCCESS);
  ASSERT_EQ(userResult, ERROR_SUCCESS);
  ASSERT_EQ(SetText(machine.get(), "Password", "$y$hash"), ERROR_SUCCESS);
  for (const std::string& folder : {machineFolder_, userFolder_, userFolder_ + "/zentavel"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  for (const std::string& file : {machineFolder_ + "/registry.db", machineFolder_ + "/registry.db-wal",
                                  userFolder_ + "/zentavel/registry.db"}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
  }
}

TEST_F(RegistryStore, AFileThatIsNotAHiveIsRefusedWithItsReason) {
  ASSERT_EQ(mkdir(machineFolder_.c_str(), 0700), 0);
  {
    std::ofstream garbage(machineFolder_ + "/registry.db");
    garbage << std::string(5000, 'g');
  }
  Handle key;
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &key), ERROR_REGISTRY_IO_FAILED);
  EXPECT_NE(RegStoreErrorText().find("registry.db"), std::string::npos) << RegStoreErrorText();

  // Another program's SQLite database is not taken over either.
  RegCloseHives();
  ASSERT_EQ(unlink((machineFolder_ + "/registry.db").c_str()), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((machineFolder_ + "/registry.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &key), ERROR_REGISTRY_IO_FAILED);
  EXPECT_NE(RegStoreErrorText().find("not a registry hive"), std::string::npos)
      << RegStoreErrorText();
  // The user hive is another file and works.
  EXPECT_EQ(Create(HKEY_CURRENT_USER, "SOFTWARE\\X", &key), ERROR_SUCCESS);
}

TEST_F(RegistryStore, AHandleOutlivesRegCloseHives) {
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Live", &key), ERROR_SUCCESS);
  RegCloseHives();
  EXPECT_EQ(SetText(key.get(), "after", "1"), ERROR_SUCCESS);
  Handle other;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Live", &other), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(other.get()), std::vector<std::string>{"after"});
}

TEST_F(RegistryStore, ManyThreadsWriteAtOnceWithoutLoss) {
  constexpr int kThreads = 8;
  constexpr int kValues = 50;
  Handle shared;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", &shared), ERROR_SUCCESS);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Handle own;
      const std::string path = "SOFTWARE\\Threads\\T" + std::to_string(t % 2);  // shared keys
      if (Create(HKEY_LOCAL_MACHINE, path.c_str(), &own) != ERROR_SUCCESS) ++failures[t];
      for (int i = 0; i < kValues; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        if (SetText(shared.get(), name.c_str(), name) != ERROR_SUCCESS) ++failures[t];
        if (SetText(own.get(), name.c_str(), name) != ERROR_SUCCESS) ++failures[t];
        std::string bytes;
        uint32_t type = 0;
        if (Get(shared.get(), name.c_str(), &type, &bytes) != ERROR_SUCCESS ||
            bytes != name + std::string(1, '\0')) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(ValueNames(shared.get()).size(), size_t{kThreads * kValues});
  EXPECT_EQ(SubKeys(shared.get()), (std::vector<std::string>{"T0", "T1"}));
  Handle t0;
  ASSERT_EQ(Open(shared.get(), "T0", &t0), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(t0.get()).size(), size_t{kThreads / 2 * kValues});
}

// A read neither waits for a write under way (here another connection's open write
// transaction) nor sees it; once it commits, the next read does.
TEST_F(RegistryStore, ReadsGoOnWhileAWriteHoldsTheHive) {
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Held", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), "v", "before"), ERROR_SUCCESS);
  std::string bytes;
  uint32_t type = 0;
  ASSERT_EQ(Get(key.get(), "v", &type, &bytes), ERROR_SUCCESS);

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((machineFolder_ + "/registry.db").c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE;"
                         " UPDATE vals SET data = X'616674657200' WHERE fold = X'76'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 3; ++i) {  // from this thread and from another, kept or not
    std::string seen;
    std::thread([&] { EXPECT_EQ(Get(key.get(), "v", &type, &seen), ERROR_SUCCESS); }).join();
    EXPECT_EQ(seen, std::string("before", 7));
    EXPECT_EQ(Get(key.get(), "v", &type, &seen), ERROR_SUCCESS);
    EXPECT_EQ(seen, std::string("before", 7));
    Handle other;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Held", &other, KEY_READ), ERROR_SUCCESS);
  }
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  ASSERT_EQ(Get(key.get(), "v", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("after", 6));
}

// Several calls made one change: a transaction's values are all seen or none, by readers
// of this process and by a read transaction, and a body that fails leaves nothing.
TEST_F(RegistryStore, ATransactionIsOneChangeAndOneLook) {
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Record", &key), ERROR_SUCCESS);
  auto writeAll = [&](const std::string& text) {
    return RegRunTransaction(key.get(), true, [&]() -> LSTATUS {
      for (const char* name : {"a", "b", "c"}) {
        const LSTATUS rc = SetText(key.get(), name, text);
        if (rc != ERROR_SUCCESS) return rc;
      }
      return ERROR_SUCCESS;
    });
  };
  auto readAll = [&](std::string* seen) {
    return RegRunTransaction(key.get(), false, [&]() -> LSTATUS {
      seen->clear();
      for (const char* name : {"a", "b", "c"}) {
        std::string bytes;
        uint32_t type = 0;
        const LSTATUS rc = Get(key.get(), name, &type, &bytes);
        if (rc != ERROR_SUCCESS) return rc;
        *seen += bytes.c_str();
      }
      return ERROR_SUCCESS;
    });
  };
  ASSERT_EQ(writeAll("1"), ERROR_SUCCESS);
  std::string seen;
  ASSERT_EQ(readAll(&seen), ERROR_SUCCESS);
  EXPECT_EQ(seen, "111");

  // A body that fails undoes every change it made; a failing call inside is undone alone.
  EXPECT_EQ(RegRunTransaction(key.get(), true, [&]() -> LSTATUS {
              EXPECT_EQ(SetText(key.get(), "a", "2"), ERROR_SUCCESS);
              return ERROR_ACCESS_DENIED;
            }),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegRunTransaction(key.get(), true, [&]() -> LSTATUS {
              EXPECT_EQ(SetText(key.get(), "a", "3"), ERROR_SUCCESS);
              EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
              return ERROR_SUCCESS;
            }),
            ERROR_SUCCESS);
  ASSERT_EQ(readAll(&seen), ERROR_SUCCESS);
  EXPECT_EQ(seen, "311");
  // A change inside a look is refused.
  EXPECT_EQ(RegRunTransaction(key.get(), false, [&] { return SetText(key.get(), "a", "4"); }),
            ERROR_INVALID_PARAMETER);

  // A writer in a loop and a reader in a loop, each a transaction: every look is whole.
  ASSERT_EQ(writeAll("9"), ERROR_SUCCESS);
  constexpr int kReads = 300;
  constexpr int kWrites = 100;
  std::atomic<int> reads{0};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < kWrites || reads.load() < kReads; ++i) {
      if (writeAll(std::to_string(i % 10)) != ERROR_SUCCESS) break;
    }
    writing = false;
  });
  int mixed = 0;
  int failed = 0;
  while (writing.load()) {
    if (readAll(&seen) != ERROR_SUCCESS) {
      ++failed;
    } else if (seen.size() != 3 || seen[0] != seen[1] || seen[1] != seen[2]) {
      ++mixed;
    }
    reads.fetch_add(1);
  }
  writer.join();
  EXPECT_GE(reads.load(), kReads);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0);
}

size_t DescriptorCount() {
  size_t count = 0;
  DIR* const dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// Every thread that reads has a connection of its own, given back when it ends: threads
// that come and go leave no more descriptors behind than the first batch did. All ten
// threads of a batch hold their connections at once (each waits for the others after its
// first read), so that the first batch already fills the hive's pool of idle connections
// however the threads are scheduled.
TEST_F(RegistryStore, ReadingThreadsThatComeAndGoLeaveNoConnectionsBehind) {
  Handle key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Churn", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), "v", "x"), ERROR_SUCCESS);
  auto batch = [&] {
    std::vector<std::thread> threads;
    std::vector<int> failures(10, 0);
    std::barrier together(10);
    for (int t = 0; t < 10; ++t) {
      threads.emplace_back([&, t] {
        std::string bytes;
        uint32_t type = 0;
        for (int i = 0; i < 20; ++i) {
          if (Get(key.get(), "v", &type, &bytes) != ERROR_SUCCESS) ++failures[t];
          if (i == 0) together.arrive_and_wait();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int failed : failures) EXPECT_EQ(failed, 0);
  };
  batch();
  const size_t steady = DescriptorCount();
  for (int i = 0; i < 6; ++i) batch();
  EXPECT_EQ(DescriptorCount(), steady);
}

}  // namespace
