// CMessageBuffer: a byte block with a cursor, through which binary messages, records and
// files are built and read.
//
// Format rules every user shares: integers are little-endian whatever the host; strings
// are single-byte text ended by a NUL; raw bytes are copied as they are.
//
// The block is either caller memory (never freed by the buffer; it must outlive the
// buffer or the next Attach) or a heap block of the buffer's own. Only the integer puts
// grow the block, to used + max(n, 512) bytes: a buffer that started over caller memory
// then moves into a block of its own, and the caller's memory keeps only what was written
// before the growth. A caller that may grow therefore takes the result from GetBase() and
// GetUsed(), never from its own memory.
//
// Every get is bounded by the block: a get that does not fit fails, and every failed put
// or get leaves a sticky error (HasError) that only Attach, Copy and ClearError reset, so
// a reader may do a run of gets and test once at the end.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class CMessageBuffer {
 public:
  // Over caller memory (memory may be null: an owned block of size bytes is allocated).
  // When that allocation fails the buffer holds no block and HasError() is set.
  CMessageBuffer(void* memory, size_t size);
  // An owned block of size bytes.
  explicit CMessageBuffer(size_t size);
  // No block at all (base null, capacity 0).
  CMessageBuffer() = default;
  virtual ~CMessageBuffer();  // Free

  // A C++ copy would share or double-free the block; Copy is the explicit operation.
  CMessageBuffer(const CMessageBuffer&) = delete;
  CMessageBuffer& operator=(const CMessageBuffer&) = delete;

  // Frees the old block (when owned), then: with memory, base = memory (not owned); with
  // null, an owned block of size bytes (size 0: no block). Capacity = size, cursor = base,
  // error cleared. 1, or 0 when the allocation failed (the buffer then holds no block and
  // HasError() is set).
  int Attach(void* memory, size_t size);

  // Frees the block when owned; afterwards the buffer holds no block (base and cursor
  // null, capacity 0).
  void Free();

  // 1 when n bytes of room exist afterwards; 0 when growing failed (buffer unchanged).
  // Growth: an owned block of used + max(n, 512) bytes holding the used bytes.
  int Reserve(size_t n);

  // Integer puts: Reserve, then the value little-endian; 1, or 0 when growing failed
  // (nothing written, error set).
  int PutU32(uint32_t value);
  int PutU16(uint16_t value);
  int PutU8(uint8_t value);

  // Copies n bytes at the cursor; never grows. 1, or 0 when n exceeds the room (nothing
  // written, error set). data may be null only when n is 0.
  int PutBytes(const void* data, size_t n);

  // The text and its NUL, as PutBytes (so it needs length + 1 bytes of room).
  int PutString(const char* text);

  // Integer gets, little-endian. When fewer bytes remain than the value needs: 0, nothing
  // consumed, error set.
  uint32_t GetU32();
  uint16_t GetU16();
  uint8_t GetU8();

  // Copies n bytes and advances. 1, or 0 when fewer than n bytes remain (nothing copied or
  // consumed, error set).
  int GetBytes(void* destination, size_t n);

  // Reads the NUL-terminated string at the cursor into destination (max bytes, the NUL
  // included): a longer string is cut to max - 1 characters, but the cursor always moves
  // past the whole string and its NUL. When no NUL lies before the end of the block, the
  // destination becomes "" and the cursor moves to the end of the block (error set).
  // max 0 writes nothing. Returns destination.
  char* GetString(char* destination, size_t max);

  // A string prefixed by a one-byte length n. REQUIRES: destination holds 256 bytes.
  // 1 with the n bytes and a NUL in destination; 0 when no room is left (nothing
  // consumed) or fewer than n bytes follow the length byte (the length byte stays
  // consumed). On failure destination is "" and the error is set.
  int GetPString(char* destination);

  // Becomes an owned copy of other's whole block, cursor at the start, error cleared.
  // Copying a buffer without a block gives a buffer without a block. 1, or 0 when the
  // allocation failed (this buffer then holds no block and HasError() is set).
  int Copy(const CMessageBuffer& other);

  // Equal when neither has a block, or both have blocks of the same capacity holding the
  // same bytes over the whole capacity (cursors do not matter).
  bool operator==(const CMessageBuffer& other) const;

  // Cursor moves. Rewind puts it at the start of the block; SetCursor at offset bytes
  // from the start: 1, or 0 when offset exceeds the capacity (cursor unchanged). Neither
  // touches the error.
  void Rewind() { cursor_ = base_; }
  int SetCursor(size_t offset);

  uint8_t* GetBase() { return base_; }
  const uint8_t* GetBase() const { return base_; }
  uint8_t* GetCursor() { return cursor_; }
  const uint8_t* GetCursor() const { return cursor_; }
  size_t GetUsed() const { return static_cast<size_t>(cursor_ - base_); }
  size_t GetRoom() const { return capacity_ - GetUsed(); }
  size_t GetCapacity() const { return capacity_; }
  bool OwnsBlock() const { return owns_; }

  bool HasError() const { return error_; }
  void ClearError() { error_ = false; }

 private:
  bool owns_ = false;           // true when base_ is a block this buffer allocated
  uint8_t* base_ = nullptr;     // first byte of the block, null when there is none
  uint8_t* cursor_ = nullptr;   // base_ <= cursor_ <= base_ + capacity_
  size_t capacity_ = 0;         // size of the block in bytes
  bool error_ = false;          // a put or get failed since the last Attach/ClearError
};
