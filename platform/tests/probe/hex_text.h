// Bytes as the process probe reports them and its tests expect them: each byte as a
// blank and two lower-case hexadecimal digits.
#pragma once

#include <cstdio>
#include <string>

inline std::string HexText(const std::string& bytes) {
  std::string out;
  char part[4];
  for (const char c : bytes) {
    std::snprintf(part, sizeof part, " %02x", static_cast<unsigned char>(c));
    out += part;
  }
  return out;
}
