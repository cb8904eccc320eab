#include "shared/gof_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Fixture(const char* name) { return std::string(ZV_GOF_TEST_DATA "/") + name; }

std::string TestName(const char* what) {
  std::string name = what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The documents every case reads, loaded once.
const CGofDocument& Doc(const char* file) {
  static std::vector<std::pair<std::string, std::unique_ptr<CGofDocument>>> docs;
  for (auto& [name, doc] : docs) {
    if (name == file) return *doc;
  }
  auto doc = std::make_unique<CGofDocument>();
  EXPECT_EQ(doc->Load(Fixture(file).c_str()), 1) << file;
  docs.emplace_back(file, std::move(doc));
  return *docs.back().second;
}

CGofProperty Property(const char* name) {
  CGofProperty p;
  EXPECT_EQ(Doc("values.gof").FindProperty(name, &p), 1) << name;
  return p;
}

// ----------------------------------------------------------------------------------------
// Display and stored forms

enum class Way { kToDisplay, kToStored, kToStoredItem };

struct FormCase {
  const char* property;
  Way way;
  const char* input;
  const char* output;
  int result;
};

std::string FormCaseName(const testing::TestParamInfo<FormCase>& param) {
  static const char* const kWays[] = {"display", "stored", "item"};
  return std::string(param.param.property) + "_" + kWays[static_cast<int>(param.param.way)] +
         "_" + std::to_string(param.index);
}

class GofValueForms : public testing::TestWithParam<FormCase> {};

TEST_P(GofValueForms, Translate) {
  const FormCase& c = GetParam();
  const CGofProperty p = Property(c.property);
  std::string out = "stale";
  int result = -1;
  switch (c.way) {
    case Way::kToDisplay: result = ToDisplayValue(p, c.input, &out); break;
    case Way::kToStored: result = ToStoredValue(p, c.input, &out); break;
    case Way::kToStoredItem: result = ToStoredItem(p, c.input, &out); break;
  }
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(result, c.result);
}

constexpr Way D = Way::kToDisplay;
constexpr Way S = Way::kToStored;
constexpr Way I = Way::kToStoredItem;

INSTANTIATE_TEST_SUITE_P(
    Table, GofValueForms,
    testing::Values(
        // Booleans without value lists.
        FormCase{"flag", D, "1", "True", 1}, FormCase{"flag", D, " -3x", "True", 1},
        FormCase{"flag", D, "0", "False", 1}, FormCase{"flag", D, "abc", "False", 1},
        FormCase{"flag", D, "", "False", 1},
        FormCase{"flag", D, "99999999999999999999999", "True", 1},  // never wraps to 0
        FormCase{"flag", S, "TRUE", "1", 0}, FormCase{"flag", S, "true", "1", 0},
        FormCase{"flag", S, "ON", "1", 0}, FormCase{"flag", S, "on", "1", 0},
        FormCase{"flag", S, "yes", "0", 0}, FormCase{"flag", S, "True ", "0", 0},
        // A uint32 with three Values and no ValueMap.
        FormCase{"three", D, "2", "Two", 1}, FormCase{"three", D, "7", "7", 0},
        FormCase{"three", D, "-1", "-1", 0}, FormCase{"three", S, "One", "1", 1},
        FormCase{"three", S, "One ", "One ", 0},  // a trailing blank matches nothing
        FormCase{"three", S, "5", "5", 0},
        // Values and ValueMap of the same length.
        FormCase{"skill", D, "n", "Normal", 1}, FormCase{"skill", S, "Hard", "h", 1},
        FormCase{"skill", D, "x", "x", 0},  // no match: the string rule
        FormCase{"level", D, "20", "High", 1}, FormCase{"level", S, "Low", "10", 1},
        FormCase{"level", D, "1", "High", 1},  // no match: the uint32 rule
        FormCase{"level", D, "5", "5", 0},
        // Bit masks.
        FormCase{"flags", S, "A, C", "5", 1}, FormCase{"flags", D, "5", "A, C", 1},
        FormCase{"flags", D, "12", "C, 8", 1}, FormCase{"flags", S, "C, 8", "12", 1},
        FormCase{"flags", D, "0", "", 1}, FormCase{"flags", S, "", "0", 1},
        FormCase{"flags", S, "A, junk", "1", 1}, FormCase{"flags", S, "B,,C", "6", 1},
        FormCase{"flags", D, "-1",
                 "A, B, C, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, "
                 "32768, 65536, 131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, "
                 "16777216, 33554432, 67108864, 134217728, 268435456, 536870912, 1073741824",
                 1},
        FormCase{"flags", I, "C", "4", 1}, FormCase{"flags", I, "8", "8", 0},
        // Bit 31: stored (negative as an item, read back unsigned), never shown.
        FormCase{"wide", I, "b31", "-2147483648", 1},
        FormCase{"wide", S, "b0, b31", "2147483649", 1},
        FormCase{"wide", D, "2147483649", "b0", 1}, FormCase{"wide", D, "2147483648", "", 1},
        FormCase{"wide", I, "b32", "b32", 0},  // an index beyond 31 names no bit
        FormCase{"wide", S, "b32, b1", "2", 1},
        FormCase{"wide", S, "4294967297", "1", 1},  // taken modulo 2^32
        // Arrays.
        FormCase{"rotation", D, "z;t", "Zero, Two", 1},
        FormCase{"rotation", S, "Zero, Two", "z;t", 1},
        FormCase{"rotation", D, "z;;t", "Zero, Two", 1},  // no empty item
        FormCase{"rotation", D, "z; t", "Zero, Two", 1},  // leading blank skipped
        FormCase{"rotation", D, "z;q", "Zero, q", 1},
        FormCase{"rotation", D, "", "", 1}, FormCase{"rotation", S, "", "", 1},
        FormCase{"rotation3", D, "0;2", "Zero, Two", 1},
        FormCase{"rotation3", S, "Zero,Two", "0;2", 1},
        // A leading separator gives an empty first item, translated like any other.
        FormCase{"rotation3", D, ";2", "Zero, Two", 1},
        // UsesValues chains.
        FormCase{"skillAlias", D, "e", "Easy", 1}, FormCase{"skillAlias", S, "Normal", "n", 1},
        FormCase{"chainedFlags", D, "3", "A, B", 1},
        FormCase{"chainedFlags", S, "A, C", "5", 1},
        // Strings.
        FormCase{"text", D, "hello world", "hello world", 0},
        FormCase{"text", S, "  as typed ", "  as typed ", 0}),
    FormCaseName);

TEST(GofValueForms, ValueMapRoundTrip) {
  const CGofProperty skill = Property("skill");
  for (size_t i = 0; i < skill.values.size(); ++i) {
    std::string stored, shown;
    EXPECT_EQ(ToStoredValue(skill, skill.values[i], &stored), 1);
    EXPECT_EQ(stored, skill.valueMap[i]);
    EXPECT_EQ(ToDisplayValue(skill, stored, &shown), 1);
    EXPECT_EQ(shown, skill.values[i]);
  }
}

TEST(GofValueForms, BufferFormsStayInsideTheirBuffer) {
  const CGofProperty flags = Property("flags");
  char buffer[8 + 4];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(ToDisplayValue(flags, "7", buffer, 8), 1);  // "A, B, C" fits exactly
  EXPECT_STREQ(buffer, "A, B, C");
  EXPECT_EQ(ToDisplayValue(flags, "15", buffer, 8), 1);  // "A, B, C, 8" is cut
  EXPECT_STREQ(buffer, "A, B, C");
  EXPECT_EQ(std::string(buffer + 8, 4), "####");

  char item[kGofItemSize];
  EXPECT_EQ(ToStoredItem(flags, "B", item, sizeof item), 1);
  EXPECT_STREQ(item, "2");
  char value[kGofValueSize];
  EXPECT_EQ(ToStoredValue(flags, "A, B", value, sizeof value), 1);
  EXPECT_STREQ(value, "3");
}

// ----------------------------------------------------------------------------------------
// Commands

struct CallCase {
  const char* what;
  const char* method;
  std::vector<std::string> inserts;
  bool withArgs;  // FormatCallWithArgs, else FormatCall with up to three inserts
  std::string command;
};

std::string CallCaseName(const testing::TestParamInfo<CallCase>& param) {
  return TestName(param.param.what);
}

class GofCommands : public testing::TestWithParam<CallCase> {};

TEST_P(GofCommands, Format) {
  const CallCase& c = GetParam();
  CGofMethod method;
  ASSERT_EQ(Doc("commands.gof").FindMethod(c.method, &method), 1) << c.method;
  char command[kGofCommandSize];
  if (c.withArgs) {
    FormatCallWithArgs(method, command, sizeof command, c.inserts);
  } else {
    const std::vector<std::string>& in = c.inserts;
    switch (in.size()) {
      case 0: FormatCall(method, command, sizeof command, {}); break;
      case 1: FormatCall(method, command, sizeof command, {in[0]}); break;
      case 2: FormatCall(method, command, sizeof command, {in[0], in[1]}); break;
      default: FormatCall(method, command, sizeof command, {in[0], in[1], in[2]}); break;
    }
  }
  EXPECT_EQ(std::string(command), c.command);
  // Exactly one line feed, at the end: one command, executed.
  EXPECT_EQ(std::count(c.command.begin(), c.command.end(), '\n'), 1);
  EXPECT_EQ(c.command.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Table, GofCommands,
    testing::Values(
        CallCase{"kick by number", "KickPlayerByNumber", {"7"}, false, "kick #7\n"},
        CallCase{"line feed in an insert", "KickPlayerByName", {"Bad\nquit"}, false,
                 "kick \"Bad quit\"\n"},
        CallCase{"carriage return and line feed in an insert", "KickPlayerByName",
                 {"a\r\nrcon_password x"}, false, "kick \"a  rcon_password x\"\n"},
        CallCase{"interrupt key in an insert", "KickPlayerByName", {"a\x03" "b"}, false,
                 "kick \"a b\"\n"},
        CallCase{"template escapes", "Say", {"50"}, false, "say 50%\n"},
        CallCase{"fewer inserts than the template uses", "ChangeLevel", {"dm1"}, false,
                 "map dm1\n"},
        CallCase{"trimmed both ends", "SetProperty", {"a", "b", "c"}, false, "set a \"b\" c\n"},
        CallCase{"empty template", "Nothing", {}, false, "\n"},
        CallCase{"malformed template", "Broken", {"x"}, false, "\n"},
        CallCase{"long insert cut to 511", "Say", {std::string(600, 'w')}, false,
                 "say " + std::string(507, 'w') + "\n"},
        CallCase{"args: empty list sends the template as written", "ChangeLevel", {}, true,
                 "map %1 %2\n"},
        CallCase{"args: empty list, escapes untouched", "Say", {}, true, "say %1%%\n"},
        CallCase{"args: two texts", "ChangeLevel", {"dm2", "ctf"}, true, "map dm2 ctf\n"},
        CallCase{"args: an empty item", "ChangeLevel", {"", "ctf"}, true, "map  ctf\n"},
        CallCase{"args: line feed", "ChangeLevel", {"dm2\nexit", "ctf"}, true,
                 "map dm2 exit ctf\n"}),
    CallCaseName);

struct SetCase {
  const char* what;
  const char* file;
  const char* name;
  const char* stored;
  uint32_t browserFlag;
  const char* command;
};

std::string SetCaseName(const testing::TestParamInfo<SetCase>& param) {
  return TestName(param.param.what);
}

class GofSetPropertyCommands : public testing::TestWithParam<SetCase> {};

TEST_P(GofSetPropertyCommands, Format) {
  const SetCase& c = GetParam();
  char command[kGofCommandSize];
  FormatSetProperty(Doc(c.file), c.name, c.stored, c.browserFlag, command, sizeof command);
  EXPECT_STREQ(command, c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GofSetPropertyCommands,
    testing::Values(
        SetCase{"browser flag set", "commands.gof", "hostname", "My Server", 1,
                "set hostname \"My Server\" 1\n"},
        SetCase{"browser flag clear", "commands.gof", "hostname", "My Server", 0,
                "set hostname \"My Server\" 0\n"},
        SetCase{"value with a line feed", "commands.gof", "sv_hostname", "x\nquit", 1,
                "set sv_hostname \"x quit\" 1\n"},
        SetCase{"without varflag", "commands_no_varflag.gof", "hostname", "x", 1,
                "set hostname \"x\"\n"},
        // Without a SetProperty method: ended with a line feed like every command.
        SetCase{"fallback", "commands_fallback.gof", "hostname", "My Server", 1,
                "hostname \"My Server\"\n"},
        SetCase{"fallback value with a line feed", "commands_fallback.gof", "hostname",
                "x\nexit", 1, "hostname \"x exit\"\n"},
        // A name that would be two words, or end the command, is not typed at all.
        SetCase{"fallback name with a carriage return", "commands_fallback.gof", "host\rname",
                "x", 1, ""},
        SetCase{"name with a semicolon", "commands.gof", "x;quit", "1", 1, ""},
        SetCase{"name with a blank", "commands.gof", "host name", "1", 1, ""},
        SetCase{"name with a comment", "commands.gof", "x//", "1", 1, ""},
        SetCase{"empty name", "commands.gof", "", "1", 1, ""},
        // A value that would close its quotes is not typed; one that stays inside is.
        SetCase{"value with a quote", "commands.gof", "hostname", "a\"; quit; \"", 1, ""},
        SetCase{"value with a backslash", "commands.gof", "hostname", "a\\", 1, ""},
        SetCase{"fallback value with a quote", "commands_fallback.gof", "hostname", "a\"b", 1, ""},
        SetCase{"value with a semicolon in quotes", "commands.gof", "hostname", "a; quit", 1,
                "set hostname \"a; quit\" 1\n"}),
    SetCaseName);

TEST(GofCommands, WhereAnInsertLiesAndWhatItMayHold) {
  EXPECT_TRUE(InsertIsQuoted("set %1 \"%2\" %3", '2'));
  EXPECT_TRUE(InsertIsQuoted("%1 = \"%2\";", '2'));
  EXPECT_FALSE(InsertIsQuoted("set DeathMatchPlus %1 %2", '2'));
  EXPECT_FALSE(InsertIsQuoted("\"%2\" %2", '2'));       // every use counts
  EXPECT_TRUE(InsertIsQuoted("say %%2 %20", '2'));     // a percent sign, insert 20
  EXPECT_TRUE(InsertIsQuoted("map %1", '2'));          // not used
  EXPECT_FALSE(InsertIsQuoted("say \"%1\" %2!s!", '2'));

  EXPECT_TRUE(IsTypablePropertyName("sv_hostname"));
  EXPECT_TRUE(IsTypablePropertyName("$Host::Name"));
  EXPECT_FALSE(IsTypablePropertyName("a\\b"));
  EXPECT_FALSE(IsTypablePropertyName("a/*"));
  EXPECT_FALSE(IsTypablePropertyName("caf\xE9"));

  EXPECT_TRUE(IsTypablePropertyValue("a; b // c /* d", true));
  EXPECT_FALSE(IsTypablePropertyValue("a; b", false));
  EXPECT_FALSE(IsTypablePropertyValue("a // b", false));
  EXPECT_FALSE(IsTypablePropertyValue("a /* b", false));
  EXPECT_TRUE(IsTypablePropertyValue("Late Night", false));
  EXPECT_FALSE(IsTypablePropertyValue("a\"", true));
  EXPECT_FALSE(IsTypablePropertyValue("a\\", true));
}

// A property command that would be cut, and so lose its closing quote, is not made; one
// that just fits is made whole.
TEST(GofCommands, APropertyCommandThatWouldBeCutIsNotMade) {
  char command[kGofCommandSize];
  for (const char* file : {"commands_fallback.gof", "commands.gof"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(FormatSetProperty(Doc(file), "name", std::string(1000, 'v'), 1, command, sizeof command), 0);
    EXPECT_STREQ(command, "");
  }
  // The fallback form: the name, a blank, the value and its two quotes.
  const std::string fits(kGofCommandTextMax - 7, 'v');
  ASSERT_EQ(FormatSetProperty(Doc("commands_fallback.gof"), "name", fits, 1, command, sizeof command), 1);
  EXPECT_EQ(command, "name \"" + fits + "\"\n");
  EXPECT_EQ(FormatSetProperty(Doc("commands_fallback.gof"), "name", fits + "v", 1, command, sizeof command), 0);
}

TEST(GofCommands, SmallBufferCutsTheTextButKeepsTheLineFeed) {
  CGofMethod kick;
  ASSERT_EQ(Doc("commands.gof").FindMethod("KickPlayerByNumber", &kick), 1);
  char command[8 + 4];
  std::memset(command, '#', sizeof command);
  EXPECT_EQ(FormatCall(kick, command, 8, {"123456"}), 0);  // cut
  EXPECT_STREQ(command, "kick #\n");
  EXPECT_EQ(std::string(command + 8, 4), "####");
}

}  // namespace
