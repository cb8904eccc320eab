// The ping string: the one answer format of a game server query. The query classes write
// it into the agent's buffer, the agent passes it on unchanged in its ping reply, and the
// console parses it into rules and a player table.
//
// Format: single-byte strings, each ended by a NUL, back to back, in this order:
//   variables   one "name=value" string per server variable (the value may be empty;
//               numbers in decimal)
//   "*PVARS*"   the marker; readers compare it without regard to letter case
//   header      one string: the column names joined by "," ("ID,Name,Score,Ping")
//   players     per player "*P*", then one string per column in header order; a row may
//               hold fewer strings than the header has columns
//   end         one more NUL (an empty string)
// The marker, the header and the rows may be missing; a header may come without rows.
// Readers take the variables up to "*PVARS*", an empty string or the end of the data,
// and a row ends at the next "*P*", the empty string or the end of the data. The size
// given to the caller counts every byte up to and including the final NUL.
//
// Text protocols count their player rows only after the variables are written: the count
// variable goes out first as the placeholder "name=0  " and is rewritten in place, padded
// with blanks to the same length, once the rows are known (AddCountPlaceholder,
// SetCount). Three digits suffice: one 2048-byte reply cannot hold 1000 rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/message_buffer.h"

inline constexpr char kPingVarsMarker[] = "*PVARS*";
inline constexpr char kPingPlayerMarker[] = "*P*";
// The count variable's value until SetCount rewrites it.
inline constexpr char kPingCountPlaceholder[] = "0  ";

// CKeyValueList: the ping string's writer, laid over the caller's buffer.
//
// It writes only into the caller's memory and never past the capacity: the message
// buffer's growing and raw puts are not available through it, and one byte is always
// kept for the final NUL, so Finish never fails while the capacity is at least 1.
// A full buffer drops whole strings, never cuts one. Once a string does not fit the list
// is full and takes no further string, even a shorter one: a row or marker written after
// a dropped one would change the meaning of what follows (a field read as a variable, a
// field shifted into another column).
//
// One thread at a time.
class CKeyValueList : public CMessageBuffer {
 public:
  // A list over buffer (capacity bytes; not owned; it must outlive the list), cursor at
  // the start. A null buffer gives a list without room.
  CKeyValueList(void* buffer, size_t capacity);
  ~CKeyValueList() override = default;

  // "name=value" (longer than 1023 characters: cut to 1023), appended with its NUL.
  // 1, or 0 when it does not fit or the list is full (nothing written; the list is full
  // from then on). A null name or value counts as "".
  int AddString(const char* name, const char* value);

  // "name=" and the number in decimal, appended as AddString does.
  int AddNumber(const char* name, int32_t value);

  // "*P*", appended as AddString does.
  int AddPlayerMarker();

  // The text and its NUL under the list's rules (1, or 0 as AddString); the marker, the
  // header and the player fields go through it.
  int PutString(const char* text);

  // Where a count placeholder stands. written is false when it was not written (the list
  // was full or the name too long), and such a placeholder is never rewritten.
  struct CountPlaceholder {
    size_t valueOffset = 0;  // the value's first byte, from the start of the block
    size_t valueLength = 0;  // the placeholder value's length in bytes
    bool written = false;
  };

  // Appends "name=0  " as AddString does and tells where its value stands.
  CountPlaceholder AddCountPlaceholder(const char* name);

  // Rewrites the placeholder's value in place as the decimal count padded with blanks to
  // its length; no other byte and not the cursor moves. 1, or 0 (nothing changed) when the
  // placeholder was not written, lies beyond what is written now (after Reset), or the
  // count does not fit in its length.
  int SetCount(const CountPlaceholder& placeholder, int32_t count);

  // Appends the final NUL (always fits when the capacity is at least 1) and returns the
  // size to report: every byte written, the final NUL included, never above the
  // capacity. The list takes no further string afterwards; a second call only returns
  // the size.
  size_t Finish();

  // Back to the start of the block: nothing written, not full.
  void Reset();

  // A string did not fit, or Finish has run.
  bool IsFull() const { return full_; }

  // Growing or raw writes could leave the caller's memory or the format behind; the
  // final NUL is written by Finish.
  int Attach(void* memory, size_t size) = delete;
  int Copy(const CMessageBuffer& other) = delete;
  int Reserve(size_t n) = delete;
  int PutU32(uint32_t value) = delete;
  int PutU16(uint16_t value) = delete;
  int PutU8(uint8_t value) = delete;
  int PutBytes(const void* data, size_t n) = delete;

 private:
  bool full_ = false;      // no further string is written (see the class comment)
  bool finished_ = false;  // Finish has written the final NUL
};
