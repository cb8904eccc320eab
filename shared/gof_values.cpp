#include "shared/gof_values.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/format_message.h"
#include "shared/gof_lexer.h"
#include "shared/text_utils.h"

namespace {

// The array property of the chain, or null; then *target is the chain's last property.
const CGofProperty* WalkChain(const CGofProperty& property, const CGofProperty** target) {
  const CGofProperty* p = &property;
  for (;;) {
    if ((p->flags & GofArray) != 0) return p;
    if (p->usesValues == nullptr) {
      *target = p;
      return nullptr;
    }
    p = p->usesValues.get();
  }
}

const char* SkipWhiteSpace(const char* text) {
  while (IsGofWhiteSpace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The sign and the digits after leading white space; digits stop at the first other
// character.
struct DecimalText {
  bool negative = false;
  std::string_view digits;
};

DecimalText SplitDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsGofWhiteSpace(static_cast<unsigned char>(text[i]))) ++i;
  DecimalText d;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  const size_t start = i;
  while (i < text.size() && IsGofDigit(static_cast<unsigned char>(text[i]))) ++i;
  d.digits = text.substr(start, i - start);
  return d;
}

// Modulo 2^32, as the game's own unsigned fields take it.
uint32_t ReadUnsigned(std::string_view text) {
  const DecimalText d = SplitDecimal(text);
  uint32_t value = 0;
  for (char c : d.digits) value = value * 10u + static_cast<uint32_t>(c - '0');
  return d.negative ? 0u - value : value;
}

// Held at the bounds of int64_t, so a long run of digits is never mistaken for 0.
int64_t ReadSigned(std::string_view text) {
  const DecimalText d = SplitDecimal(text);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : d.digits) {
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return d.negative ? -value : value;
}

// Index of the first entry equal to text, or nullopt.
std::optional<size_t> IndexOf(const std::vector<std::string>& list, std::string_view text) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return i;
  }
  return std::nullopt;
}

void AppendItem(std::string* text, std::string_view item, std::string_view joiner) {
  if (item.empty()) return;
  if (!text->empty()) text->append(joiner);
  text->append(item);
}

// Calls translate(item) for every item of text cut at the separators, leading white space
// skipped.
template <typename Translate>
void ForEachItem(std::string_view text, const std::string& separators, Translate translate) {
  std::string copy(text.substr(0, text.find('\0')));
  CTokenizer tokenizer;
  for (char* item = tokenizer.Next(copy.data(), separators.c_str()); item != nullptr;
       item = tokenizer.Next(nullptr, separators.c_str())) {
    translate(std::string_view(SkipWhiteSpace(item)));
  }
}

// Bits 0 to 30 of value, each as its Values entry or its own value's decimal text.
std::string BitmaskDisplay(const std::vector<std::string>& values, uint32_t value) {
  std::string display;
  for (uint32_t bit = 0; bit < 31 && (value >> bit) != 0; ++bit) {
    if ((value & (1u << bit)) == 0) continue;
    AppendItem(&display, bit < values.size() ? values[bit] : std::to_string(1u << bit), ", ");
  }
  return display;
}

// Copies text into buffer, cut to size - 1 characters.
void CopyOut(std::string_view text, char* buffer, size_t size) {
  if (size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The buffer form of a translation: its text cut into the buffer, and its result.
template <typename Translate>
int IntoBuffer(char* buffer, size_t size, Translate translate) {
  std::string text;
  const int result = translate(&text);
  CopyOut(text, buffer, size);
  return result;
}

// A text that goes into a command: a control character would end the command early (a
// line feed, a carriage return) or reach the game's terminal as a control key, so each
// becomes a blank.
std::string CommandInsert(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return clean;
}

// Trims text when asked, cuts it to the command limit (fewer characters when commandSize
// is smaller) and ends it with its line feed. 1 when it fit whole; 0 when it was cut.
int FinishCommand(std::string_view text, bool trim, char* command, size_t commandSize) {
  if (commandSize == 0) return 0;
  if (commandSize < 2) {
    command[0] = '\0';
    return 0;
  }
  std::string line(text.substr(0, text.find('\0')));
  if (trim) line = std::string(TrimWhiteSpace(line.data()));
  const size_t room = std::min(kGofCommandTextMax, commandSize - 2);
  const size_t n = std::min(line.size(), room);
  std::memcpy(command, line.data(), n);
  command[n] = '\n';
  command[n + 1] = '\0';
  return line.size() <= room ? 1 : 0;
}

// The template with the inserts (each made safe for a command), or "" when malformed.
std::string FormatTemplate(const CGofMethod& method, const std::vector<std::string>& inserts) {
  std::vector<std::string> clean;
  clean.reserve(inserts.size());
  for (const std::string& insert : inserts) clean.push_back(CommandInsert(insert));
  std::vector<FormatInsert> args(clean.begin(), clean.end());
  std::optional<std::string> text = FormatMessageFromString(method.consoleCommand, args);
  if (!text) {
    TraceDebug("%s: malformed console command template", method.name.c_str());
    return std::string();
  }
  return std::move(*text);
}

}  // namespace

// Values ------------------------------------------------------------------------------------

int ToDisplayValue(const CGofProperty& property, std::string_view stored, std::string* display) {
  const CGofProperty* target = nullptr;
  if (const CGofProperty* array = WalkChain(property, &target)) {
    CGofProperty element = *array;  // each item through the array property's own chain
    element.SetFlag(GofArray, 0);
    std::string joined;
    ForEachItem(stored, array->arraySeparator, [&](std::string_view item) {
      std::string shown;
      ToDisplayValue(element, item, &shown);
      AppendItem(&joined, shown, ", ");
    });
    *display = std::move(joined);
    return 1;
  }

  const std::vector<std::string>& values = target->GetValues();
  if (std::optional<size_t> i = IndexOf(target->GetValueMap(), stored); i && *i < values.size()) {
    *display = values[*i];
    return 1;
  }
  switch (target->type) {
    case GofPropertyType::GofUint32:
      if ((target->flags & GofBitmask) != 0) {
        *display = BitmaskDisplay(values, ReadUnsigned(stored));
        return 1;
      } else {
        const int64_t n = ReadSigned(stored);
        if (n >= 0 && static_cast<uint64_t>(n) < values.size()) {
          *display = values[static_cast<size_t>(n)];
          return 1;
        }
      }
      break;
    case GofPropertyType::GofBoolean:
      *display = ReadSigned(stored) != 0 ? "True" : "False";
      return 1;
    case GofPropertyType::GofString:
    case GofPropertyType::GofMethodVar:
      break;
  }
  *display = std::string(stored);
  return 0;
}

int ToStoredValue(const CGofProperty& property, std::string_view display, std::string* stored) {
  static const std::string kDisplaySeparator = ",";
  const CGofProperty* target = nullptr;
  if (const CGofProperty* array = WalkChain(property, &target)) {
    std::string joined;
    ForEachItem(display, kDisplaySeparator, [&](std::string_view item) {
      std::string kept;
      ToStoredItem(*array, item, &kept);
      AppendItem(&joined, kept, array->arraySeparator);
    });
    *stored = std::move(joined);
    return 1;
  }
  if ((target->flags & GofBitmask) != 0) {
    uint32_t bits = 0;
    ForEachItem(display, kDisplaySeparator, [&](std::string_view item) {
      std::string kept;
      ToStoredItem(*target, item, &kept);
      bits |= ReadUnsigned(kept);
    });
    *stored = std::to_string(bits);
    return 1;
  }
  return ToStoredItem(*target, display, stored);
}

int ToStoredItem(const CGofProperty& property, std::string_view item, std::string* stored) {
  const std::vector<std::string>& map = property.GetValueMap();
  if (std::optional<size_t> i = IndexOf(property.GetValues(), item)) {
    if (*i < map.size()) {
      *stored = map[*i];
      return 1;
    }
    if ((property.flags & GofBitmask) != 0) {
      if (*i < 32) {
        // Bit 31 comes out negative; the unsigned reading of the OR takes it back.
        *stored = std::to_string(static_cast<int32_t>(1u << *i));
        return 1;
      }
    } else if (property.type == GofPropertyType::GofUint32) {
      *stored = std::to_string(*i);
      return 1;
    }
  }
  if (property.type == GofPropertyType::GofBoolean) {
    *stored = GofEqualsIgnoringCase(item, "TRUE") || GofEqualsIgnoringCase(item, "ON") ? "1" : "0";
    return 0;
  }
  *stored = std::string(item);
  return 0;
}

int ToDisplayValue(const CGofProperty& property, const char* stored, char* value,
                   size_t valueSize) {
  return IntoBuffer(value, valueSize, [&](std::string* text) {
    return ToDisplayValue(property, std::string_view(stored), text);
  });
}

int ToStoredValue(const CGofProperty& property, const char* display, char* value,
                  size_t valueSize) {
  return IntoBuffer(value, valueSize, [&](std::string* text) {
    return ToStoredValue(property, std::string_view(display), text);
  });
}

int ToStoredItem(const CGofProperty& property, const char* item, char* itemBuffer,
                 size_t itemSize) {
  return IntoBuffer(itemBuffer, itemSize, [&](std::string* text) {
    return ToStoredItem(property, std::string_view(item), text);
  });
}

// Commands ----------------------------------------------------------------------------------

int FormatCall(const CGofMethod& method, char* command, size_t commandSize,
               std::initializer_list<std::string_view> inserts) {
  const std::vector<std::string> texts(inserts.begin(), inserts.end());
  return FinishCommand(FormatTemplate(method, texts), true, command, commandSize);
}

int FormatCallWithArgs(const CGofMethod& method, char* command, size_t commandSize,
                       const std::vector<std::string>& args) {
  if (args.empty()) return FinishCommand(method.consoleCommand, true, command, commandSize);
  return FinishCommand(FormatTemplate(method, args), true, command, commandSize);
}

int FormatSetProperty(const CGofDocument& document, std::string_view name,
                      std::string_view stored, uint32_t browserFlag, char* command,
                      size_t commandSize) {
  if (commandSize > 0) command[0] = '\0';
  CGofMethod setProperty;
  const bool hasMethod = document.FindMethod("SetProperty", &setProperty) != 0;
  // The fallback form quotes the value itself.
  const bool quoted = !hasMethod || InsertIsQuoted(setProperty.consoleCommand, '2');
  if (!IsTypablePropertyName(name) || !IsTypablePropertyValue(stored, quoted)) return 0;
  int made = 0;
  if (hasMethod) {
    std::string varflag;
    CGofProperty varflagProperty;
    if (document.FindProperty("varflag", &varflagProperty) != 0) {
      ToStoredValue(varflagProperty, browserFlag != 0 ? "True" : "False", &varflag);
    }
    made = FormatCall(setProperty, command, commandSize, {name, stored, varflag});
  } else {
    std::string text = CommandInsert(name);
    text += " \"";
    text += CommandInsert(stored);
    text += '"';
    made = FinishCommand(text, false, command, commandSize);
  }
  // A cut command would lose its closing quote, and what follows would be read into it.
  if (!made && commandSize > 0) command[0] = '\0';
  return made;
}

bool InsertIsQuoted(std::string_view consoleCommand, char insert) {
  bool quoted = false;
  for (size_t i = 0; i < consoleCommand.size(); ++i) {
    const char c = consoleCommand[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '%' && i + 1 < consoleCommand.size()) {
      const char next = consoleCommand[++i];  // "%%" is a percent sign, no insert
      const bool longer = i + 1 < consoleCommand.size() &&
                          std::isdigit(static_cast<unsigned char>(consoleCommand[i + 1])) != 0;
      if (next == insert && !longer && !quoted) return false;
    }
  }
  return true;
}

bool IsTypablePropertyName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == '"' || c == ';' || c == '\\') return false;
  }
  return name.find("//") == std::string_view::npos && name.find("/*") == std::string_view::npos;
}

bool IsTypablePropertyValue(std::string_view value, bool quoted) {
  if (value.find_first_of("\"\\") != std::string_view::npos) return false;
  if (quoted) return true;
  return value.find(';') == std::string_view::npos && value.find("//") == std::string_view::npos &&
         value.find("/*") == std::string_view::npos;
}
