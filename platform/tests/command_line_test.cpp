// Windows command lines cut into arguments.
#include "platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, SplitsByTheRulesOfWindowsRuntime) {
  const struct {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog   a  \t b  ", {"prog", "a", "b"}},
      // The program name: quotes group and vanish, backslashes are plain.
      {"\"C:\\Program Files\\Zentavel\\Zentavel.exe\" SVC",
       {"C:\\Program Files\\Zentavel\\Zentavel.exe", "SVC"}},
      {"\"/opt/my dir/\"zentavel SVC", {"/opt/my dir/zentavel", "SVC"}},
      {"\"C:\\dir\\\" next", {"C:\\dir\\", "next"}},
      // Further arguments.
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p a\\\\b", {"p", "a\\\\b"}},               // backslashes before a letter
      {"p a\\\"b", {"p", "a\"b"}},                 // 1 backslash + quote: a quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},         // 2 + quote: 1 backslash, quoting
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},           // 3 + quote: 1 backslash and a quote
      {"p \"c:\\dir\\\\\"", {"p", "c:\\dir\\"}},   // a trailing backslash inside quotes
      {"p \"x\"\"y\"", {"p", "x\"y"}},             // "" inside quotes: a quote
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p a\tb", {"p", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Args args{"left over"};
    ASSERT_EQ(CommandLineToArgv(c.line, &args), 1);
    EXPECT_EQ(args, c.args);
  }
}

TEST(CommandLineTest, RefusesNullAndOverlongLines) {
  Args args{"left over"};
  EXPECT_EQ(CommandLineToArgv(nullptr, &args), 0);
  EXPECT_TRUE(args.empty());
  const std::string longest(kMaxCommandLineLength, 'x');
  EXPECT_EQ(CommandLineToArgv(longest.c_str(), &args), 1);
  EXPECT_EQ(args, Args{longest});
  const std::string tooLong(kMaxCommandLineLength + 1, 'x');
  EXPECT_EQ(CommandLineToArgv(tooLong.c_str(), &args), 0);
  EXPECT_TRUE(args.empty());
}

}  // namespace
