#include "shared/message_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// A failing allocation must come back as null here, not end the program, so that the
// buffer's own failure paths can be reached.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

static_assert(!std::is_copy_constructible_v<CMessageBuffer>);
static_assert(!std::is_copy_assignable_v<CMessageBuffer>);
static_assert(std::has_virtual_destructor_v<CMessageBuffer>);

// A size that no allocator can satisfy.
constexpr size_t kImpossibleSize = std::numeric_limits<size_t>::max() / 2;

std::vector<uint8_t> Bytes(const CMessageBuffer& buffer) {
  return std::vector<uint8_t>(buffer.GetBase(), buffer.GetBase() + buffer.GetUsed());
}

TEST(MessageBuffer, IntegersAreLittleEndian) {
  CMessageBuffer buffer(16);
  ASSERT_TRUE(buffer.PutU32(0x11223344));
  ASSERT_TRUE(buffer.PutU16(0xAABB));
  ASSERT_TRUE(buffer.PutU8(0xCC));
  EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA, 0xCC}));

  buffer.Rewind();
  EXPECT_EQ(buffer.GetU32(), 0x11223344u);
  EXPECT_EQ(buffer.GetU16(), 0xAABBu);
  EXPECT_EQ(buffer.GetU8(), 0xCCu);
  EXPECT_FALSE(buffer.HasError());
}

TEST(MessageBuffer, IntegerPutGrowsOutOfCallerMemory) {
  uint8_t memory[10];
  std::memset(memory, 0xEE, sizeof memory);
  CMessageBuffer buffer(memory, sizeof memory);
  for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(buffer.PutU8(i));
  EXPECT_EQ(buffer.GetBase(), memory);
  EXPECT_FALSE(buffer.OwnsBlock());

  ASSERT_TRUE(buffer.PutU8(10));  // full: moves into a block of its own
  EXPECT_NE(buffer.GetBase(), memory);
  EXPECT_TRUE(buffer.OwnsBlock());
  EXPECT_EQ(buffer.GetCapacity(), 10u + 512u);
  EXPECT_EQ(buffer.GetUsed(), 11u);
  for (uint8_t i = 0; i <= 10; ++i) EXPECT_EQ(buffer.GetBase()[i], i);
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(memory[i], i);  // not written again
  ASSERT_TRUE(buffer.PutU32(0xFFFFFFFF));
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(memory[i], i);
  // Destruction frees the owned block (the leak checker would say otherwise).
}

TEST(MessageBuffer, GrowthIsUsedPlusTheLargerOfNAnd512) {
  struct Case {
    size_t capacity;
    size_t used;
    size_t reserve;
    size_t expectedCapacity;
  };
  const Case cases[] = {
      {6, 4, 4, 4 + 512},    // PutU32 with room 2
      {6, 4, 600, 4 + 600},  // a request above the step
      {6, 4, 2, 6},          // enough room already: unchanged
      {0, 0, 1, 512},        // no block yet
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.reserve);
    CMessageBuffer buffer(tc.capacity);
    for (size_t i = 0; i < tc.used; ++i) ASSERT_TRUE(buffer.PutU8(static_cast<uint8_t>(i + 1)));
    ASSERT_TRUE(buffer.Reserve(tc.reserve));
    EXPECT_EQ(buffer.GetCapacity(), tc.expectedCapacity);
    EXPECT_EQ(buffer.GetUsed(), tc.used);
    for (size_t i = 0; i < tc.used; ++i) EXPECT_EQ(buffer.GetBase()[i], i + 1);
  }
}

TEST(MessageBuffer, FailedGrowthLeavesBufferUnchanged) {
  CMessageBuffer buffer(4);
  ASSERT_TRUE(buffer.PutU16(0x0102));
  const uint8_t* const base = buffer.GetBase();
  EXPECT_EQ(buffer.Reserve(kImpossibleSize), 0);
  EXPECT_EQ(buffer.Reserve(std::numeric_limits<size_t>::max()), 0);  // would overflow
  EXPECT_EQ(buffer.GetBase(), base);
  EXPECT_EQ(buffer.GetCapacity(), 4u);
  EXPECT_EQ(buffer.GetUsed(), 2u);
}

TEST(MessageBuffer, StringAndBytesNeverGrow) {
  CMessageBuffer buffer(5);
  EXPECT_EQ(buffer.PutString("hello"), 0);  // needs 6 bytes with its NUL
  EXPECT_EQ(buffer.GetUsed(), 0u);
  EXPECT_EQ(buffer.GetCapacity(), 5u);
  EXPECT_TRUE(buffer.HasError());

  CMessageBuffer exact(6);
  EXPECT_EQ(exact.PutString("hello"), 1);
  EXPECT_EQ(Bytes(exact), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(exact.PutBytes("x", 1), 0);
  EXPECT_EQ(exact.PutBytes(nullptr, 0), 1);
  EXPECT_EQ(exact.GetUsed(), 6u);
}

TEST(MessageBuffer, GetStringCutsButSkipsTheWholeString) {
  uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0, 'z', 0};
  CMessageBuffer buffer(data, sizeof data);
  char out[4];
  EXPECT_STREQ(buffer.GetString(out, sizeof out), "abc");
  EXPECT_EQ(buffer.GetUsed(), 10u);
  EXPECT_STREQ(buffer.GetString(out, sizeof out), "z");
  EXPECT_FALSE(buffer.HasError());
}

TEST(MessageBuffer, GetStringWithMaxZeroWritesNothing) {
  uint8_t data[] = {'a', 'b', 0, 'c', 0};
  CMessageBuffer buffer(data, sizeof data);
  char guard[2] = {'#', '#'};
  buffer.GetString(guard, 0);
  EXPECT_EQ(guard[0], '#');
  EXPECT_EQ(buffer.GetUsed(), 3u);
  buffer.GetString(guard, 0);
  EXPECT_EQ(buffer.GetUsed(), 5u);
  buffer.GetString(guard + 1, 0);  // at the end: no NUL found, still nothing written
  EXPECT_EQ(guard[0], '#');
  EXPECT_EQ(guard[1], '#');
}

TEST(MessageBuffer, GetStringWithoutNulYieldsEmptyAndEndsTheBlock) {
  uint8_t data[] = {1, 'a', 'b', 'c'};
  CMessageBuffer buffer(data, sizeof data);
  EXPECT_EQ(buffer.GetU8(), 1u);
  char out[16] = "previous";
  EXPECT_STREQ(buffer.GetString(out, sizeof out), "");
  EXPECT_EQ(buffer.GetRoom(), 0u);
  EXPECT_TRUE(buffer.HasError());
}

TEST(MessageBuffer, GetPString) {
  uint8_t whole[] = {3, 'a', 'b', 'c', 9};
  CMessageBuffer buffer(whole, sizeof whole);
  char out[256];
  EXPECT_EQ(buffer.GetPString(out), 1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(buffer.GetUsed(), 4u);

  uint8_t cut[] = {5, 'a', 'b'};
  CMessageBuffer shortBuffer(cut, sizeof cut);
  EXPECT_EQ(shortBuffer.GetPString(out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(shortBuffer.GetUsed(), 1u);  // the length byte stays consumed
  EXPECT_TRUE(shortBuffer.HasError());

  uint8_t longest[256];
  longest[0] = 255;
  std::memset(longest + 1, 'x', 255);
  CMessageBuffer longBuffer(longest, sizeof longest);
  EXPECT_EQ(longBuffer.GetPString(out), 1);
  EXPECT_EQ(std::strlen(out), 255u);
}

// Every get at the end of the data fails, consumes nothing and leaves the error, which
// the gets after it do not clear and Attach does.
TEST(MessageBuffer, EveryGetPastTheEndFails) {
  struct Case {
    const char* name;
    size_t available;  // bytes left at the cursor
    bool (*get)(CMessageBuffer&);
  };
  const Case cases[] = {
      {"GetU32", 3, [](CMessageBuffer& b) { return b.GetU32() == 0; }},
      {"GetU16", 1, [](CMessageBuffer& b) { return b.GetU16() == 0; }},
      {"GetU8", 0, [](CMessageBuffer& b) { return b.GetU8() == 0; }},
      {"GetBytes", 4,
       [](CMessageBuffer& b) {
         uint8_t out[5] = {};
         return b.GetBytes(out, 5) == 0 && out[0] == 0;
       }},
      {"GetPString", 0,
       [](CMessageBuffer& b) {
         char out[256] = "x";
         return b.GetPString(out) == 0 && out[0] == '\0';
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    uint8_t data[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    CMessageBuffer buffer(data, sizeof data);
    ASSERT_TRUE(buffer.SetCursor(sizeof data - tc.available));
    EXPECT_TRUE(tc.get(buffer));
    EXPECT_EQ(buffer.GetRoom(), tc.available);
    EXPECT_TRUE(buffer.HasError());
    if (tc.available > 0) {
      EXPECT_EQ(buffer.GetU8(), 0xFFu);  // a get that fits still works...
      EXPECT_TRUE(buffer.HasError());    // ...and the error stays
    }
    buffer.Attach(data, sizeof data);
    EXPECT_FALSE(buffer.HasError());
  }
}

TEST(MessageBuffer, GetsOnABufferWithoutBlock) {
  CMessageBuffer buffer;
  char text[4] = "abc";
  EXPECT_EQ(buffer.GetU32(), 0u);
  EXPECT_STREQ(buffer.GetString(text, sizeof text), "");
  EXPECT_EQ(buffer.GetRoom(), 0u);
  EXPECT_TRUE(buffer.HasError());
  EXPECT_EQ(buffer.PutBytes("a", 1), 0);
  EXPECT_TRUE(buffer.PutU8(7));  // integer puts create a block
  EXPECT_EQ(buffer.GetCapacity(), 512u);
}

TEST(MessageBuffer, SetCursorIsBounded) {
  CMessageBuffer buffer(8);
  EXPECT_EQ(buffer.SetCursor(8), 1);
  EXPECT_EQ(buffer.GetRoom(), 0u);
  EXPECT_EQ(buffer.SetCursor(9), 0);
  EXPECT_EQ(buffer.GetUsed(), 8u);
  buffer.Rewind();
  EXPECT_EQ(buffer.GetCursor(), buffer.GetBase());
}

TEST(MessageBuffer, AttachReplacesTheBlock) {
  uint8_t memory[4] = {9, 9, 9, 9};
  CMessageBuffer buffer(32);
  ASSERT_TRUE(buffer.PutU32(1));
  ASSERT_TRUE(buffer.Attach(memory, sizeof memory));  // frees the owned block
  EXPECT_EQ(buffer.GetBase(), memory);
  EXPECT_EQ(buffer.GetUsed(), 0u);
  EXPECT_EQ(buffer.GetCapacity(), 4u);
  EXPECT_FALSE(buffer.OwnsBlock());
  EXPECT_EQ(buffer.GetU32(), 0x09090909u);

  EXPECT_EQ(buffer.Attach(nullptr, kImpossibleSize), 0);
  EXPECT_EQ(buffer.GetBase(), nullptr);
  EXPECT_EQ(buffer.GetCapacity(), 0u);
  EXPECT_TRUE(buffer.HasError());
}

TEST(MessageBuffer, CopyTakesTheWholeBlock) {
  CMessageBuffer source(8);
  ASSERT_TRUE(source.PutU32(0xDEADBEEF));  // the last 4 bytes stay as allocated: fill them
  ASSERT_TRUE(source.PutU32(0x01020304));
  CMessageBuffer copy;
  ASSERT_EQ(copy.Copy(source), 1);
  EXPECT_TRUE(copy.OwnsBlock());
  EXPECT_NE(copy.GetBase(), source.GetBase());
  EXPECT_EQ(copy.GetUsed(), 0u);
  EXPECT_EQ(copy.GetCapacity(), 8u);
  EXPECT_TRUE(copy == source);
  EXPECT_EQ(copy.GetU32(), 0xDEADBEEFu);

  EXPECT_EQ(copy.Copy(copy), 1);  // itself: unchanged
  EXPECT_TRUE(copy == source);

  CMessageBuffer empty;
  ASSERT_EQ(copy.Copy(empty), 1);
  EXPECT_EQ(copy.GetBase(), nullptr);
  EXPECT_TRUE(copy == empty);
}

TEST(MessageBuffer, CopyAfterFailedAllocationWritesNothing) {
  static uint8_t small[4];
  // A source that claims more than any allocation can give: the copy's Attach fails and
  // the copy must stop there instead of writing into a block it does not have.
  CMessageBuffer source(small, kImpossibleSize);
  CMessageBuffer copy(16);
  EXPECT_EQ(copy.Copy(source), 0);
  EXPECT_EQ(copy.GetBase(), nullptr);
  EXPECT_TRUE(copy.HasError());
}

TEST(MessageBuffer, Equality) {
  CMessageBuffer none1, none2;
  EXPECT_TRUE(none1 == none2);

  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CMessageBuffer left(a, sizeof a), right(b, sizeof b);
  EXPECT_FALSE(left == none1);
  EXPECT_FALSE(none1 == left);
  right.SetCursor(5);  // cursors do not matter
  EXPECT_TRUE(left == right);
  b[7] = 0;  // nor does any byte go unchecked
  EXPECT_FALSE(left == right);
  CMessageBuffer shorter(a, 7);
  EXPECT_FALSE(left == shorter);
  CMessageBuffer zeroA(a, 0), zeroB(b, 0);
  EXPECT_TRUE(zeroA == zeroB);
}

// A derived writer is destroyed through the base: the base's block is freed as well.
TEST(MessageBuffer, DerivedDestroyedThroughBase) {
  struct Derived : CMessageBuffer {
    explicit Derived(std::string* log) : CMessageBuffer(64), log_(log) {}
    ~Derived() override { *log_ += "derived;"; }
    std::string* log_;
  };
  std::string log;
  CMessageBuffer* buffer = new Derived(&log);
  ASSERT_TRUE(buffer->PutU32(5));
  delete buffer;
  EXPECT_EQ(log, "derived;");
}

}  // namespace
