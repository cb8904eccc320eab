// The console's single-byte text (agent replies, GOF files, the profile) shown by Qt:
// every byte is a Latin-1 character, so text with bytes above 127 never vanishes.
#pragma once

#include <string>

#include <QString>

inline QString FromAnsi(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters outside Latin-1 become "?".
inline std::string ToAnsi(const QString& text) { return text.toLatin1().toStdString(); }

// Whether ToAnsi keeps every character of text (each lies within Latin-1).
inline bool FitsAnsi(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() > 0xFF) return false;
  }
  return true;
}

// Refusals of a user name or password that ToAnsi would change: a "?" in its place would
// log on as, or store, something else than what was typed.
inline constexpr char kUserNameCharactersText[] =
    "The user name may hold only characters of the Western European (Latin-1) character set.";
inline constexpr char kPasswordCharactersText[] =
    "The password may hold only characters of the Western European (Latin-1) character set.";

// The same refusal for any other text that goes to the agent or a game (a game server's
// name, map, folder, command line, a property's value): what is named may hold only
// Latin-1, since a "?" would be stored and sent in place of any other character.
inline QString NotAnsiText(const QString& what) {
  return what + " may hold only characters of the Western European (Latin-1) character set.";
}
