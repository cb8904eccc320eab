// Stored passwords: salted yescrypt of the password folded to lower case, and the plain
// text left by an earlier installation, compared with letter case ignored.

#include "platform/password_hash.h"

#include <crypt.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct RoundTripCase {
  const char* label;
  std::string plain;
  std::string otherCase;  // the same password in other letters' case
  std::string wrong;      // a near miss that must not match
};

class PasswordRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PasswordRoundTripTest, HashMatchesThePasswordInAnyCaseAndNothingElse) {
  const RoundTripCase& c = GetParam();
  std::string stored;
  ASSERT_EQ(HashPassword(c.plain, &stored, kQuickPasswordHashCost), 1);
  EXPECT_EQ(stored.rfind("$y$", 0), 0u) << stored;
  EXPECT_EQ(IsPasswordHash(stored), 1);
  EXPECT_LE(stored.size(), 255u) << "fits the 255 characters read from the store";
  if (c.plain.size() >= 4) {
    EXPECT_EQ(stored.find(c.plain), std::string::npos) << "no plain text in the stored form";
  }
  EXPECT_EQ(VerifyPassword(stored, c.plain), 1);
  EXPECT_EQ(VerifyPassword(stored, c.otherCase), 1);
  EXPECT_EQ(VerifyPassword(stored, c.wrong), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordRoundTripTest,
    testing::Values(RoundTripCase{"Word", "Secret", "sECRET", "Secret!"},
                    RoundTripCase{"Empty", "", "", " "},
                    RoundTripCase{"Spaces", "open sesame", "OPEN Sesame", "opensesame"},
                    RoundTripCase{"Latin1", "Gr\xf6\xdf" "e \xc4rger", "GR\xd6\xdf" "E \xe4RGER",
                                  "GROSSE \xc4RGER"},
                    RoundTripCase{"Longest", std::string(kMaxPasswordLength, 'K'),
                                  std::string(kMaxPasswordLength, 'k'),
                                  std::string(kMaxPasswordLength - 1, 'k')}),
    [](const testing::TestParamInfo<RoundTripCase>& param) {
      return std::string(param.param.label);
    });

TEST(PasswordHashTest, EverySaltIsNew) {
  std::string first;
  std::string second;
  ASSERT_EQ(HashPassword("admin", &first, kQuickPasswordHashCost), 1);
  ASSERT_EQ(HashPassword("admin", &second, kQuickPasswordHashCost), 1);
  EXPECT_NE(first, second);
  EXPECT_EQ(VerifyPassword(first, "ADMIN"), 1);
  EXPECT_EQ(VerifyPassword(second, "Admin"), 1);
}

TEST(PasswordHashTest, FoldingKeepsSignsAndSmallLettersApart) {
  // Multiplication and division signs look like a capital/small pair in Latin-1 but are
  // not letters; the sharp s has no capital.
  std::string stored;
  ASSERT_EQ(HashPassword("x\xd7y", &stored, kQuickPasswordHashCost), 1);
  EXPECT_EQ(VerifyPassword(stored, "X\xd7Y"), 1);
  EXPECT_EQ(VerifyPassword(stored, "x\xf7y"), 0);
  EXPECT_EQ(VerifyPassword("stra\xdf" "e", "STRA\xdf" "E"), 1);
  EXPECT_EQ(VerifyPassword("stra\xdf" "e", "STRASSE"), 0);
}

TEST(PasswordHashTest, UnhashablePasswordsAreRefused) {
  std::string stored = "left over";
  EXPECT_EQ(HashPassword(std::string(kMaxPasswordLength + 1, 'a'), &stored), 0);
  EXPECT_EQ(stored, "");
  stored = "left over";
  EXPECT_EQ(HashPassword(std::string("nul\0inside", 10), &stored), 0);
  EXPECT_EQ(stored, "");

  ASSERT_EQ(HashPassword("nul", &stored, kQuickPasswordHashCost), 1);
  EXPECT_EQ(VerifyPassword(stored, std::string("nul\0inside", 10)), 0)
      << "a password is not cut short at a NUL";
}

struct PlainCase {
  const char* stored;
  const char* plain;
  int matches;
};

class PlainPasswordTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainPasswordTest, PlainStoredValueIsComparedIgnoringCase) {
  const PlainCase& c = GetParam();
  EXPECT_EQ(IsPasswordHash(c.stored), 0);
  EXPECT_EQ(VerifyPassword(c.stored, c.plain), c.matches)
      << "stored \"" << c.stored << "\" offered \"" << c.plain << "\"";
}

INSTANTIATE_TEST_SUITE_P(LegacyValues, PlainPasswordTest,
                         testing::Values(PlainCase{"Secret", "secret", 1},
                                         PlainCase{"Secret", "SECRET", 1},
                                         PlainCase{"Secret", "Secret", 1},
                                         PlainCase{"Secret", "Secret ", 0},
                                         PlainCase{"Secret", "Secre", 0},
                                         PlainCase{"Secret", "", 0},
                                         PlainCase{"", "", 1},
                                         PlainCase{"", "x", 0},
                                         PlainCase{"\xc9t\xc9", "\xe9t\xe9", 1},
                                         // Not the hash form: capital id, no closing '$'.
                                         PlainCase{"$Y$abc", "$y$ABC", 1},
                                         PlainCase{"$y", "$Y", 1},
                                         PlainCase{"$$x", "$$X", 1}));

struct FormCase {
  const char* stored;
  int isHash;
};

class PasswordFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(PasswordFormTest, HashFormIsToldFromPlainText) {
  EXPECT_EQ(IsPasswordHash(GetParam().stored), GetParam().isHash) << GetParam().stored;
}

INSTANTIATE_TEST_SUITE_P(Forms, PasswordFormTest,
                         testing::Values(FormCase{"$y$j9T$salt$hash", 1}, FormCase{"$6$ab$cd", 1},
                                         FormCase{"$2b$10$x", 1}, FormCase{"$gy$x", 1},
                                         FormCase{"$y$", 1}, FormCase{"$Y$abc", 0},
                                         FormCase{"$$x", 0}, FormCase{"$y", 0},
                                         FormCase{"y$x$", 0}, FormCase{"$y-z$", 0},
                                         FormCase{"", 0}, FormCase{"password", 0}));

TEST(PasswordHashTest, DamagedHashMatchesNothing) {
  std::string stored;
  ASSERT_EQ(HashPassword("secret", &stored, kQuickPasswordHashCost), 1);
  std::string flipped = stored;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const std::string cut = stored.substr(0, stored.size() - 5);
  for (const std::string& damaged :
       {flipped, cut, std::string("$y$"), std::string("$y$garbage"), std::string("$1$"),
        std::string("$zz$salt$hash"), stored + std::string("\0", 1)}) {
    EXPECT_EQ(VerifyPassword(damaged, "secret"), 0) << damaged;
    EXPECT_EQ(VerifyPassword(damaged, ""), 0) << damaged;
    EXPECT_EQ(VerifyPassword(damaged, damaged), 0) << "a hash is not its own password";
  }
}

// The cost is part of the stored form: a cheap hash is checked as any other, and the
// default stays what libcrypt chooses.
TEST(PasswordHashTest, TheCostIsCarriedInTheStoredForm) {
  std::string cheap;
  std::string usual;
  ASSERT_EQ(HashPassword("Secret", &cheap, kQuickPasswordHashCost), 1);
  ASSERT_EQ(HashPassword("Secret", &usual), 1);
  EXPECT_EQ(cheap.rfind("$y$j75$", 0), 0u) << cheap;
  EXPECT_EQ(usual.rfind("$y$j9T$", 0), 0u) << usual;
  for (const std::string& stored : {cheap, usual}) {
    EXPECT_EQ(VerifyPassword(stored, "secret"), 1) << stored;
    EXPECT_EQ(VerifyPassword(stored, "secrets"), 0) << stored;
  }
  std::string refused = "left alone";
  EXPECT_EQ(HashPassword("secret", &refused, kMaxPasswordHashCost + 1), 0);
  EXPECT_EQ(refused, "");
}

TEST(PasswordHashTest, OtherCryptMethodsAreChecked) {
  // A value that another tool wrote with SHA-512 crypt, of the folded password.
  crypt_data data{};
  const char* made = crypt_r("secret", "$6$0123456789abcdef$", &data);
  ASSERT_NE(made, nullptr);
  const std::string stored = made;
  ASSERT_EQ(stored.rfind("$6$", 0), 0u);
  EXPECT_EQ(VerifyPassword(stored, "Secret"), 1);
  EXPECT_EQ(VerifyPassword(stored, "secrets"), 0);
}

TEST(PasswordHashTest, ManyThreadsHashAndCheckAtOnce) {
  constexpr int kThreads = 4;
  std::vector<int> results(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      const std::string plain = "Password" + std::to_string(t);
      std::string stored;
      results[t] = HashPassword(plain, &stored, kQuickPasswordHashCost) == 1 && VerifyPassword(stored, plain) == 1 &&
                   VerifyPassword(stored, plain + "x") == 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], 1) << "thread " << t;
}

}  // namespace
