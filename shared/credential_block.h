// CredentialBlock: a user name and a password on their way from the console to the agent
// (inside ReqLogon at offset 18 and ReqSetUser at offset 26).
//
// Layout, 400 bytes:
//   the whole block is first filled with pseudo-random 16-bit words (little-endian);
//   offset  88  password field: the password and its NUL, scrambled (at most 14 characters)
//   offset 105  user-name field: the user name and its NUL, scrambled (at most 27)
//   offset 140  u32 tick count at the time of building, in the clear
//   offset 170  extra field: a third text and its NUL, scrambled (at most 27; the console
//               sends it empty and the agent ignores it)
// Bytes that no field writes keep their random fill.
//
// Scrambling XORs the field's 32-bit little-endian words, from its first byte up to and
// including the word holding the byte after the text's NUL, with a key derived from the
// tick count: (tick x kCredentialKeyMultiplier) XOR kCredentialKeyMask, in wrapping 32-bit
// arithmetic. A text of n characters thus takes (n + 1) / 4 + 1 words. The reader decodes
// at most 7 words per field (27 characters). No check value travels: a block built with
// another key reads back as arbitrary bytes, which then fail the logon.
//
// The limits keep every field clear of the next: a longer password would run into the
// user name, a longer name could not be read back. Such texts are refused when building.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCredentialBlockSize = 400;
inline constexpr size_t kCredentialPasswordOffset = 88;
inline constexpr size_t kCredentialUserOffset = 105;
inline constexpr size_t kCredentialTickOffset = 140;
inline constexpr size_t kCredentialExtraOffset = 170;
inline constexpr size_t kCredentialRandomWords = kCredentialBlockSize / 2;

inline constexpr size_t kMaxCredentialPassword = 14;  // characters
inline constexpr size_t kMaxCredentialText = 27;      // user name and extra text
// Readers' destinations: the longest text and its NUL.
inline constexpr size_t kCredentialTextSize = kMaxCredentialText + 1;

// The pair that console and agent share; changing either breaks every logon between
// programs built with different values.
inline constexpr uint32_t kCredentialKeyMultiplier = 0x2F6B4C1Du;
inline constexpr uint32_t kCredentialKeyMask = 0xA5C3E917u;

struct CredentialBlock {
  uint8_t bytes[kCredentialBlockSize];
};
static_assert(sizeof(CredentialBlock) == kCredentialBlockSize);

constexpr uint32_t CredentialKey(uint32_t tickCount) {
  return (tickCount * kCredentialKeyMultiplier) ^ kCredentialKeyMask;
}

// Copies text (null: "") and its NUL into field and scrambles the words that hold them with key.
// 1, or 0 when those words would not fit in fieldSize bytes (field untouched).
int ScrambleText(const char* text, uint8_t* field, size_t fieldSize, uint32_t key);

// Decodes up to 7 words of field (it must hold 28 bytes) into destination (it must hold
// kCredentialTextSize bytes), stopping after the word that holds a zero byte; without one
// destination becomes "".
void UnscrambleText(char* destination, const uint8_t* field, uint32_t key);

// The builder with its inputs given: fills block with the random words, writes the tick
// count, then scrambles the user name, the password and the extra text, in this order.
// Null texts count as empty. 1, or 0 when a text is too long (block untouched).
int BuildCredentialBlockWith(uint32_t tickCount, const uint16_t (&randomWords)[kCredentialRandomWords],
                             const char* userName, const char* password, const char* extra,
                             CredentialBlock* block);

// The builder as the console uses it: the tick count now, and random words from a
// generator seeded with the current time in seconds. 1, or 0 as above.
int BuildCredentialBlock(const char* userName, const char* password, const char* extra,
                         CredentialBlock* block);

// The tick count that block carries.
uint32_t GetCredentialTickCount(const CredentialBlock& block);

// Reads the three texts back with the key of the block's tick count. Each destination
// must hold kCredentialTextSize bytes.
void ReadCredentialBlock(const CredentialBlock& block, char* userName, char* password, char* extra);
