// The registry's text forms in-process: zvreg's command lines, key paths of every root,
// type names, and value data from text to the stored bytes and back.

#include "platform/registry/registry_text.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

// Builds the trace label for a command line. The space depends on the text gathered so far, so a
// leading empty argument leaves no mark, while a later one shows as a doubled space. An empty list
// and a list of one empty string both give "(nothing)".
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text.empty() ? "(nothing)" : text;
}

// The root is matched without regard to case and may be short or long, the path keeps its letters
// as typed, and the display form starts with the long root name: "hklm\software" gives the path
// "software" and the display "HKEY_LOCAL_MACHINE\software".
TEST(RegistryText, KeyPathsNameARootAndAPathBelowIt) {
  const struct {
    const char* text;
    HKEY root;
    const char* path;
    const char* display;
  } cases[] = {
      {"HKLM\\SOFTWARE\\Ulvena", HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena",
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ulvena"},
      {"hklm\\software", HKEY_LOCAL_MACHINE, "software", "HKEY_LOCAL_MACHINE\\software"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub", HKEY_LOCAL_MACHINE, "SOFTWARE\\T\\Sub",
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub"},
      {"HKCU\\SOFTWARE", HKEY_CURRENT_USER, "SOFTWARE", "HKEY_CURRENT_USER\\SOFTWARE"},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, "", "HKEY_CURRENT_USER"},
      {"HKCR\\CLSID\\{1}", HKEY_CLASSES_ROOT, "CLSID\\{1}", "HKEY_CLASSES_ROOT\\CLSID\\{1}"},
      {"hkey_classes_root\\.ini", HKEY_CLASSES_ROOT, ".ini", "HKEY_CLASSES_ROOT\\.ini"},
      {"HKU\\.DEFAULT", HKEY_USERS, ".DEFAULT", "HKEY_USERS\\.DEFAULT"},
      {"HKEY_USERS", HKEY_USERS, "", "HKEY_USERS"},
      // One trailing backslash goes; the root alone names the root.
      {"HKLM\\SOFTWARE\\T\\", HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T"},
      {"HKLM", HKEY_LOCAL_MACHINE, "", "HKEY_LOCAL_MACHINE"},
      {"HKLM\\", HKEY_LOCAL_MACHINE, "", "HKEY_LOCAL_MACHINE"},
      // The path is the store's to check.
      {"HKLM\\a\\\\b", HKEY_LOCAL_MACHINE, "a\\\\b", "HKEY_LOCAL_MACHINE\\a\\\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RegKeyPath key;
    std::string error;
    // A failed parse leaves nothing to compare, so ASSERT ends the whole test here and later rows
    // do not run.
    ASSERT_TRUE(ParseRegKeyPath(c.text, &key, &error)) << error;
    EXPECT_EQ(key.root, c.root);
    EXPECT_EQ(key.path, c.path);
    EXPECT_EQ(key.display, c.display);
  }

  // Near misses: the root must be the entire text before the first backslash, so both a longer
  // "HKLMX" and a shortened "HKEY_LOCAL" fail. A forward slash does not separate, and a leading
  // space is not trimmed.
  for (const char* text : {"HKXX\\SOFTWARE", "", "\\SOFTWARE", "HKLMX\\a", "HKEY_LOCAL\\a",
                           "SOFTWARE\\HKLM", "HKLM/SOFTWARE", " HKLM"}) {
    SCOPED_TRACE(text);
    RegKeyPath key;
    // A marker value: a refused path must leave the caller's key as it was.
    key.path = "untouched";
    std::string error;
    EXPECT_FALSE(ParseRegKeyPath(text, &key, &error));
    EXPECT_EQ(error, "\"" + std::string(text) + "\" does not begin with HKLM, HKCU, HKCR or HKU");
    EXPECT_EQ(key.path, "untouched");
  }
}

// What the tool does with a key it parsed: the key lands in the hive of its root.
class RegistryTextStore : public TempHives {
 protected:
  // Any result other than success counts as absent, so a false answer does not tell a missing key
  // from a failed open.
  bool KeyExists(HKEY root, const char* path) {
    RegCloseHives();  // look through a new connection
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

// Creates one key under each of three roots from the parsed root and path, then looks for them
// through KeyExists, partly under a different root than the one used to create them.
TEST_F(RegistryTextStore, KeysOfEveryRootReachTheirHive) {
  for (const char* text :
       {"HKCR\\CLSID\\{1}", "HKCU\\SOFTWARE\\Ulvena\\Zentavel Console", "HKU\\.DEFAULT"}) {
    SCOPED_TRACE(text);
    RegKeyPath key;
    std::string error;
    ASSERT_TRUE(ParseRegKeyPath(text, &key, &error)) << error;
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    // Closed before the checks below, because KeyExists closes the hives on each call.
    RegCloseKey(created);
  }
  // Created as HKCR\CLSID\{1} but looked up under HKLM, which shows that HKCR stands for
  // SOFTWARE\Classes of the machine hive.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{1}"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Ulvena\\Zentavel Console"));
  // If both roots led to one hive, the check above would still pass; this one catches that.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel Console"));
  EXPECT_TRUE(KeyExists(HKEY_USERS, ".DEFAULT"));
}

// Names map both ways for six types, and parsing ignores case. Any other number prints as REG_0x
// and unpadded uppercase hex, a form for output only: "REG_0xB" is refused as input.
TEST(RegistryText, TypeNames) {
  const struct {
    uint32_t type;
    const char* name;
  } known[] = {{REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
               {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
               {REG_DWORD, "REG_DWORD"},         {REG_MULTI_SZ, "REG_MULTI_SZ"}};
  for (const auto& c : known) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegTypeName(c.type), c.name);
    std::string lower = c.name;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& text : {std::string(c.name), lower}) {
      // 0xDEAD is none of the known types, so a parse that reports success without storing its
      // result fails the next check.
      uint32_t type = 0xDEAD;
      ASSERT_TRUE(ParseRegTypeName(text, &type)) << text;
      EXPECT_EQ(type, c.type);
    }
  }
  EXPECT_EQ(RegTypeName(11), "REG_0xB");
  EXPECT_EQ(RegTypeName(0xFFFFFFFF), "REG_0xFFFFFFFF");
  // Only whole names count: "REG_DWORD_BIG_ENDIAN" must not pass for its first nine characters,
  // nor "REG_SZ " with its trailing space.
  for (const char* text : {"REG_QWORD", "", "REG_0xB", "REG_SZ ", "SZ", "REG_DWORD_BIG_ENDIAN"}) {
    uint32_t type = 0xDEAD;
    EXPECT_FALSE(ParseRegTypeName(text, &type)) << text;
    EXPECT_EQ(type, 0xDEADu) << text;
  }
}

// Each row goes from type name and text to bytes, from bytes to the listed text, and from that
// back to bytes. The listed text may differ from the input: "42" is stored as 2a 00 00 00, lowest
// byte first, and shown as "0x2a", which parses to the same four bytes.
TEST(RegistryText, EveryTypeRoundTripsThroughItsText) {
  const struct {
    const char* type;       // as given to /t
    // In these literals "\\0" is two characters, a backslash and a zero, not a NUL.
    const char* separator;  // /s, or the default
    std::string data;       // as given to /d
    uint32_t storedType;
    // Bytes holding a NUL need the explicit length, or the string would stop at the first one. The
    // length counts the written \0 but not the literal's own terminator: 18 characters of path
    // plus one NUL make 19. In a new row, do not put an octal digit right after \0, since the
    // compiler would read both as one escape.
    std::string bytes;    // as the store keeps them
    // REG_MULTI_SZ data is listed with \0 between items whatever separator was typed, so "a#b"
    // split at "#" shows as "a\0b".
    std::string display;  // as a listing shows them
  } cases[] = {
      {"REG_SZ", "\\0", "C:\\Games\\quake mod", REG_SZ, std::string("C:\\Games\\quake mod\0", 19),
       "C:\\Games\\quake mod"},
      {"REG_SZ", "\\0", "", REG_SZ, std::string("\0", 1), ""},
      {"reg_expand_sz", "\\0", "%HOME%/bin", REG_EXPAND_SZ, std::string("%HOME%/bin\0", 11),
       "%HOME%/bin"},
      {"REG_DWORD", "\\0", "42", REG_DWORD, std::string("\x2a\0\0\0", 4), "0x2a"},
      {"REG_DWORD", "\\0", "0xFFFFFFFF", REG_DWORD, "\xff\xff\xff\xff", "0xffffffff"},
      {"REG_DWORD", "\\0", "4294967295", REG_DWORD, "\xff\xff\xff\xff", "0xffffffff"},
      {"REG_DWORD", "\\0", "0X1f", REG_DWORD, std::string("\x1f\0\0\0", 4), "0x1f"},
      {"REG_DWORD", "\\0", "0000000007", REG_DWORD, std::string("\x07\0\0\0", 4), "0x7"},
      {"REG_DWORD", "\\0", "0", REG_DWORD, std::string(4, '\0'), "0x0"},
      {"REG_DWORD", "\\0", "0x0", REG_DWORD, std::string(4, '\0'), "0x0"},
      {"REG_BINARY", "\\0", "00ff7F10", REG_BINARY, std::string("\0\xff\x7f\x10", 4), "00FF7F10"},
      {"REG_BINARY", "\\0", "", REG_BINARY, "", ""},
      {"REG_MULTI_SZ", "\\0", "first item\\0second\\0x", REG_MULTI_SZ,
       std::string("first item\0second\0x\0\0", 21), "first item\\0second\\0x"},
      {"REG_MULTI_SZ", "\\0", "one", REG_MULTI_SZ, std::string("one\0\0", 5), "one"},
      {"REG_MULTI_SZ", "#", "a#b", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "a\\0b"},
      {"REG_MULTI_SZ", "\\0", "", REG_MULTI_SZ, std::string("\0", 1), ""},
      {"REG_NONE", "\\0", "0102", REG_NONE, "\x01\x02", "0102"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "value " + std::to_string(n++);
    SCOPED_TRACE(name + " " + c.type + " " + c.data);
    uint32_t type = 0;
    ASSERT_TRUE(ParseRegTypeName(c.type, &type));
    EXPECT_EQ(type, c.storedType);
    std::string bytes;
    std::string error;
    ASSERT_TRUE(ParseRegData(type, c.data, c.separator, &bytes, &error)) << error;
    // In REG_MULTI_SZ each item ends in a NUL and one more ends the list, so "one" takes 5 bytes.
    // Empty text has no items and is stored as the single closing NUL.
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(RegDataText(type, bytes), c.display);
    EXPECT_EQ(RegValueLine(name, type, bytes),
              "    " + name + "    " + RegTypeName(type) + "    " + c.display + "\n");
    // What a listing shows, given back with the default separator, gives the same bytes.
    std::string again;
    // The row's own separator would be wrong here: for the "#" row the display is "a\0b", which
    // split at "#" would be one item instead of two.
    ASSERT_TRUE(ParseRegData(type, c.display, "\\0", &again, &error)) << error;
    EXPECT_EQ(again, c.bytes);
  }
  // A value with an empty name is the key's default value and is listed as "(Default)". The 13
  // bytes are twelve characters and the NUL.
  EXPECT_EQ(RegValueLine("", REG_SZ, std::string("default text\0", 13)),
            "    (Default)    REG_SZ    default text\n");
  EXPECT_EQ(RegValueDisplayName(""), "(Default)");
  EXPECT_EQ(RegValueDisplayName("x"), "x");
}

// The REG_DWORD rows sit at the limits: 4294967296 is one too many, and ten decimal digits pass in
// the round trip test while eleven fail even for 42. The longest rows exceed 64 bits too, so a
// parser that checks the range only after adding up all digits could wrap. Signs and leading
// spaces, which strtoul would accept, are refused. Type 11 has no name and takes hex like
// REG_NONE.
TEST(RegistryText, DataThatCannotBeStoredIsRefused) {
  const struct {
    uint32_t type;
    const char* separator;
    const char* data;
    // A part of the expected message; rows with a longer text pin down the wording and the quoted
    // input.
    const char* words;
  } cases[] = {
      {REG_DWORD, "\\0", "12x", "invalid REG_DWORD data \"12x\" (a number from 0 to 4294967295"},
      {REG_DWORD, "\\0", "4294967296", "REG_DWORD"},
      {REG_DWORD, "\\0", "0x100000000", "REG_DWORD"},
      {REG_DWORD, "\\0", "00000000042", "REG_DWORD"},  // more than ten digits
      {REG_DWORD, "\\0", "0xFFFFFFFFFFFFFFFFFF", "REG_DWORD"},
      {REG_DWORD, "\\0", "99999999999999999999", "REG_DWORD"},
      {REG_DWORD, "\\0", "-1", "REG_DWORD"},
      {REG_DWORD, "\\0", "+1", "REG_DWORD"},
      {REG_DWORD, "\\0", " 1", "REG_DWORD"},
      {REG_DWORD, "\\0", "", "REG_DWORD"},  // add /t REG_DWORD without /d
      {REG_DWORD, "\\0", "0x", "REG_DWORD"},
      {REG_DWORD, "\\0", "0xg", "REG_DWORD"},
      {REG_DWORD, "\\0", "1f", "REG_DWORD"},  // hex digits need 0x
      {REG_BINARY, "\\0", "abc", "invalid hex data \"abc\" (an odd number of digits)"},
      {REG_BINARY, "\\0", "zz", "invalid hex data \"zz\" (pairs of the digits 0-9 and A-F)"},
      {REG_BINARY, "\\0", "0x01", "hex"},
      {REG_BINARY, "\\0", "01 02", "hex"},
      {REG_NONE, "\\0", "0", "odd"},
      {11, "\\0", "g0", "hex"},
      {REG_MULTI_SZ, "\\0", "a\\0\\0b", "empty item in REG_MULTI_SZ data \"a\\0\\0b\""},
      {REG_MULTI_SZ, "\\0", "a\\0", "empty item"},
      {REG_MULTI_SZ, "\\0", "\\0a", "empty item"},
      {REG_MULTI_SZ, "#", "a##b", "empty item"},
      {REG_MULTI_SZ, "#", "#", "empty item"},
      {REG_MULTI_SZ, "", "a", "separator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(RegTypeName(c.type) + " " + c.data);
    std::string bytes = "untouched";
    std::string error;
    EXPECT_FALSE(ParseRegData(c.type, c.data, c.separator, &bytes, &error));
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    // Refused data must not leave half-converted bytes in the output. An empty item is refused
    // because its lone NUL would read as the end of the list.
    EXPECT_EQ(bytes, "untouched");
  }
}

// Display has to cope with any bytes. Strings end at the first NUL or at the end of the data, and
// a list ends at its first empty item, so "a\0\0b" shows only "a". A REG_DWORD that is not exactly
// four bytes falls back to hex: 01 followed by four zero bytes shows as "0100000000", not "0x1".
TEST(RegistryText, StoredDataThatNoAddWritesIsStillShown) {
  const struct {
    uint32_t type;
    std::string bytes;
    const char* text;
  } cases[] = {
      {REG_SZ, "no NUL", "no NUL"},
      {REG_SZ, std::string("a\0b\0", 4), "a"},
      {REG_SZ, "", ""},
      {REG_EXPAND_SZ, std::string("\0x", 2), ""},
      {REG_DWORD, "\x01\x02\x03", "010203"},
      {REG_DWORD, "", ""},
      {REG_DWORD, std::string("\x01\0\0\0\0", 5), "0100000000"},
      {REG_MULTI_SZ, std::string("a\0b", 3), "a\\0b"},
      {REG_MULTI_SZ, "", ""},
      {REG_MULTI_SZ, std::string("\0a\0\0", 4), ""},
      {REG_MULTI_SZ, std::string("a\0\0b\0\0", 6), "a"},
      {0x55, "\xde\xad", "DEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RegDataText(c.type, c.bytes), c.text);
  }
}

// A parsed command line in one line: the command, the key, then each switch it holds.
std::string Described(const RegCommandLine& line) {
  // Indexed by the numeric value of RegCommand, so the order must follow the enum, and a new
  // command needs its name at the matching place or the lookup runs past the array.
  static const char* const kNames[] = {"help", "query", "add", "delete"};
  std::string text = kNames[static_cast<int>(line.command)];
  if (line.command == RegCommand::kHelp) return text;
  text += " " + line.key.display;
  // The flag decides, not the text: /ve sets an empty value name and prints " v=", while no switch
  // at all prints nothing. The same holds for data given as "".
  if (line.hasValue) text += " v=" + line.value;
  if (line.allValues) text += " va";
  if (line.recursive) text += " s";
  if (line.hasType) text += " t=" + std::to_string(line.type);
  // The separator has no flag of its own, so it is shown when it differs from the default. That
  // loses nothing, since /s accepts exactly one character and the default has two.
  if (line.separator != "\\0") text += " sep=" + line.separator;
  if (line.hasData) text += " d=" + line.data;
  if (line.force) text += " f";
  return text;
}

// Switches start with "/" or "-", ignore case and may come in any order. /s depends on the
// command: for query it stands alone and means recursive, for add it takes the separator. /v takes
// the next argument as it is, even "/f". A type without data parses here; whether empty data suits
// the type is left to ParseRegData.
TEST(RegistryText, CommandLines) {
  const struct {
    std::vector<std::string> args;
    const char* parsed;
  } cases[] = {
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"/?"}, "help"},
      {{"HELP", "ignored"}, "help"},
      {{"query", "HKLM\\SOFTWARE"}, "query HKEY_LOCAL_MACHINE\\SOFTWARE"},
      {{"QUERY", "hkcu\\x", "/S"}, "query HKEY_CURRENT_USER\\x s"},
      {{"query", "HKLM\\SOFTWARE", "/v", "Name With Spaces"},
       "query HKEY_LOCAL_MACHINE\\SOFTWARE v=Name With Spaces"},
      {{"query", "HKLM\\SOFTWARE", "-ve"}, "query HKEY_LOCAL_MACHINE\\SOFTWARE v="},
      {{"query", "HKU", "/v", "/f"}, "query HKEY_USERS v=/f"},  // a value name like a switch
      {{"add", "HKCR\\CLSID\\{1}"}, "add HKEY_CLASSES_ROOT\\CLSID\\{1}"},
      {{"add", "HKLM\\S", "/v", "x", "/d", "y"}, "add HKEY_LOCAL_MACHINE\\S v=x d=y"},
      {{"add", "HKLM\\S", "/v", "x", "/t", "reg_dword", "/d", "0x10", "/f"},
       "add HKEY_LOCAL_MACHINE\\S v=x t=4 d=0x10 f"},
      {{"Add", "HKLM\\S", "/ve", "/d", "default text"},
       "add HKEY_LOCAL_MACHINE\\S v= d=default text"},
      {{"add", "HKLM\\S", "/v", "x", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b"},
       "add HKEY_LOCAL_MACHINE\\S v=x t=7 sep=# d=a#b"},
      {{"add", "HKLM\\S", "/d", "", "/v", "x", "/T", "REG_BINARY"},
       "add HKEY_LOCAL_MACHINE\\S v=x t=3 d="},
      {{"add", "HKLM\\S", "/v", "x", "/t", "REG_DWORD"}, "add HKEY_LOCAL_MACHINE\\S v=x t=4"},
      {{"add", "HKLM\\S", "/s", ",", "/f"}, "add HKEY_LOCAL_MACHINE\\S sep=, f"},
      {{"delete", "HKLM\\S"}, "delete HKEY_LOCAL_MACHINE\\S"},
      {{"delete", "HKLM\\S", "/f"}, "delete HKEY_LOCAL_MACHINE\\S f"},
      {{"delete", "HKLM\\S", "/v", "a", "/f"}, "delete HKEY_LOCAL_MACHINE\\S v=a f"},
      {{"DELETE", "HKLM\\S", "/VE"}, "delete HKEY_LOCAL_MACHINE\\S v="},
      {{"delete", "HKLM\\S", "/va", "/f"}, "delete HKEY_LOCAL_MACHINE\\S va f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    RegCommandLine line;
    std::string error;
    ASSERT_TRUE(ParseRegCommandLine(c.args, &line, &error)) << error;
    EXPECT_EQ(Described(line), c.parsed);
  }
}

// The key is parsed before the switches, so a bad root is reported ahead of "/bogus". The rule
// that /t and /d need a value name can only be judged once all arguments are read, because /d may
// come before /v. Messages repeat a switch as typed, "-t" included.
TEST(RegistryText, WrongCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate", "HKLM"}, "unknown command \"frobnicate\""},
      {{"--query", "HKLM"}, "unknown command"},
      {{"query"}, "query needs a key"},
      {{"ADD"}, "add needs a key"},
      {{"query", "HKXX\\SOFTWARE"},
       "\"HKXX\\SOFTWARE\" does not begin with HKLM, HKCU, HKCR or HKU"},
      {{"query", "HKXX", "/bogus"}, "does not begin with"},  // the key is read first
      {{"query", "HKLM\\SOFTWARE", "/v"}, "/v needs a value"},
      {{"add", "HKLM\\S", "/v", "x", "/d"}, "/d needs a value"},
      {{"add", "HKLM\\S", "/v", "x", "-t"}, "-t needs a value"},
      {{"add", "HKLM\\S", "/v", "x", "/s"}, "/s needs a value"},
      {{"query", "HKLM\\SOFTWARE", "/d", "x"}, "unexpected argument \"/d\" for query"},
      {{"query", "HKLM\\SOFTWARE", "/t", "REG_SZ"}, "unexpected argument \"/t\" for query"},
      {{"query", "HKLM\\SOFTWARE", "/f"}, "unexpected argument \"/f\" for query"},
      {{"query", "HKLM\\SOFTWARE", "/va"}, "unexpected argument \"/va\" for query"},
      {{"add", "HKLM\\S", "/va"}, "unexpected argument \"/va\" for add"},
      {{"delete", "HKLM\\S", "/s"}, "unexpected argument \"/s\" for delete"},
      {{"delete", "HKLM\\S", "/d", "x"}, "unexpected argument \"/d\" for delete"},
      {{"delete", "HKLM\\S", "/t", "REG_SZ"}, "unexpected argument \"/t\" for delete"},
      {{"query", "HKLM\\S", "stray"}, "unexpected argument \"stray\" for query"},
      {{"query", "HKLM\\S", "/"}, "unexpected argument \"/\" for query"},
      {{"add", "HKLM\\S", "/v", "x", "/t", "REG_QWORD", "/d", "1"},
       "unknown value type \"REG_QWORD\""},
      {{"add", "HKLM\\S", "/d", "x"}, "/t and /d need /v or /ve"},
      {{"add", "HKLM\\S", "/t", "REG_SZ"}, "/t and /d need /v or /ve"},
      {{"add", "HKLM\\S", "/v", "x", "/ve"}, "only one of /v, /ve and /va"},
      {{"add", "HKLM\\S", "/ve", "/v", "x"}, "only one of /v, /ve and /va"},
      {{"delete", "HKLM\\S", "/v", "x", "/va"}, "only one of /v, /ve and /va"},
      {{"delete", "HKLM\\S", "/va", "/ve"}, "only one of /v, /ve and /va"},
      {{"add", "HKLM\\S", "/v", "x", "/s", "ab", "/d", "x"},
       "the separator of /s is one character"},
      {{"add", "HKLM\\S", "/v", "x", "/s", "", "/d", "x"}, "the separator of /s is one character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    RegCommandLine line;
    std::string error;
    EXPECT_FALSE(ParseRegCommandLine(c.args, &line, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Each message is a single line without a newline at its end.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(RegistryText, ErrorTexts) {
  // The phrase is set into the middle of most messages, so it starts in lower case with its
  // article.
  const std::string what = "the key HKEY_LOCAL_MACHINE\\x";
  const struct {
    LSTATUS rc;
    std::string text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "the key HKEY_LOCAL_MACHINE\\x was not found"},
      {ERROR_ACCESS_DENIED, "access to the key HKEY_LOCAL_MACHINE\\x was denied"},
      {ERROR_INVALID_PARAMETER,
       "invalid name in the key HKEY_LOCAL_MACHINE\\x (key names are 1 to 255 characters "
       "without control characters, separated by single backslashes)"},
      {ERROR_KEY_DELETED, "the key HKEY_LOCAL_MACHINE\\x was deleted meanwhile"},
      {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
      {ERROR_MORE_DATA, "error 234 on the key HKEY_LOCAL_MACHINE\\x"},
  };
  // Codes without a sentence of their own give their number, as ERROR_MORE_DATA does with 234. Out
  // of memory does not mention the key.
  for (const auto& c : cases) {
    EXPECT_EQ(RegErrorText(c.rc, what), c.text);
  }
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(RegErrorText(ERROR_REGISTRY_IO_FAILED, what).rfind("the registry store failed: ", 0),
            0u);
}

}  // namespace
