// UTF-8, the encoding of text on a terminal: one character decoded or encoded at a time.
// Valid means as Unicode defines it: shortest form only, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Decodes the character at text[*position]. On success: true, *character set and
// *position moved behind it. When the bytes there are no valid character (or end within
// one): false and *position moved past the bytes that belong to the broken sequence (at
// least one), so a caller may skip them or take text[start] as a Latin-1 character.
// REQUIRES: *position < text.size().
bool DecodeUtf8(std::string_view text, size_t* position, char32_t* character);

// Appends the UTF-8 form of character. REQUIRES: a valid character (see above).
void AppendUtf8(char32_t character, std::string* out);

// The number of bytes of a sequence that begins with lead: 1 for ASCII, 2 to 4 for the
// lead bytes of longer ones, 0 for a byte that begins no valid sequence.
int Utf8SequenceLength(unsigned char lead);

// Whether the decoded value of a sequence of length bytes is a valid character.
bool IsValidUtf8Character(char32_t character, int length);
