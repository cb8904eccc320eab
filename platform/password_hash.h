// The stored form of user passwords, the one that the agent checks at logon and the
// settings utility writes.
//
// Stored form: the crypt text of yescrypt, "$y$" <cost> "$" <salt> "$" <hash> (about 73
// characters), made with libcrypt's default cost (unless a caller asks for another) and
// 16 salt bytes from the system's random source, of the password folded to lower case. Folding: A-Z and the Latin-1
// capitals 0xC0-0xDE (but 0xD7, the multiplication sign) become their small letters;
// every other byte stays. So a password is accepted in any letter case.
//
// A stored value that begins with "$", one or more of a-z 0-9 and another "$" has the
// hash form and is checked by crypt_r (other crypt methods than yescrypt are checked too).
// Any other stored value is a plain-text password left by an earlier installation: it is
// compared with the folding above on both sides; an empty value matches only an empty
// password.
//
// All functions are thread-safe. Copies of the password made on the way are wiped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest password that can be hashed (crypt's limit).
inline constexpr size_t kMaxPasswordLength = 511;

// yescrypt's cost parameter: 0 is libcrypt's default, which every stored password of the
// system uses; 1 is the cheapest (about a sixteenth of the default's time), for tests that
// log on many times; kMaxPasswordHashCost the dearest.
inline constexpr unsigned long kDefaultPasswordHashCost = 0;
inline constexpr unsigned long kQuickPasswordHashCost = 1;
inline constexpr unsigned long kMaxPasswordHashCost = 11;

// Sets *stored to the stored form of plain, made with the given cost (the form carries
// it, so checking it later costs the same), and returns 1. Returns 0 and leaves *stored
// empty when plain holds a NUL byte or is longer than kMaxPasswordLength, when cost is
// above kMaxPasswordHashCost, or when the random source or libcrypt fails.
int HashPassword(std::string_view plain, std::string* stored,
                 unsigned long cost = kDefaultPasswordHashCost);

// 1 when plain is the password that stored keeps (either form), else 0. A hash that
// libcrypt cannot read matches nothing. The hash comparison takes the same time wherever
// the texts differ.
int VerifyPassword(std::string_view stored, std::string_view plain);

// 1 when stored has the hash form described above, else 0.
int IsPasswordHash(std::string_view stored);
