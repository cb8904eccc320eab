#include "platform/utf8.h"

int Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsValidUtf8Character(char32_t character, int length) {
  static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  return length >= 1 && length <= 4 && character >= kLeast[length] && character <= 0x10FFFF &&
         !(character >= 0xD800 && character <= 0xDFFF);
}

bool DecodeUtf8(std::string_view text, size_t* position, char32_t* character) {
  const auto lead = static_cast<unsigned char>(text[*position]);
  const int length = Utf8SequenceLength(lead);
  if (length <= 1) {
    ++*position;
    *character = lead;
    return length == 1;
  }
  char32_t c = lead & (0x7F >> length);
  int taken = 1;
  while (taken < length && *position + static_cast<size_t>(taken) < text.size()) {
    const auto next = static_cast<unsigned char>(text[*position + static_cast<size_t>(taken)]);
    if ((next & 0xC0) != 0x80) break;
    c = (c << 6) | (next & 0x3F);
    ++taken;
  }
  *position += static_cast<size_t>(taken);
  *character = c;
  return taken == length && IsValidUtf8Character(c, length);
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}
