// The text form of a process identity, which a later run of a program reads back from its
// own files: what it writes reads back, and nothing else reads.

#include "platform/process_identity.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ProcessIdentityText, ReadsOnlyWhatItWrites) {
  ProcessIdentity identity;
  identity.pid = 4242;
  identity.startTicks = 123456789012ull;
  identity.bootId = "0123abcd-4567-89ef-0123-456789abcdef";
  const std::string text = FormatProcessIdentity(identity);
  EXPECT_EQ(text, "4242 123456789012 0123abcd-4567-89ef-0123-456789abcdef\n");
  ProcessIdentity read;
  ASSERT_EQ(ParseProcessIdentity(text.data(), text.size(), &read), 1);
  EXPECT_EQ(read.pid, 4242u);
  EXPECT_EQ(read.startTicks, 123456789012ull);
  EXPECT_EQ(read.bootId, identity.bootId);
  identity.mark = "0123456789abcdef0123456789abcdef";
  const std::string marked = FormatProcessIdentity(identity);
  EXPECT_EQ(marked, "4242 123456789012 0123abcd-4567-89ef-0123-456789abcdef 0123456789abcdef0123456789abcdef\n");
  ASSERT_EQ(ParseProcessIdentity(marked.data(), marked.size(), &read), 1);
  EXPECT_EQ(read.mark, identity.mark);
  ASSERT_EQ(ParseProcessIdentity(text.data(), text.size(), &read), 1);
  EXPECT_EQ(read.mark, "");
  for (const char* bad : {"", "\n",
                          "1 1 0123abcd-4567-89ef-0123-456789abcdef ",
                          "1 1 0123abcd-4567-89ef-0123-456789abcdef 0123456789abcdef0123456789abcde",
                          "1 1 0123abcd-4567-89ef-0123-456789abcdef 0123456789abcdef0123456789abcdef0",
                          "1 1 0123abcd-4567-89ef-0123-456789abcdef  123456789abcdef0123456789abcdef",
                          "1 1 0123abcd-4567-89ef-0123-456789abcdef 0123456789ABCDEF0123456789abcdef",
                          "1 1 0123abcd-4567-89ef-0123-456789abcdefx0123456789abcdef0123456789abcdef", "4242 1 0123abcd-4567-89ef-0123-456789abcde\n",
                          "4242 1 0123abcd-4567-89ef-0123-456789abcdef\n\n", "0 1 0123abcd-4567-89ef-0123-456789abcdef",
                          "-1 1 0123abcd-4567-89ef-0123-456789abcdef", "4242  1 0123abcd-4567-89ef-0123-456789abcdef",
                          "2147483648 1 0123abcd-4567-89ef-0123-456789abcdef",
                          "1 99999999999999999999 0123abcd-4567-89ef-0123-456789abcdef",
                          "1 1 0123ABCD-4567-89ef-0123-456789abcdef", "1 1 0123abcd+4567-89ef-0123-456789abcdef"}) {
    SCOPED_TRACE(bad);
    ProcessIdentity untouched;
    untouched.pid = 7;
    EXPECT_EQ(ParseProcessIdentity(bad, std::strlen(bad), &untouched), 0);
    EXPECT_EQ(untouched.pid, 7u);
  }
}

}  // namespace
