#include "shared/credential_block.h"

#include <cstring>
#include <ctime>
#include <random>

#include "platform/tick_count.h"
#include "shared/message_buffer.h"

namespace {

// Bytes from each field's start to the next thing that must stay intact (the next field,
// the tick count, the end of the block).
constexpr size_t kPasswordFieldSize = kCredentialUserOffset - kCredentialPasswordOffset;
constexpr size_t kUserFieldSize = kCredentialTickOffset - kCredentialUserOffset;
constexpr size_t kExtraFieldSize = kCredentialBlockSize - kCredentialExtraOffset;
constexpr size_t kReadWords = kCredentialTextSize / 4;

static_assert(kCredentialTextSize % 4 == 0);
static_assert(((kMaxCredentialPassword + 1) / 4 + 1) * 4 <= kPasswordFieldSize);
static_assert(((kMaxCredentialText + 1) / 4 + 1) * 4 <= kUserFieldSize);
static_assert(kCredentialExtraOffset + kCredentialTextSize <= kCredentialBlockSize);

uint32_t LoadWord(const uint8_t* p) {
  CMessageBuffer in(const_cast<uint8_t*>(p), 4);  // only read
  return in.GetU32();
}

void StoreWord(uint8_t* p, uint32_t value) {
  CMessageBuffer out(p, 4);
  out.PutU32(value);
}

bool HasZeroByte(uint32_t word) {
  return (word & 0xFFu) == 0 || (word & 0xFF00u) == 0 || (word & 0xFF0000u) == 0 || (word & 0xFF000000u) == 0;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int ScrambleText(const char* text, uint8_t* field, size_t fieldSize, uint32_t key) {
  text = OrEmpty(text);
  const size_t length = std::strlen(text);
  const size_t words = (length + 1) / 4 + 1;
  if (words * 4 > fieldSize) return 0;
  std::memcpy(field, text, length + 1);
  for (size_t i = 0; i < words; ++i) StoreWord(field + 4 * i, LoadWord(field + 4 * i) ^ key);
  return 1;
}

void UnscrambleText(char* destination, const uint8_t* field, uint32_t key) {
  for (size_t i = 0; i < kReadWords; ++i) {
    const uint32_t word = LoadWord(field + 4 * i) ^ key;
    StoreWord(reinterpret_cast<uint8_t*>(destination) + 4 * i, word);
    if (HasZeroByte(word)) return;
  }
  destination[0] = '\0';  // no end within reach: too long to be one of ours
}

int BuildCredentialBlockWith(uint32_t tickCount, const uint16_t (&randomWords)[kCredentialRandomWords],
                             const char* userName, const char* password, const char* extra,
                             CredentialBlock* block) {
  userName = OrEmpty(userName);
  password = OrEmpty(password);
  extra = OrEmpty(extra);
  if (std::strlen(userName) > kMaxCredentialText || std::strlen(password) > kMaxCredentialPassword ||
      std::strlen(extra) > kMaxCredentialText) {
    return 0;
  }
  CMessageBuffer out(block->bytes, sizeof block->bytes);
  for (const uint16_t word : randomWords) out.PutU16(word);
  out.SetCursor(kCredentialTickOffset);
  out.PutU32(tickCount);

  const uint32_t key = CredentialKey(tickCount);
  // The lengths were checked against limits that fit each field, so these cannot fail.
  ScrambleText(userName, block->bytes + kCredentialUserOffset, kUserFieldSize, key);
  ScrambleText(password, block->bytes + kCredentialPasswordOffset, kPasswordFieldSize, key);
  ScrambleText(extra, block->bytes + kCredentialExtraOffset, kExtraFieldSize, key);
  return 1;
}

int BuildCredentialBlock(const char* userName, const char* password, const char* extra,
                         CredentialBlock* block) {
  const uint32_t tickCount = GetTickCount();
  std::mt19937 generator(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  uint16_t randomWords[kCredentialRandomWords];
  for (uint16_t& word : randomWords) word = static_cast<uint16_t>(generator() >> 16);
  return BuildCredentialBlockWith(tickCount, randomWords, userName, password, extra, block);
}

uint32_t GetCredentialTickCount(const CredentialBlock& block) {
  return LoadWord(block.bytes + kCredentialTickOffset);
}

void ReadCredentialBlock(const CredentialBlock& block, char* userName, char* password, char* extra) {
  const uint32_t key = CredentialKey(GetCredentialTickCount(block));
  UnscrambleText(userName, block.bytes + kCredentialUserOffset, key);
  UnscrambleText(password, block.bytes + kCredentialPasswordOffset, key);
  UnscrambleText(extra, block.bytes + kCredentialExtraOffset, key);
}
