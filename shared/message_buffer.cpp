#include "shared/message_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Smallest growth step, so that a run of small puts does not reallocate each time.
constexpr size_t kGrowthStep = 512;

}  // namespace

CMessageBuffer::CMessageBuffer(void* memory, size_t size) { Attach(memory, size); }

CMessageBuffer::CMessageBuffer(size_t size) { Attach(nullptr, size); }

CMessageBuffer::~CMessageBuffer() { Free(); }

int CMessageBuffer::Attach(void* memory, size_t size) {
  Free();
  error_ = false;
  if (memory == nullptr && size > 0) {
    memory = std::malloc(size);
    if (memory == nullptr) {
      error_ = true;
      return 0;
    }
    owns_ = true;
  }
  base_ = static_cast<uint8_t*>(memory);
  cursor_ = base_;
  capacity_ = base_ != nullptr ? size : 0;
  return 1;
}

void CMessageBuffer::Free() {
  if (owns_) std::free(base_);
  owns_ = false;
  base_ = nullptr;
  cursor_ = nullptr;
  capacity_ = 0;
}

int CMessageBuffer::Reserve(size_t n) {
  if (GetRoom() >= n) return 1;
  const size_t used = GetUsed();
  const size_t step = std::max(n, kGrowthStep);
  if (step > std::numeric_limits<size_t>::max() - used) return 0;
  const size_t newCapacity = used + step;
  uint8_t* const block = static_cast<uint8_t*>(std::malloc(newCapacity));
  if (block == nullptr) return 0;
  if (used > 0) std::memcpy(block, base_, used);
  if (owns_) std::free(base_);
  owns_ = true;
  base_ = block;
  cursor_ = base_ + used;
  capacity_ = newCapacity;
  return 1;
}

int CMessageBuffer::PutU32(uint32_t value) {
  if (!Reserve(4)) {
    error_ = true;
    return 0;
  }
  for (int i = 0; i < 4; ++i) *cursor_++ = static_cast<uint8_t>(value >> (8 * i));
  return 1;
}

int CMessageBuffer::PutU16(uint16_t value) {
  if (!Reserve(2)) {
    error_ = true;
    return 0;
  }
  *cursor_++ = static_cast<uint8_t>(value);
  *cursor_++ = static_cast<uint8_t>(value >> 8);
  return 1;
}

int CMessageBuffer::PutU8(uint8_t value) {
  if (!Reserve(1)) {
    error_ = true;
    return 0;
  }
  *cursor_++ = value;
  return 1;
}

int CMessageBuffer::PutBytes(const void* data, size_t n) {
  if (n > GetRoom() || (data == nullptr && n > 0)) {
    error_ = true;
    return 0;
  }
  if (n > 0) std::memcpy(cursor_, data, n);
  cursor_ += n;
  return 1;
}

int CMessageBuffer::PutString(const char* text) {
  if (text == nullptr) {
    error_ = true;
    return 0;
  }
  return PutBytes(text, std::strlen(text) + 1);
}

uint32_t CMessageBuffer::GetU32() {
  if (GetRoom() < 4) {
    error_ = true;
    return 0;
  }
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(*cursor_++) << (8 * i);
  return value;
}

uint16_t CMessageBuffer::GetU16() {
  if (GetRoom() < 2) {
    error_ = true;
    return 0;
  }
  const uint16_t value = static_cast<uint16_t>(cursor_[0] | (cursor_[1] << 8));
  cursor_ += 2;
  return value;
}

uint8_t CMessageBuffer::GetU8() {
  if (GetRoom() < 1) {
    error_ = true;
    return 0;
  }
  return *cursor_++;
}

int CMessageBuffer::GetBytes(void* destination, size_t n) {
  if (n > GetRoom() || (destination == nullptr && n > 0)) {
    error_ = true;
    return 0;
  }
  if (n > 0) std::memcpy(destination, cursor_, n);
  cursor_ += n;
  return 1;
}

char* CMessageBuffer::GetString(char* destination, size_t max) {
  const size_t room = GetRoom();
  const void* const nul = room > 0 ? std::memchr(cursor_, 0, room) : nullptr;
  if (nul == nullptr) {
    if (max > 0) destination[0] = '\0';
    cursor_ = base_ + capacity_;
    error_ = true;
    return destination;
  }
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - cursor_);
  if (max > 0) {
    std::memcpy(destination, cursor_, std::min(length + 1, max));
    destination[max - 1] = '\0';
  }
  cursor_ += length + 1;
  return destination;
}

int CMessageBuffer::GetPString(char* destination) {
  destination[0] = '\0';
  if (GetRoom() == 0) {
    error_ = true;
    return 0;
  }
  const uint8_t n = GetU8();
  if (!GetBytes(destination, n)) return 0;
  destination[n] = '\0';
  return 1;
}

int CMessageBuffer::Copy(const CMessageBuffer& other) {
  if (&other == this) return 1;
  if (!Attach(nullptr, other.capacity_)) return 0;
  if (capacity_ > 0) std::memcpy(base_, other.base_, capacity_);
  return 1;
}

bool CMessageBuffer::operator==(const CMessageBuffer& other) const {
  if (base_ == nullptr || other.base_ == nullptr) return base_ == nullptr && other.base_ == nullptr;
  if (capacity_ != other.capacity_) return false;
  return capacity_ == 0 || std::memcmp(base_, other.base_, capacity_) == 0;
}

int CMessageBuffer::SetCursor(size_t offset) {
  if (offset > capacity_) return 0;
  cursor_ = base_ + offset;
  return 1;
}
