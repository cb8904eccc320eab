// Translation between a game setting's stored form (the game's own terms: numbers, flags,
// keywords) and its display form (value names, "True" and "False", items joined with ", "),
// as the setting's GOF property says; and the console commands built from a method's
// ConsoleCommand template.
//
// The chain of a property: its UsesValues target, that one's target and so on (each names
// an earlier property, so the chain ends). Whole-value translations walk it: the first
// property on it (the given one included) with GofArray gives the array form; without one,
// the chain's last property is the target whose lists, flags and type count.
//
// Items: a text is cut at every character of the separator text (CTokenizer: a separator
// at the very start gives an empty first item; runs of separators give no empty items; an
// empty text gives none), and each item's leading white space is skipped. Items are joined
// with the joiner between non-empty items. Values are compared exactly; the boolean words
// "TRUE" and "ON" without regard to letter case.
//
// Numbers: leading white space, an optional sign, then digits up to the first other
// character; no digit gives 0. Unsigned readings are taken modulo 2^32 ("-1" is 4294967295).
//
// Bit masks: bit i of a Bitmask property is named by its Values entry i. Bits 0 to 30 are
// shown; bit 31 is stored but never shown. A Values entry beyond index 31 names no bit.
//
// Every buffer form takes the buffer's size in bytes and never writes past it; the text is
// cut to size - 1 characters. Nothing keeps state: safe on any thread that may read the
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "shared/gof_document.h"

inline constexpr size_t kGofItemSize = 100;    // one translated item, with its NUL
inline constexpr size_t kGofValueSize = 1024;  // a whole value, with its NUL
inline constexpr size_t kGofCommandTextMax = 511;  // a command before its line feed
inline constexpr size_t kGofCommandSize = kGofCommandTextMax + 2;  // line feed and NUL

// Stored to display. 1 when translated; 0 when the stored text was copied as it stands
// (a string, or a number that names no value).
int ToDisplayValue(const CGofProperty& property, std::string_view stored, std::string* display);
int ToDisplayValue(const CGofProperty& property, const char* stored, char* value,
                   size_t valueSize);

// Display to stored. 1 for arrays and bit masks, else the result of ToStoredItem of the
// chain's target on the whole text.
int ToStoredValue(const CGofProperty& property, std::string_view display, std::string* stored);
int ToStoredValue(const CGofProperty& property, const char* display, char* value,
                  size_t valueSize);

// One display item to its stored form through the property's own value lists (those of
// its UsesValues target, one step, when it has one). 1 when a value list translated it;
// else 0 (booleans too: "1" for TRUE or ON, else "0"; any other item is copied).
int ToStoredItem(const CGofProperty& property, std::string_view item, std::string* stored);
int ToStoredItem(const CGofProperty& property, const char* item, char* itemBuffer,
                 size_t itemSize);

// Console commands. The method's ConsoleCommand is a message template
// (platform/format_message.h): "%1", "%2"... take the texts in order; an insert the caller
// does not give is empty. The result is trimmed of white space at both ends, cut to
// kGofCommandTextMax characters (fewer when commandSize is smaller) and ended with a line
// feed; a malformed template gives a lone line feed. Control characters of the inserts
// (carriage return and line feed above all) become blanks, so no text typed by a user can
// end a command early and start another. 1 when the command fit whole; 0 when it was cut
// (a cut command may have lost its closing quote: callers that type or write it refuse it).
//
// REQUIRES: commandSize >= 2 for room for the line feed (kGofCommandSize holds any command).
int FormatCall(const CGofMethod& method, char* command, size_t commandSize,
               std::initializer_list<std::string_view> inserts);

// FormatCall with the inserts taken from args in order. With args empty the template is
// sent as it is written, without any insert or escape processing.
int FormatCallWithArgs(const CGofMethod& method, char* command, size_t commandSize,
                       const std::vector<std::string>& args);

// The command that sets one property through the game's console. With a method
// "SetProperty": FormatCall of it with the name (%1), the stored value (%2) and the
// varflag text (%3: the stored form of "True" when browserFlag is not 0, else of "False",
// through the property "varflag"; empty when there is none). Without one: the name, a
// blank and the stored value in double quotes, ended with a line feed like every command.
// The name and the value must each stay one insert of that one command: 1 when the
// command was made; 0, with command "", when the name is no single word
// (IsTypablePropertyName), the value could close its quotes or start another command
// (IsTypablePropertyValue), or the command would not fit whole (it would be cut).
int FormatSetProperty(const CGofDocument& document, std::string_view name,
                      std::string_view stored, uint32_t browserFlag, char* command,
                      size_t commandSize);

// Whether every use of the insert ('1' to '9') in a console command template lies between
// double quotes (a template without it counts as quoted).
bool InsertIsQuoted(std::string_view consoleCommand, char insert);
// A property name a console takes as one word that ends nothing: printable, without
// blanks, '"', ';', a backslash, "//" or "/*".
bool IsTypablePropertyName(std::string_view name);
// A value that cannot close the quotes around it: no '"' and no backslash (which some games'
// scripts take as an escape of the closing quote). Outside quotes (quoted false) also no
// ';', "//" or "/*", which end a command or start a comment. Control characters are
// blanked by the formatting, so a line end arrives as a blank.
bool IsTypablePropertyValue(std::string_view value, bool quoted);
