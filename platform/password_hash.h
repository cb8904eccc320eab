// The stored form of user passwords, the one that the agent checks at logon and the
// settings utility writes.
//
// Stored form: the crypt text of yescrypt, "$y$" <cost> "$" <salt> "$" <hash> (about 73
// characters), made with libcrypt's default cost and 16 salt bytes from the system's
// random source, of the password folded to lower case. Folding: A-Z and the Latin-1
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

// Sets *stored to the stored form of plain and returns 1. Returns 0 and leaves *stored
// empty when plain holds a NUL byte or is longer than kMaxPasswordLength, or when the
// random source or libcrypt fails.
int HashPassword(std::string_view plain, std::string* stored);

// 1 when plain is the password that stored keeps (either form), else 0. A hash that
// libcrypt cannot read matches nothing. The hash comparison takes the same time wherever
// the texts differ.
int VerifyPassword(std::string_view stored, std::string_view plain);

// 1 when stored has the hash form described above, else 0.
int IsPasswordHash(std::string_view stored);
