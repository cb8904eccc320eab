#include "shared/key_value_list.h"

#include <cstdio>
#include <cstring>

namespace {

// Longest "name=value" text with its NUL; longer texts are cut.
constexpr size_t kVariableTextSize = 1024;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

CKeyValueList::CKeyValueList(void* buffer, size_t capacity)
    // Null memory would make the message buffer allocate a block of its own, which the
    // caller would never see.
    : CMessageBuffer(buffer, buffer != nullptr ? capacity : 0) {}

int CKeyValueList::PutString(const char* text) {
  if (full_) return 0;
  const size_t length = std::strlen(OrEmpty(text)) + 1;
  // The last byte of the block stays free for Finish's NUL.
  if (GetRoom() < 1 || length > GetRoom() - 1) {
    full_ = true;
    return 0;
  }
  return CMessageBuffer::PutBytes(OrEmpty(text), length);
}

int CKeyValueList::AddString(const char* name, const char* value) {
  char text[kVariableTextSize];
  std::snprintf(text, sizeof text, "%s=%s", OrEmpty(name), OrEmpty(value));
  return PutString(text);
}

int CKeyValueList::AddNumber(const char* name, int32_t value) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(value));
  return AddString(name, number);
}

int CKeyValueList::AddPlayerMarker() { return PutString(kPingPlayerMarker); }

CKeyValueList::CountPlaceholder CKeyValueList::AddCountPlaceholder(const char* name) {
  CountPlaceholder placeholder;
  char text[kVariableTextSize];
  const int length = std::snprintf(text, sizeof text, "%s=%s", OrEmpty(name), kPingCountPlaceholder);
  // A cut text has no whole placeholder value to rewrite later; it is not written at all.
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return placeholder;
  const size_t start = GetUsed();
  if (!PutString(text)) return placeholder;
  placeholder.valueLength = sizeof kPingCountPlaceholder - 1;
  placeholder.valueOffset = start + static_cast<size_t>(length) - placeholder.valueLength;
  placeholder.written = true;
  return placeholder;
}

int CKeyValueList::SetCount(const CountPlaceholder& placeholder, int32_t count) {
  if (!placeholder.written || placeholder.valueOffset > GetUsed() ||
      placeholder.valueLength > GetUsed() - placeholder.valueOffset) {
    return 0;
  }
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(count));
  if (length < 0 || static_cast<size_t>(length) > placeholder.valueLength) return 0;
  uint8_t* const value = GetBase() + placeholder.valueOffset;
  std::memset(value, ' ', placeholder.valueLength);
  std::memcpy(value, digits, static_cast<size_t>(length));
  return 1;
}

size_t CKeyValueList::Finish() {
  if (!finished_ && GetRoom() > 0) {
    const uint8_t end = 0;
    CMessageBuffer::PutBytes(&end, 1);
  }
  full_ = true;
  finished_ = true;
  return GetUsed();
}

void CKeyValueList::Reset() {
  Rewind();
  ClearError();
  full_ = false;
  finished_ = false;
}
