// The exit command of a game and the check of console text for it.

#include "agent/exit_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>
#include <strings.h>

#include "shared/game_ini.h"
#include "agent/game_server_record.h"

void GetGameExitCommand(const char* gameId, char* output, size_t outSize) {
  CGameIni game;
  if (gameId == nullptr || gameId[0] == '\0' || !game.SelectGame(gameId) ||
      !game.GetExitCommand(output, outSize) || output[0] == '\0') {
    std::snprintf(output, outSize, "%s", kDefaultExitCommand);
  }
}

namespace {

// Words that run text stored earlier: a variable (vstr), a file (exec, stuffcmds, the
// start-up file a map change runs), the map cycle's variable, and the script consoles'
// calls of a function named by a text.
constexpr std::string_view kRunnerWords[] = {"vstr", "exec", "stuffcmds", "servercfgfile",
                                             "nextmap", "eval", "call", "schedule"};

// A byte of a word: a letter, a digit or '_'. Everything else ends a word, as some game
// console ends a word at it (blanks, quotes, ';', '/', '\\', '(', bytes above '~').
bool IsWordByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x80 && (std::isalnum(byte) != 0 || c == '_');
}

// What the console control types of a byte: TAB, line feed and printable characters (it
// drops other control characters, DEL and the C1 controls).
bool IsTyped(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == '\t' || c == '\n') return true;
  return byte >= ' ' && byte != 0x7F && !(byte >= 0x80 && byte < 0xA0);
}

// The first word of a text ("" when it has none).
std::string_view FirstWord(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !IsWordByte(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && IsWordByte(text[end])) ++end;
  return text.substr(start, end - start);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The typed text with each "/* */" comment (to the end when not closed) and each "//"
// comment (to the line's end) as a blank: some games skip those and end a word where one
// begins.
std::string WithCommentsBlank(std::string_view typed) {
  std::string text;
  size_t i = 0;
  while (i < typed.size()) {
    if (typed.compare(i, 2, "/*") == 0) {
      const size_t close = typed.find("*/", i + 1);  // "/*/" is closed already
      i = close == std::string_view::npos ? typed.size() : close + 2;
      text += ' ';
    } else if (typed.compare(i, 2, "//") == 0) {
      i = std::min(typed.find('\n', i), typed.size());
      text += ' ';
    } else {
      text += typed[i++];
    }
  }
  return text;
}

// 1 when a word of typed is one of words, or could still grow into one: the last word
// when nothing follows it (the next text typed goes on with it), or a word with a TAB
// right after it (which asks the game to complete it).
int TypesListedWord(std::string_view typed, const std::vector<std::string_view>& words) {
  size_t i = 0;
  while (i < typed.size()) {
    if (!IsWordByte(typed[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < typed.size() && IsWordByte(typed[i])) ++i;
    const std::string_view word = typed.substr(start, i - start);
    const bool open = i == typed.size() || typed[i] == '\t';
    for (const std::string_view listed : words) {
      if (EqualsIgnoringCase(word, listed)) return 1;
      if (open && StartsIgnoringCase(listed, word)) return 1;
    }
  }
  return 0;
}

}  // namespace

int TypesExitCommand(std::string_view text, const char* exitCommand) {
  std::vector<std::string_view> words{kDefaultExitCommand};
  const std::string_view exitWord = FirstWord(exitCommand != nullptr ? exitCommand : "");
  if (!exitWord.empty()) words.push_back(exitWord);
  words.insert(words.end(), std::begin(kRunnerWords), std::end(kRunnerWords));
  std::string typed;
  for (const char c : text) {
    if (IsTyped(c)) typed += c;
  }
  // A line left in a comment (or on a '/' that may start one) can have it closed by the
  // next text typed, right before an exit word.
  const std::string_view line = std::string_view(typed).substr(typed.rfind('\n') + 1);
  const size_t comment = line.rfind("/*");
  if ((!line.empty() && line.back() == '/') ||
      (comment != std::string_view::npos && line.find("*/", comment + 1) == std::string_view::npos)) {
    return 1;
  }
  // A game without comments takes the text as typed; either reading may run the exit.
  return TypesListedWord(typed, words) || TypesListedWord(WithCommentsBlank(typed), words) ? 1 : 0;
}

int TypesServerExitCommand(const ServerId& server, std::string_view text) {
  char gameId[kGameNameSize];
  LoadServerGameId(server, gameId, sizeof gameId);  // none: only "quit"
  char exitCommand[kMaxExitCommand + 1];
  GetGameExitCommand(gameId, exitCommand, sizeof exitCommand);
  return TypesExitCommand(text, exitCommand);
}
