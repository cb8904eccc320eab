// FormatMessage with a template string (FORMAT_MESSAGE_FROM_STRING with an argument array,
// no line-width limit), for message texts and console-command templates.
//
// Template rules:
//   %1 ... %99      the insert with that number; default format !s!
//   %n!fmt!         the insert formatted by the printf specification fmt: flags "-+ #0",
//                   a width, a precision, a length modifier (h, l, ll, I32, I64) and one of
//                   d i o u x X c s e E f g G; "*" as width or precision takes the value
//                   from the next insert number (so %1!*.*s! uses inserts 1, 2 and 3)
//   %%  a percent sign      %n  a line break ("\n": the platform's line end)
//   %0  ends the output here, with no line break
//   %t  tab   %r  carriage return   %.  .   %!  !   %<space>  space
//   %   followed by any other character gives that character
// A missing insert, or one whose kind does not suit the conversion (a text for %d), gives
// empty text; nothing is ever read past the inserts given. A text insert formatted with an
// integer conversion, and an integer insert with "s", are treated as missing, except that
// an integer with the default !s! is written in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class FormatInsert {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kDouble };

  FormatInsert(const char* text) : kind_(Kind::kText), text_(text ? text : "") {}
  FormatInsert(std::string_view text) : kind_(Kind::kText), text_(text) {}
  FormatInsert(const std::string& text) : kind_(Kind::kText), text_(text) {}
  FormatInsert(int v) : kind_(Kind::kSigned), signed_(v) {}
  FormatInsert(long v) : kind_(Kind::kSigned), signed_(v) {}
  FormatInsert(long long v) : kind_(Kind::kSigned), signed_(v) {}
  FormatInsert(unsigned v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatInsert(unsigned long v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatInsert(unsigned long long v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatInsert(double v) : kind_(Kind::kDouble), double_(v) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }  // kText only; must outlive the call
  long long as_signed() const { return signed_; }
  unsigned long long as_unsigned() const { return unsigned_; }
  double as_double() const { return double_; }

 private:
  Kind kind_;
  std::string_view text_;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  double double_ = 0;
};

// The formatted text, or nullopt when the template is malformed (an insert number above
// 99, an unterminated or invalid !fmt!, a "%" at the very end).
std::optional<std::string> FormatMessageFromString(std::string_view tmpl,
                                                   std::span<const FormatInsert> inserts);
