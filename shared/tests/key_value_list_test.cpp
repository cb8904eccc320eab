#include "shared/key_value_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kGuard = 0xA5;

// A caller's buffer of capacity bytes with guard bytes behind it, which nothing may touch.
struct GuardedBuffer {
  explicit GuardedBuffer(size_t size) : capacity(size), bytes(size + 64, kGuard) {}
  uint8_t* data() { return bytes.data(); }
  bool GuardIntact() const {
    for (size_t i = capacity; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  // The bytes written, as one string with the NULs.
  std::string Written(size_t size) const { return std::string(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

  size_t capacity;
  std::vector<uint8_t> bytes;
};

// A literal with its embedded NULs.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(KeyValueList, WritesTheWholePingString) {
  GuardedBuffer buffer(2024);
  CKeyValueList list(buffer.data(), buffer.capacity);
  EXPECT_EQ(list.AddString("hostname", "Frag Hall"), 1);
  EXPECT_EQ(list.AddString("motd", ""), 1);
  EXPECT_EQ(list.AddNumber("maxplayers", 16), 1);
  EXPECT_EQ(list.AddNumber("fraglimit", -5), 1);
  EXPECT_EQ(list.PutString(kPingVarsMarker), 1);
  EXPECT_EQ(list.PutString("Name,Score,Ping"), 1);
  EXPECT_EQ(list.AddPlayerMarker(), 1);
  for (const char* field : {"Ulv", "12", "50"}) EXPECT_EQ(list.PutString(field), 1);
  EXPECT_EQ(list.AddPlayerMarker(), 1);
  EXPECT_EQ(list.PutString("Vex"), 1);  // a short row
  const size_t size = list.Finish();

  const std::string expected = Bytes(
      "hostname=Frag Hall\0motd=\0maxplayers=16\0fraglimit=-5\0*PVARS*\0Name,Score,Ping\0"
      "*P*\0Ulv\0" "12\0" "50\0*P*\0Vex\0\0");
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(buffer.Written(size), expected);
  EXPECT_EQ(list.GetBase(), buffer.data());  // written in place
  EXPECT_FALSE(list.OwnsBlock());
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(KeyValueList, NamesAndValuesAreFormattedAndCut) {
  GuardedBuffer buffer(4096);
  CKeyValueList list(buffer.data(), buffer.capacity);
  EXPECT_EQ(list.AddNumber("min", INT32_MIN), 1);
  EXPECT_EQ(list.AddNumber("max", INT32_MAX), 1);
  EXPECT_EQ(list.AddString(nullptr, nullptr), 1);
  const std::string longName(2000, 'n');
  EXPECT_EQ(list.AddString(longName.c_str(), "value"), 1);  // cut to 1023 characters
  const size_t size = list.Finish();

  const std::string expected = Bytes("min=-2147483648\0max=2147483647\0=\0") +
                               std::string(1023, 'n') + std::string(1, '\0') + std::string(1, '\0');
  EXPECT_EQ(buffer.Written(size), expected);
}

// Whatever the capacity, the strings that fit are whole, the first that does not fit and
// everything after it are left out, the final NUL is there, and nothing is written past
// the capacity.
TEST(KeyValueList, FullBufferDropsWholeStringsAndStaysFull) {
  struct Case {
    size_t capacity;
    std::string expected;  // the whole answer, final NUL included
  };
  // The answer written in every case: "a=1234" (7 bytes), "*PVARS*" (8), "h" (2), "*P*" (4).
  const Case cases[] = {
      {0, ""},                                // no room even for the final NUL
      {1, Bytes("\0")},                       // only the final NUL
      {7, Bytes("\0")},                       // "a=1234" needs 7 and one more for the end
      {8, Bytes("a=1234\0\0")},               // exactly full
      {9, Bytes("a=1234\0\0")},               // "*PVARS*" does not fit; "h" would, but
      {15, Bytes("a=1234\0\0")},              // ... is left out with everything after it
      {16, Bytes("a=1234\0*PVARS*\0\0")},
      {17, Bytes("a=1234\0*PVARS*\0\0")},     // "h" would leave no byte for the end
      {18, Bytes("a=1234\0*PVARS*\0h\0\0")},
      {22, Bytes("a=1234\0*PVARS*\0h\0*P*\0\0")},
  };
  for (const Case& c : cases) {
    GuardedBuffer buffer(c.capacity);
    CKeyValueList list(buffer.data(), c.capacity);
    list.AddString("a", "1234");
    list.PutString(kPingVarsMarker);
    list.PutString("h");
    list.AddPlayerMarker();
    const size_t size = list.Finish();
    EXPECT_LE(size, c.capacity);
    EXPECT_EQ(buffer.Written(size), c.expected) << "capacity " << c.capacity;
    EXPECT_TRUE(buffer.GuardIntact()) << "capacity " << c.capacity;
    EXPECT_EQ(list.GetBase(), c.capacity > 0 ? buffer.data() : list.GetBase());
    EXPECT_FALSE(list.OwnsBlock());
  }
}

TEST(KeyValueList, LongAnswerInTheAgentsReplyCapacity) {
  constexpr size_t kCapacity = 2024;  // the agent's reply buffer behind its header
  GuardedBuffer buffer(kCapacity);
  CKeyValueList list(buffer.data(), kCapacity);
  std::vector<std::string> accepted;
  int firstRefused = -1;
  for (int i = 0; i < 200; ++i) {
    const std::string value(static_cast<size_t>(i % 7) * 5, 'v');
    const std::string name = "rule" + std::to_string(i);
    if (list.AddString(name.c_str(), value.c_str()) == 1) {
      EXPECT_EQ(firstRefused, -1) << "a string was written after one was refused";
      accepted.push_back(name + "=" + value);
    } else if (firstRefused < 0) {
      firstRefused = i;
    }
  }
  ASSERT_GT(firstRefused, 0);
  EXPECT_TRUE(list.IsFull());
  EXPECT_EQ(list.PutString("x"), 0);  // even the shortest string stays out
  const size_t size = list.Finish();
  EXPECT_LE(size, kCapacity);

  std::string expected;
  for (const std::string& s : accepted) expected += s + std::string(1, '\0');
  expected += std::string(1, '\0');
  EXPECT_EQ(buffer.Written(size), expected);
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(KeyValueList, CountPlaceholderIsRewrittenInPlace) {
  GuardedBuffer buffer(256);
  CKeyValueList list(buffer.data(), buffer.capacity);
  EXPECT_EQ(list.AddString("hostname", "x"), 1);
  const CKeyValueList::CountPlaceholder count = list.AddCountPlaceholder("numplayers");
  ASSERT_TRUE(count.written);
  EXPECT_EQ(list.AddString("map", "q2dm1"), 1);
  EXPECT_EQ(list.PutString(kPingVarsMarker), 1);
  EXPECT_EQ(list.PutString("Name,Score"), 1);
  const size_t before = list.GetUsed();
  const std::string withPlaceholder = buffer.Written(before);
  EXPECT_EQ(withPlaceholder,
            Bytes("hostname=x\0numplayers=0  \0map=q2dm1\0*PVARS*\0Name,Score\0"));  // no rows

  struct Case {
    int32_t count;
    int result;
    const char* value;  // the placeholder's bytes afterwards
  };
  const Case cases[] = {
      {7, 1, "7  "}, {42, 1, "42 "}, {999, 1, "999"}, {0, 1, "0  "},
      {1000, 0, "0  "},  // does not fit: left as it was
      {-12, 1, "-12"},
  };
  for (const Case& c : cases) {
    list.SetCount(count, 0);
    EXPECT_EQ(list.SetCount(count, c.count), c.result) << c.count;
    std::string expected = withPlaceholder;
    expected.replace(count.valueOffset, 3, c.value);
    EXPECT_EQ(buffer.Written(before), expected) << c.count;
    EXPECT_EQ(list.GetUsed(), before);  // the cursor stays at the end
  }
}

TEST(KeyValueList, PlaceholderThatWasNeverWrittenIsNeverRewritten) {
  GuardedBuffer buffer(20);
  CKeyValueList list(buffer.data(), buffer.capacity);
  EXPECT_EQ(list.AddString("hostname", "Frag Hall"), 1);  // 19 bytes: 1 left for the end
  const CKeyValueList::CountPlaceholder count = list.AddCountPlaceholder("numplayers");
  EXPECT_FALSE(count.written);
  const std::string before = buffer.Written(buffer.capacity);
  EXPECT_EQ(list.SetCount(count, 7), 0);
  EXPECT_EQ(buffer.Written(buffer.capacity), before);

  // A placeholder that lies beyond what is written after a Reset is left alone too.
  GuardedBuffer big(64);
  CKeyValueList second(big.data(), big.capacity);
  const CKeyValueList::CountPlaceholder stale = second.AddCountPlaceholder("numplayers");
  ASSERT_TRUE(stale.written);
  second.Reset();
  EXPECT_EQ(second.SetCount(stale, 7), 0);
  EXPECT_EQ(big.bytes[stale.valueOffset], '0');
}

TEST(KeyValueList, ResetStartsOverAndFinishEndsTheList) {
  GuardedBuffer buffer(12);
  CKeyValueList list(buffer.data(), buffer.capacity);
  EXPECT_EQ(list.AddString("name", "long value"), 0);
  EXPECT_TRUE(list.IsFull());
  list.Reset();
  EXPECT_FALSE(list.IsFull());
  EXPECT_EQ(list.AddString("a", "1"), 1);
  EXPECT_EQ(list.Finish(), 5u);
  EXPECT_EQ(list.AddString("b", "2"), 0);  // nothing after the end
  EXPECT_EQ(list.Finish(), 5u);            // and no second end
  EXPECT_EQ(buffer.Written(5), Bytes("a=1\0\0"));
  EXPECT_TRUE(buffer.GuardIntact());

  CKeyValueList none(nullptr, 100);  // no memory: no room, no block of its own
  EXPECT_EQ(none.AddString("a", "1"), 0);
  EXPECT_EQ(none.Finish(), 0u);
  EXPECT_FALSE(none.OwnsBlock());
}

}  // namespace
