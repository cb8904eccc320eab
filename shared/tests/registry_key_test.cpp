// CRegistryKey and EnumSubkeyNames against the real registry store in a temporary
// ZENTAVEL_ROOT and XDG_CONFIG_HOME.

#include "shared/registry_key.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/tests/temp_hives.h"

namespace {

constexpr const char kZentavel[] = "SOFTWARE\\Ulvena\\Zentavel";
constexpr const char kServers[] = "SOFTWARE\\Ulvena\\Zentavel\\Servers";

using RegistryKey = TempHives;

bool KeyExists(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Stores bytes as a value through a key opened for writing.
void Store(const char* path, const char* name, uint32_t type, const std::string& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryKey, OpenWithCreateMakesTheWholePathAndWithoutCreateFailsCleanly) {
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\GameFolders", 0), 0);
  EXPECT_EQ(reg.GetKey(), nullptr);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena"));

  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\GameFolders", 1), 1);
  for (const char* path : {"SOFTWARE\\Ulvena", kZentavel, "SOFTWARE\\Ulvena\\Zentavel\\GameFolders"}) {
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path)) << path;
  }
  const HKEY open = reg.GetKey();
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ(reg.GetPath(), "SOFTWARE\\Ulvena\\Zentavel\\GameFolders");

  // A failed open leaves the object as it was, whatever the base: the same root, the same
  // key (still writable), the same path text.
  HKEY callers = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kZentavel, 0, KEY_ALL_ACCESS, &callers),
            ERROR_SUCCESS);
  struct Case {
    HKEY base;
    const char* path;
  };
  const Case failures[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"},
                           {HKEY_CURRENT_USER, "SOFTWARE\\Missing"},
                           {callers, "Missing"},
                           {open, "Missing"},
                           {nullptr, "SOFTWARE\\Missing"},
                           {HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Bad"}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reg.Open(c.base, c.path, 0), 0);
    EXPECT_EQ(reg.GetKey(), open);
    EXPECT_EQ(reg.GetRoot(), HKEY_LOCAL_MACHINE);
    EXPECT_STREQ(reg.GetPath(), "SOFTWARE\\Ulvena\\Zentavel\\GameFolders");
    EXPECT_EQ(reg.SetString("quake", "/srv/quake"), 1);
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"));
  // The caller's handle was neither taken over nor closed.
  EXPECT_EQ(RegCloseKey(callers), ERROR_SUCCESS);
}

TEST_F(RegistryKey, OpeningFromTheOpenKeyOrAnotherBase) {
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", 1), 1);
  const HKEY software = reg.GetKey();
  ASSERT_EQ(reg.Open(software, "Ulvena", 1), 1);  // from the open key
  EXPECT_STREQ(reg.GetPath(), "SOFTWARE\\Ulvena");
  // The key open before was the object's: it is closed now.
  EXPECT_EQ(RegCloseKey(software), ERROR_INVALID_HANDLE);

  ASSERT_EQ(reg.Open(nullptr, kZentavel, 1), 1);  // from the root
  EXPECT_STREQ(reg.GetPath(), kZentavel);

  // The console keeps its profile under HKEY_CURRENT_USER: the root moves there.
  ASSERT_EQ(reg.Open(HKEY_CURRENT_USER, "SOFTWARE\\Ulvena\\Zentavel Console", 1), 1);
  EXPECT_EQ(reg.GetRoot(), HKEY_CURRENT_USER);
  EXPECT_STREQ(reg.GetPath(), "SOFTWARE\\Ulvena\\Zentavel Console");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel Console"));

  // A caller's key as the base stays the caller's.
  HKEY callers = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kZentavel, 0, KEY_ALL_ACCESS, &callers),
            ERROR_SUCCESS);
  {
    CRegistryKey sub(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(sub.Open(callers, "Users\\admin", 1), 1);
    EXPECT_NE(sub.GetKey(), callers);
    EXPECT_STREQ(sub.GetPath(), "Users\\admin");
    ASSERT_EQ(sub.Open(callers, "Servers", 1), 1);
  }
  EXPECT_EQ(RegCloseKey(callers), ERROR_SUCCESS);

  EXPECT_EQ(reg.Close(), 1);
  EXPECT_EQ(reg.GetKey(), nullptr);
  EXPECT_STREQ(reg.GetPath(), "");
  EXPECT_EQ(reg.SetRoot(HKEY_LOCAL_MACHINE), 1);
  EXPECT_EQ(reg.GetRoot(), HKEY_LOCAL_MACHINE);
}

TEST_F(RegistryKey, AKeyOpenedWithoutCreateOnlyReads) {
  CRegistryKey writer(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(writer.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users\\admin", 1), 1);
  ASSERT_EQ(writer.SetDword("Rights", 0xFFFFFFFF), 1);

  CRegistryKey reader(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reader.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users\\admin", 0), 1);
  uint32_t rights = 0;
  EXPECT_EQ(reader.QueryDword("Rights", &rights), 1);
  EXPECT_EQ(rights, 0xFFFFFFFFu);
  EXPECT_EQ(reader.SetDword("Rights", 1), 0);
  EXPECT_EQ(reader.SetString("Password", "x"), 0);
  EXPECT_EQ(reader.SetBinary("Ports Allowed", "\1\2", 2), 0);
  EXPECT_EQ(writer.QueryDword("Rights", &rights), 1);
  EXPECT_EQ(rights, 0xFFFFFFFFu);
  std::string password = "unchanged";
  EXPECT_EQ(writer.QueryString("Password", password), 0);
  EXPECT_EQ(password, "unchanged");
}

TEST_F(RegistryKey, QueryDwordTakesExactlyFourBytes) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
    int result;
    uint32_t value;
  };
  const Case cases[] = {
      {"four binary bytes", REG_BINARY, std::string("\x01\x02\x03\x04", 4), 1, 0x04030201},
      {"dword", REG_DWORD, std::string("\x2a\0\0\0", 4), 1, 42},
      {"empty", REG_BINARY, "", 0, 0xDEADBEEF},
      {"two bytes", REG_BINARY, "\x01\x02", 0, 0xDEADBEEF},
      {"three bytes", REG_BINARY, "\x01\x02\x03", 0, 0xDEADBEEF},
      {"five bytes", REG_BINARY, "\x01\x02\x03\x04\x05", 0, 0xDEADBEEF},
      {"text", REG_SZ, std::string("1\0", 2), 0, 0xDEADBEEF},
  };
  for (const Case& c : cases) Store(kZentavel, c.name, c.type, c.bytes);
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  for (const Case& c : cases) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(reg.OpenAndQueryDword(HKEY_LOCAL_MACHINE, kZentavel, c.name, &value), c.result)
        << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  uint32_t value = 7;
  EXPECT_EQ(reg.OpenAndQueryDword(HKEY_LOCAL_MACHINE, kZentavel, "missing", &value), 0);
  EXPECT_EQ(reg.OpenAndQueryDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "dword", &value), 0);
  EXPECT_EQ(value, 7u);
}

// The name of the test value of that many bytes.
std::string SizedName(size_t size) {
  std::string name = "v";
  name += std::to_string(size);
  return name;
}

TEST_F(RegistryKey, QueryAllocReturnsValuesOfAnySizeWhole) {
  const size_t sizes[] = {0, 1, 255, 256, 257, 1000, 70000};
  for (size_t size : sizes) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    Store(kZentavel, SizedName(size).c_str(), REG_BINARY, bytes);
  }
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kZentavel, 0), 1);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    uint8_t* block = nullptr;
    uint32_t got = 12345;
    ASSERT_EQ(reg.QueryAlloc(SizedName(size).c_str(), &block, &got), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(got, size);
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ(block[i], static_cast<uint8_t>('a' + i % 26)) << i;
    }
    EXPECT_EQ(block[size], 0);  // the NUL behind the value
    std::free(block);
  }
  uint8_t* block = reinterpret_cast<uint8_t*>(&block);  // anything but null
  EXPECT_EQ(reg.QueryAlloc("missing", &block, nullptr), 0);
  EXPECT_EQ(block, nullptr);
  block = reinterpret_cast<uint8_t*>(&block);
  EXPECT_EQ(reg.OpenAndQueryAlloc(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "v1", &block, nullptr), 0);
  EXPECT_EQ(block, nullptr);
  ASSERT_EQ(reg.OpenAndQueryAlloc(HKEY_LOCAL_MACHINE, kZentavel, "v1", &block, nullptr), 1);
  std::free(block);
}

TEST_F(RegistryKey, QueryStringKeepsEveryCharacterOfTheText) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"one character", REG_SZ, std::string("x\0", 2), "x"},
      {"no terminator", REG_SZ, "abc", "abc"},
      {"one character, no terminator", REG_SZ, "y", "y"},
      {"zero bytes", REG_SZ, "", ""},
      {"just the NUL", REG_SZ, std::string("\0", 1), ""},
      {"stops at the first NUL", REG_SZ, std::string("ab\0cd\0", 6), "ab"},
      {"long", REG_SZ, std::string(600, 'L') + std::string(1, '\0'), std::string(600, 'L')},
      {"binary text", REG_BINARY, "raw", "raw"},
  };
  for (const Case& c : cases) Store(kZentavel, c.name, c.type, c.bytes);
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  for (const Case& c : cases) {
    std::string text = "previous";
    EXPECT_EQ(reg.OpenAndQueryString(HKEY_LOCAL_MACHINE, kZentavel, c.name, text), 1) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  std::string text = "unchanged";
  EXPECT_EQ(reg.OpenAndQueryString(HKEY_LOCAL_MACHINE, kZentavel, "missing", text), 0);
  EXPECT_EQ(reg.OpenAndQueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "x", text), 0);
  EXPECT_EQ(text, "unchanged");

  // The console's "Default Username" road: written and read back under HKEY_CURRENT_USER.
  CRegistryKey console(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(console.CreateAndSetString(HKEY_CURRENT_USER, "SOFTWARE\\Ulvena\\Zentavel Console",
                                       "Default Username", "operator"),
            1);
  CRegistryKey again(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(again.OpenAndQueryString(HKEY_CURRENT_USER, "software\\ulvena\\zentavel console",
                                     "default username", text),
            1);
  EXPECT_EQ(text, "operator");
}

TEST_F(RegistryKey, QueryValueFitsTheCallersBuffer) {
  Store(kZentavel, "Game", REG_SZ, std::string("quake\0", 6));
  Store(kZentavel, "raw", REG_BINARY, "abcd");
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(reg.OpenAndQueryValue(HKEY_LOCAL_MACHINE, kZentavel, "Game", buffer, 5), 0);  // 6 needed
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(reg.OpenAndQueryValue(HKEY_LOCAL_MACHINE, kZentavel, "Game", buffer, 6), 1);
  EXPECT_STREQ(buffer, "quake");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(reg.QueryValue("raw", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "abcd");  // ended right after the value's bytes
  EXPECT_EQ(buffer[5], '#');
  EXPECT_EQ(reg.QueryValue("missing", buffer, sizeof buffer), 0);
}

TEST_F(RegistryKey, EnumSubkeyNamesListsWhatFitsAndEndsWithAnEmptyName) {
  {
    CRegistryKey reg(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kServers, 1), 1);
  }
  char output[64];
  std::memset(output, '#', sizeof output);
  ASSERT_EQ(EnumSubkeyNames(HKEY_LOCAL_MACHINE, kServers, output, sizeof output), 1);
  EXPECT_EQ(std::string(output, 2), std::string("\0#", 2));  // one NUL, nothing more

  for (const char* name : {"gamma", "alpha", "beta"}) {
    CRegistryKey reg(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, (std::string(kServers) + "\\" + name).c_str(), 1), 1);
  }
  struct Case {
    size_t limit;
    std::string listed;  // with every NUL
  };
  const Case cases[] = {
      {1, std::string("\0", 1)},
      {6, std::string("\0", 1)},  // "alpha", its NUL and the closing NUL need 7
      {7, std::string("alpha\0\0", 7)},
      {11, std::string("alpha\0\0", 7)},  // "beta" would need 12
      {12, std::string("alpha\0beta\0\0", 12)},
      {17, std::string("alpha\0beta\0\0", 12)},
      {18, std::string("alpha\0beta\0gamma\0\0", 18)},
      {64, std::string("alpha\0beta\0gamma\0\0", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::memset(output, '#', sizeof output);
    ASSERT_EQ(EnumSubkeyNames(HKEY_LOCAL_MACHINE, kServers, output, c.limit), 1);
    EXPECT_EQ(std::string(output, c.listed.size()), c.listed);
    for (size_t i = c.listed.size(); i < sizeof output; ++i) {
      ASSERT_EQ(output[i], '#') << "written past the list at " << i;
    }
  }
  // A key that cannot be opened, or no room at all: 0 and the output untouched.
  std::memset(output, '#', sizeof output);
  EXPECT_EQ(EnumSubkeyNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", output, sizeof output), 0);
  EXPECT_EQ(EnumSubkeyNames(HKEY_LOCAL_MACHINE, kServers, output, 0), 0);
  EXPECT_EQ(output[0], '#');
}

TEST_F(RegistryKey, DeleteSubKeyDeletesOneNamedKeyAndCreatesNothing) {
  CRegistryKey reg(HKEY_LOCAL_MACHINE);
  // Nothing there yet: nothing is deleted, and the path is not made either.
  EXPECT_EQ(reg.DeleteSubKey(HKEY_LOCAL_MACHINE, kServers, "10.0.0.1:27015"), 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena"));

  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Servers\\10.0.0.1:27015", 1), 1);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Servers\\1.2.3.4:5\\Rules", 1), 1);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users\\admin", 1), 1);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users\\guest\\Sub", 1), 1);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Empty", 1), 1);

  // Names from the network are single names: they never reach another key, nor the
  // key they are looked up in.
  for (const char* name : {"..\\Users\\admin", "1.2.3.4:5\\Rules", "", "\\", "..",
                           "10.0.0.1:27015\\"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reg.DeleteSubKey(HKEY_LOCAL_MACHINE, kServers, name), 0);
  }
  EXPECT_EQ(reg.DeleteSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Empty", ""), 0);
  for (const char* path : {"SOFTWARE\\Ulvena\\Zentavel\\Users\\admin",
                           "SOFTWARE\\Ulvena\\Zentavel\\Servers\\10.0.0.1:27015",
                           "SOFTWARE\\Ulvena\\Zentavel\\Servers\\1.2.3.4:5\\Rules",
                           "SOFTWARE\\Ulvena\\Zentavel\\Empty"}) {
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path)) << path;
  }

  EXPECT_EQ(reg.DeleteSubKey(HKEY_LOCAL_MACHINE, kServers, "10.0.0.1:27015"), 1);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Servers\\10.0.0.1:27015"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kServers));
  EXPECT_EQ(reg.DeleteSubKey(HKEY_LOCAL_MACHINE, kServers, "10.0.0.1:27015"), 0);

  // A key with sub-keys of its own stays.
  EXPECT_EQ(reg.DeleteSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users", "GUEST"), 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users\\guest\\Sub"));
  EXPECT_EQ(reg.DeleteKey("ADMIN"), 1);  // the open key is Users now; names ignore case
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Users\\admin"));

  const std::string longest(255, 'n');
  EXPECT_EQ(CRegistryKey::IsValidKeyName("10.0.0.1:27015"), 1);
  EXPECT_EQ(CRegistryKey::IsValidKeyName(longest.c_str()), 1);
  EXPECT_EQ(CRegistryKey::IsValidKeyName((longest + "n").c_str()), 0);
  EXPECT_EQ(CRegistryKey::IsValidKeyName("bad\\name"), 0);
  EXPECT_EQ(CRegistryKey::IsValidKeyName("bell\a"), 0);
  EXPECT_EQ(CRegistryKey::IsValidKeyName(""), 0);
}

TEST_F(RegistryKey, DestroyingAnObjectThatNeverOpenedClosesNothing) {
  HKEY callers = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kZentavel, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &callers, nullptr),
            ERROR_SUCCESS);
  {
    CRegistryKey never(HKEY_LOCAL_MACHINE);
  }
  {
    CRegistryKey failed(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(failed.Open(callers, "Missing", 0), 0);
    EXPECT_EQ(failed.GetKey(), nullptr);
  }
  const uint32_t value = 5;
  EXPECT_EQ(RegSetValueEx(callers, "still open", 0, REG_DWORD,
                          reinterpret_cast<const uint8_t*>(&value), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(callers), ERROR_SUCCESS);

  CRegistryKey empty(HKEY_LOCAL_MACHINE);  // no key: every call fails, nothing crashes
  uint32_t dword = 0;
  std::string text;
  EXPECT_EQ(empty.QueryDword("x", &dword), 0);
  EXPECT_EQ(empty.QueryString("x", text), 0);
  EXPECT_EQ(empty.SetDword("x", 1), 0);
  EXPECT_EQ(empty.DeleteKey("x"), 0);
}

TEST_F(RegistryKey, PredefinedRoots) {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    EXPECT_EQ(CRegistryKey::IsPredefinedRoot(root), 1);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(CRegistryKey::IsPredefinedRoot(key), 0);
  EXPECT_EQ(CRegistryKey::IsPredefinedRoot(nullptr), 0);
  RegCloseKey(key);
}

}  // namespace
