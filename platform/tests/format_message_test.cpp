#include "platform/format_message.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::optional<std::string> Format(std::string_view tmpl, std::vector<FormatInsert> inserts) {
  return FormatMessageFromString(tmpl, inserts);
}

struct Case {
  const char* tmpl;
  std::vector<FormatInsert> inserts;
  const char* expected;
};

TEST(FormatMessageTest, InsertsAndEscapes) {
  const std::string longText(300, 'x');
  const std::string owned = "from std::string";
  const Case cases[] = {
      {"plain text", {}, "plain text"},
      {"", {}, ""},
      {"%1", {"Bill"}, "Bill"},
      {"%2 before %1", {"a", "b"}, "b before a"},
      {"%1%1", {"ab"}, "abab"},
      {"[%10]", {1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"}, "[ten]"},
      {"%1 %2 %3", {-42, 42u, 1234567890123LL}, "-42 42 1234567890123"},
      {"%1", {ULLONG_MAX}, "18446744073709551615"},
      {"%1!s!", {owned}, "from std::string"},
      {"%1!*.*s! %4 %5!*s!", {4, 2, "Bill", "Bob", 6, "Bill"}, "  Bi Bob   Bill"},
      {"%1!-6s!|", {"ab"}, "ab    |"},
      {"%1!*s!|", {-5, "ab"}, "ab   |"},
      {"%1!.*s!|", {-1, "abc"}, "abc|"},
      {"%1!.0s!|", {"abc"}, "|"},
      {"%1!.s!|", {"abc"}, "|"},
      {"%1!d! %2!i!", {-7, 8u}, "-7 8"},
      {"%1!05d!", {-42}, "-0042"},
      {"%1!+d! % d", {5}, "+5  d"},
      {"%1!x! %1!X! %1!#x! %1!o!", {255}, "ff FF 0xff 377"},
      {"%1!u!", {-1}, "18446744073709551615"},
      {"%1!hu! %1!I32u! %1!I64u!", {-1}, "65535 4294967295 18446744073709551615"},
      {"%1!hd!", {70000}, "4464"},
      {"%1!ld! %1!lld! %1!I64d!", {5000000000LL}, "5000000000 5000000000 5000000000"},
      {"%1!.3d!", {7}, "007"},
      {"%1!c!%2!3c!", {'A', 'b'}, "A  b"},
      {"%1!.2f! %1!e! %1!g! %1!E! %1!G!", {1.5}, "1.50 1.500000e+00 1.5 1.500000E+00 1.5"},
      {"%1!08.3f!", {-3.14159}, "-003.142"},
      {"%1!*.*f!", {10, 1, 2.25}, "       2.2"},
      // Escapes.
      {"100%% sure", {}, "100% sure"},
      {"a%nb", {}, "a\nb"},
      {"a%tb%rc", {}, "a\tb\rc"},
      {"a%.b%!c% d", {}, "a.b!c d"},
      {"%q%Z", {}, "qZ"},
      {"stop%0 never", {"x"}, "stop"},
      {"%1%0%1", {"x"}, "x"},
      {"literal\r\nbreak", {}, "literal\r\nbreak"},
      {"%1!ls!x!", {"a"}, "ax!"},  // a closed specification, then text
  };
  for (const Case& c : cases) {
    const std::optional<std::string> result = Format(c.tmpl, c.inserts);
    ASSERT_TRUE(result.has_value()) << c.tmpl;
    EXPECT_EQ(*result, c.expected) << c.tmpl;
  }
  EXPECT_EQ(Format("%1", {longText.c_str()}).value(), longText);
}

TEST(FormatMessageTest, MissingOrUnsuitableInsertsGiveEmptyText) {
  const Case cases[] = {
      {"[%1]", {}, "[]"},
      {"[%2]", {"only one"}, "[]"},
      {"[%99]", {"a"}, "[]"},
      {"[%1!d!]", {"text"}, "[]"},
      {"[%1!x!]", {1.5}, "[]"},
      {"[%1!c!]", {"text"}, "[]"},
      {"[%1!f!]", {3}, "[]"},        // an integer is not a double
      {"[%1!s!]", {3}, "[]"},        // only the default !s! writes an integer
      {"[%1!s!]", {1.5}, "[]"},
      {"[%1]", {1.5}, "[]"},
      {"[%1!*s!]", {"wide", "x"}, "[]"},  // width from a text
      {"[%1!*s!]", {5}, "[]"},            // width given, value missing
      {"[%1!*.*s!]", {5, 2}, "[]"},
      {"[%1!.*s!]", {}, "[]"},
      {"[%1!*s!]", {100000, "x"}, "[]"},  // a width beyond reason
      {"[%1!.*f!]", {-100000, 1.0}, "[]"},
      {"[%2!*s!] [%1]", {"a", 3}, "[] [a]"},  // the value would lie past the inserts
  };
  for (const Case& c : cases) {
    const std::optional<std::string> result = Format(c.tmpl, c.inserts);
    ASSERT_TRUE(result.has_value()) << c.tmpl;
    EXPECT_EQ(*result, c.expected) << c.tmpl;
  }
}

TEST(FormatMessageTest, MalformedTemplatesAreRefused) {
  const char* const malformed[] = {
      "ends with %",
      "%",
      "%100",
      "%123 too large",
      "%1!s",              // unterminated
      "%1!",
      "%1!!",              // empty specification
      "%1!n!",             // never %n
      "%1!p!",
      "%1!S!",
      "!%1!",              // a "!" right after an insert opens a specification
      "%1!%s!",
      "%1!s%n!",
      "%1!hhd!",
      "%1!Ld!",
      "%1!qd!",
      "%1!ds!",
      "%1!5!",
      "%1!5.d5!",
      "%1!**s!",
      "%1!.**s!",
      "%1!99999s!",        // a width beyond reason
      "%1!.99999f!",
      "%1!-*-s!",
  };
  for (const char* tmpl : malformed) {
    const std::optional<std::string> result =
        FormatMessageFromString(tmpl, std::vector<FormatInsert>{"a", 1, 2, 3});
    EXPECT_FALSE(result.has_value()) << tmpl << " gave " << result.value_or("");
  }
}

TEST(FormatMessageTest, NeverReadsPastTheInserts) {
  // Every insert number with every kind of specification over a short array: the
  // sanitizer build reports any read past its end.
  const std::vector<FormatInsert> inserts = {3, "ab", 2.5};
  const char* const specs[] = {"", "!s!", "!*s!", "!*.*s!", "!d!", "!*d!", "!.*f!", "!c!"};
  for (int n = 1; n <= 99; ++n) {
    for (const char* spec : specs) {
      const std::string tmpl = "%" + std::to_string(n) + spec;
      const std::optional<std::string> result =
          FormatMessageFromString(tmpl, std::span<const FormatInsert>(inserts.data(), 3));
      ASSERT_TRUE(result.has_value()) << tmpl;
      if (n > 3) {
        EXPECT_EQ(*result, "") << tmpl;
      }
    }
  }
}

TEST(FormatMessageTest, TextInsertsNeedNoTerminatingNul) {
  const std::string backing = "abcdef";
  const std::vector<FormatInsert> inserts = {std::string_view(backing).substr(1, 3)};
  EXPECT_EQ(FormatMessageFromString("<%1>", inserts).value(), "<bcd>");
  EXPECT_EQ(FormatMessageFromString("<%1!5s!>", inserts).value(), "<  bcd>");
}

}  // namespace
