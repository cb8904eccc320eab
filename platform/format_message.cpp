#include "platform/format_message.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The widest width or precision honoured, from the template or from an insert: templates
// come from game description files, and a width of a billion would fill the memory.
constexpr long long kMaxField = 4096;

enum Flag : unsigned {
  kFlagLeft = 1,    // -
  kFlagPlus = 2,    // +
  kFlagSpace = 4,   // blank
  kFlagAlt = 8,     // #
  kFlagZero = 16,   // 0
};

enum class Length { kNone, kShort, k32, kWide };  // none; h; I32; l, ll, I64

// One insert's printf specification, as read from "!fmt!" (or the default "!s!").
struct InsertSpec {
  unsigned flags = 0;
  bool widthFromInsert = false;      // "*"
  long long width = 0;
  bool hasPrecision = false;
  bool precisionFromInsert = false;  // ".*"
  long long precision = 0;
  Length length = Length::kNone;
  char conversion = 's';
  bool isDefault = true;  // no "!fmt!" was given
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal field of at most kMaxField. false when it is larger.
bool ReadField(std::string_view fmt, size_t* pos, long long* value) {
  long long v = 0;
  while (*pos < fmt.size() && IsDigit(fmt[*pos])) {
    v = v * 10 + (fmt[*pos] - '0');
    if (v > kMaxField) return false;
    ++*pos;
  }
  *value = v;
  return true;
}

// Parses the text between the two '!'. Only what the grammar allows passes, so the
// printf format built from it later is always one we vetted.
bool ParseSpec(std::string_view fmt, InsertSpec* spec) {
  spec->isDefault = false;
  size_t pos = 0;
  for (; pos < fmt.size(); ++pos) {
    const char c = fmt[pos];
    if (c == '-') spec->flags |= kFlagLeft;
    else if (c == '+') spec->flags |= kFlagPlus;
    else if (c == ' ') spec->flags |= kFlagSpace;
    else if (c == '#') spec->flags |= kFlagAlt;
    else if (c == '0') spec->flags |= kFlagZero;
    else break;
  }
  if (pos < fmt.size() && fmt[pos] == '*') {
    spec->widthFromInsert = true;
    ++pos;
  } else if (!ReadField(fmt, &pos, &spec->width)) {
    return false;
  }
  if (pos < fmt.size() && fmt[pos] == '.') {
    spec->hasPrecision = true;
    ++pos;
    if (pos < fmt.size() && fmt[pos] == '*') {
      spec->precisionFromInsert = true;
      ++pos;
    } else if (!ReadField(fmt, &pos, &spec->precision)) {
      return false;
    }
  }
  const std::string_view rest = fmt.substr(pos);
  static constexpr struct {
    std::string_view text;
    Length length;
  } kLengths[] = {{"ll", Length::kWide}, {"l", Length::kWide}, {"h", Length::kShort},
                  {"I32", Length::k32},  {"I64", Length::kWide}};
  for (const auto& entry : kLengths) {
    if (rest.starts_with(entry.text)) {
      spec->length = entry.length;
      pos += entry.text.size();
      break;
    }
  }
  if (fmt.size() - pos != 1) return false;
  const char conversion = fmt[pos];
  if (std::string_view("diouxXcseEfgG").find(conversion) == std::string_view::npos) {
    return false;
  }
  spec->conversion = conversion;
  return true;
}

bool IsInteger(const FormatInsert& insert) {
  return insert.kind() == FormatInsert::Kind::kSigned ||
         insert.kind() == FormatInsert::Kind::kUnsigned;
}

long long AsSigned(const FormatInsert& insert) {
  return insert.kind() == FormatInsert::Kind::kSigned
             ? insert.as_signed()
             : static_cast<long long>(insert.as_unsigned());
}

unsigned long long AsUnsigned(const FormatInsert& insert) {
  return insert.kind() == FormatInsert::Kind::kUnsigned
             ? insert.as_unsigned()
             : static_cast<unsigned long long>(insert.as_signed());
}

// Pads text to width with blanks, on the right when left-justified.
std::string Pad(std::string_view text, long long width, bool left) {
  std::string result;
  const auto padding =
      width > static_cast<long long>(text.size()) ? static_cast<size_t>(width) - text.size() : 0;
  if (!left) result.append(padding, ' ');
  result.append(text);
  if (left) result.append(padding, ' ');
  return result;
}

// printf of one number with a format made only of vetted parts: the flags that C defines
// for the conversion, "*.*", the length that suits the argument, the conversion.
template <typename T>
std::string PrintNumber(unsigned flags, char conversion, const char* length, int width,
                        int precision, T value) {
  std::string format = "%";
  if (flags & kFlagLeft) format += '-';
  if (flags & kFlagPlus) format += '+';
  if (flags & kFlagSpace) format += ' ';
  if (flags & kFlagAlt) format += '#';
  if (flags & kFlagZero) format += '0';
  format += "*.*";
  format += length;
  format += conversion;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int needed = std::snprintf(nullptr, 0, format.c_str(), width, precision, value);
  if (needed <= 0) return std::string();
  std::string result(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(result.data(), result.size(), format.c_str(), width, precision, value);
#pragma GCC diagnostic pop
  result.resize(static_cast<size_t>(needed));
  return result;
}

// The text of the insert numbered `number` (1-based) with its specification; "" when an
// insert it needs is missing or of a kind that does not suit.
std::string FormatOneInsert(std::span<const FormatInsert> inserts, size_t number,
                            const InsertSpec& spec) {
  size_t index = number - 1;
  // Width and precision taken from inserts come first, then the value.
  auto takeField = [&](long long* field) {
    if (index >= inserts.size() || !IsInteger(inserts[index])) return false;
    const FormatInsert& insert = inserts[index++];
    if (insert.kind() == FormatInsert::Kind::kUnsigned) {
      if (insert.as_unsigned() > static_cast<unsigned long long>(kMaxField)) return false;
      *field = static_cast<long long>(insert.as_unsigned());
      return true;
    }
    if (insert.as_signed() > kMaxField || insert.as_signed() < -kMaxField) return false;
    *field = insert.as_signed();
    return true;
  };
  long long width = spec.width;
  long long precision = spec.hasPrecision ? spec.precision : -1;
  unsigned flags = spec.flags;
  if (spec.widthFromInsert && !takeField(&width)) return std::string();
  if (spec.precisionFromInsert && !takeField(&precision)) return std::string();
  if (index >= inserts.size()) return std::string();
  const FormatInsert& value = inserts[index];
  if (width < 0) {  // as in printf, a negative width from an insert left-justifies
    flags |= kFlagLeft;
    width = -width;
  }
  const bool left = (flags & kFlagLeft) != 0;
  const int w = static_cast<int>(width);
  const int p = precision < 0 ? -1 : static_cast<int>(precision);

  switch (spec.conversion) {
    case 's':
      if (value.kind() == FormatInsert::Kind::kText) {
        std::string_view text = value.text();
        if (p >= 0 && text.size() > static_cast<size_t>(p)) text = text.substr(0, p);
        return Pad(text, width, left);
      }
      if (spec.isDefault && value.kind() == FormatInsert::Kind::kSigned) {
        return std::to_string(value.as_signed());
      }
      if (spec.isDefault && value.kind() == FormatInsert::Kind::kUnsigned) {
        return std::to_string(value.as_unsigned());
      }
      return std::string();
    case 'c': {
      if (!IsInteger(value)) return std::string();
      const char c = static_cast<char>(static_cast<unsigned char>(AsUnsigned(value)));
      return Pad(std::string_view(&c, 1), width, left);
    }
    case 'd':
    case 'i': {
      if (!IsInteger(value)) return std::string();
      long long v = AsSigned(value);
      if (spec.length == Length::kShort) v = static_cast<short>(v);
      if (spec.length == Length::k32) v = static_cast<int32_t>(v);
      return PrintNumber(flags & ~kFlagAlt, spec.conversion, "ll", w, p, v);
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      if (!IsInteger(value)) return std::string();
      unsigned long long v = AsUnsigned(value);
      if (spec.length == Length::kShort) v = static_cast<unsigned short>(v);
      if (spec.length == Length::k32) v = static_cast<uint32_t>(v);
      const unsigned allowed = spec.conversion == 'u' ? ~kFlagAlt : ~0u;
      return PrintNumber(flags & allowed, spec.conversion, "ll", w, p, v);
    }
    default:  // e E f g G
      if (value.kind() != FormatInsert::Kind::kDouble) return std::string();
      return PrintNumber(flags, spec.conversion, "", w, p, value.as_double());
  }
}

}  // namespace

std::optional<std::string> FormatMessageFromString(std::string_view tmpl,
                                                   std::span<const FormatInsert> inserts) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    const char c = tmpl[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= tmpl.size()) return std::nullopt;  // "%" at the very end
    const char next = tmpl[i + 1];
    if (next >= '1' && next <= '9') {
      size_t pos = i + 1;
      size_t number = 0;
      while (pos < tmpl.size() && IsDigit(tmpl[pos])) {
        number = number * 10 + static_cast<size_t>(tmpl[pos] - '0');
        if (number > 99) return std::nullopt;
        ++pos;
      }
      InsertSpec spec;
      if (pos < tmpl.size() && tmpl[pos] == '!') {
        const size_t close = tmpl.find('!', pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (!ParseSpec(tmpl.substr(pos + 1, close - pos - 1), &spec)) return std::nullopt;
        pos = close + 1;
      }
      out += FormatOneInsert(inserts, number, spec);
      i = pos;
      continue;
    }
    switch (next) {
      case '0':
        return out;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:  // "%%", "%.", "%!", "% " and any other character: the character itself
        out += next;
        break;
    }
    i += 2;
  }
  return out;
}
