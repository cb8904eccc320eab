// The exit command of a game and the check of console text for it.

#include "agent/exit_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>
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

// Words that run text kept earlier: a variable (vstr), a file (exec, execq, stuffcmds),
// the variables a game runs by itself (the start-up file a map change runs, the one it
// runs at every map change, the map cycle's, the next server's), and the script
// consoles' calls of a function named by a text.
constexpr std::string_view kRunnerWords[] = {
    "vstr", "exec", "execq", "stuffcmds", "servercfgfile", "mapchangecfgfile",
    "nextmap", "nextserver", "eval", "call", "schedule"};
// Words whose statement keeps the rest of it as statements to run later.
constexpr std::string_view kKeeperWords[] = {"alias", "bind"};
// Words whose statement sets the variable named next to the rest.
constexpr std::string_view kSetterWords[] = {"set", "seta", "sets", "setu"};
// Bodies inside bodies deeper than this count by any word of theirs.
constexpr int kMaxBodyDepth = 4;

// A byte of a word: a letter, a digit or '_'. Everything else ends a word, as some game
// console ends a word at it (blanks, quotes, ';', '/', '\\', '(', bytes above '~').
bool IsWordByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x80 && (std::isalnum(byte) != 0 || c == '_');
}

// A byte that the games' tokenizers skip between words: blanks, control characters and
// bytes above '~' (a signed char below ' ').
bool IsBlankByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte >= 0x7F;
}

// What the console control types of a byte: TAB, line feed and printable characters (it
// drops other control characters, DEL and the C1 controls).
bool IsTyped(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == '\t' || c == '\n') return true;
  return byte >= ' ' && byte != 0x7F && !(byte >= 0x80 && byte < 0xA0);
}

// The first word of text at or after from: its start and end (equal when it has none).
struct Word {
  size_t begin = 0;
  size_t end = 0;
};
Word NextWord(std::string_view text, size_t from) {
  Word word;
  word.begin = std::min(from, text.size());
  while (word.begin < text.size() && !IsWordByte(text[word.begin])) ++word.begin;
  word.end = word.begin;
  while (word.end < text.size() && IsWordByte(text[word.end])) ++word.end;
  return word;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsListed(std::string_view word, std::span<const std::string_view> words) {
  return !word.empty() && std::any_of(words.begin(), words.end(), [word](std::string_view listed) {
           return listed.size() == word.size() && StartsIgnoringCase(listed, word);
         });
}

// A word that more text right after it could still make one of words.
bool CouldGrowInto(std::string_view word, std::span<const std::string_view> words) {
  return !word.empty() && std::any_of(words.begin(), words.end(), [word](std::string_view listed) {
           return StartsIgnoringCase(listed, word);
         });
}

// The words the check looks for in one game.
struct Vocabulary {
  std::vector<std::string_view> guarded;  // "quit", the exit word and the runner words
  std::vector<std::string_view> growing;  // those, the keeper and the setter words
  bool callForm = false;                  // the exit command is a call: "quit();"
};

Vocabulary MakeVocabulary(const char* exitCommand) {
  Vocabulary words;
  const std::string_view exit = exitCommand != nullptr ? exitCommand : "";
  words.guarded.push_back(kDefaultExitCommand);
  const Word exitWord = NextWord(exit, 0);
  if (exitWord.end > exitWord.begin) {
    words.guarded.push_back(exit.substr(exitWord.begin, exitWord.end - exitWord.begin));
    size_t next = exitWord.end;
    while (next < exit.size() && IsBlankByte(exit[next])) ++next;
    words.callForm = next < exit.size() && exit[next] == '(';
  }
  words.guarded.insert(words.guarded.end(), std::begin(kRunnerWords), std::end(kRunnerWords));
  words.growing = words.guarded;
  words.growing.insert(words.growing.end(), std::begin(kKeeperWords), std::end(kKeeperWords));
  words.growing.insert(words.growing.end(), std::begin(kSetterWords), std::end(kSetterWords));
  return words;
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

// Whether any word of text is guarded.
bool HasGuardedWord(std::string_view text, const Vocabulary& words) {
  for (Word word = NextWord(text, 0); word.end > word.begin; word = NextWord(text, word.end)) {
    if (IsListed(text.substr(word.begin, word.end - word.begin), words.guarded)) return true;
  }
  return false;
}

bool StatementsRunGuarded(std::string_view text, bool open, const Vocabulary& words, int depth);

// What an alias or a key keeps (rest: its statement after the keeper word) runs a guarded
// word: the text after the name or key, its quotes as blanks (a game keeps the words
// without them), read as statements. A name that games read differently (a word glued to
// other bytes) leaves the body unknown: then any guarded word of the rest counts.
bool BodyRunsGuarded(std::string_view rest, const Vocabulary& words, int depth) {
  size_t pos = 0;
  if (pos < rest.size() && !IsBlankByte(rest[pos]) && rest[pos] != '"') {
    return HasGuardedWord(rest, words);
  }
  while (pos < rest.size() && IsBlankByte(rest[pos])) ++pos;
  if (pos < rest.size() && rest[pos] == '"') {
    const size_t close = rest.find('"', pos + 1);
    pos = close == std::string_view::npos ? rest.size() : close + 1;
  } else {
    const size_t name = pos;
    while (pos < rest.size() && IsWordByte(rest[pos])) ++pos;
    if (pos == name && pos < rest.size()) return HasGuardedWord(rest, words);
    if (pos < rest.size() && !IsBlankByte(rest[pos])) return HasGuardedWord(rest, words);
  }
  std::string body(rest.substr(pos));
  if (depth >= kMaxBodyDepth) return HasGuardedWord(body, words);
  std::replace(body.begin(), body.end(), '"', ' ');
  return StatementsRunGuarded(body, false, words, depth + 1) ||
         StatementsRunGuarded(WithCommentsBlank(body), false, words, depth + 1);
}

// One statement runs a guarded word or keeps one for later. unfinished: the next text typed
// goes on with it.
bool StatementRunsGuarded(std::string_view statement, bool unfinished, const Vocabulary& words,
                          int depth) {
  const Word command = NextWord(statement, 0);
  if (command.end == command.begin) return false;
  const std::string_view word = statement.substr(command.begin, command.end - command.begin);
  if (IsListed(word, words.guarded)) return true;
  if (unfinished && command.end == statement.size() && CouldGrowInto(word, words.growing)) {
    return true;
  }
  if (IsListed(word, kSetterWords)) {
    // The next text may still name the variable; a variable the game runs keeps text.
    if (unfinished) return true;
    const Word name = NextWord(statement, command.end);
    return IsListed(statement.substr(name.begin, name.end - name.begin), words.guarded);
  }
  if (IsListed(word, kKeeperWords)) {
    if (unfinished) return true;  // the next text may add to the body
    return BodyRunsGuarded(statement.substr(command.end), words, depth);
  }
  return false;
}

// text read as statements, as the games split them: at ';' outside double quotes and at
// each line end (which also closes a quote). open: the next text typed goes on with the
// last line, so a quote left open there counts.
bool StatementsRunGuarded(std::string_view text, bool open, const Vocabulary& words, int depth) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' || (c == ';' && !quoted)) {
      if (StatementRunsGuarded(text.substr(start, i - start), false, words, depth)) return true;
      start = i + 1;
      quoted = false;
    }
  }
  if (open && quoted) return true;
  return StatementRunsGuarded(text.substr(start), open, words, depth);
}

// For a game whose exit is a call: a guarded word that is called, with blanks or nothing
// yet between it and its '(' (the next text may bring it), or a last word that could grow
// into one. Strings are read as code too.
bool CallsGuarded(std::string_view text, const Vocabulary& words) {
  for (Word word = NextWord(text, 0); word.end > word.begin; word = NextWord(text, word.end)) {
    const std::string_view name = text.substr(word.begin, word.end - word.begin);
    if (word.end == text.size() && CouldGrowInto(name, words.guarded)) return true;
    if (!IsListed(name, words.guarded)) continue;
    size_t next = word.end;
    while (next < text.size() && IsBlankByte(text[next])) ++next;
    if (next == text.size() || text[next] == '(') return true;
  }
  return false;
}

// A word with a TAB right after it (which asks the game to complete it) that could grow
// into a listed word.
bool CompletesListedWord(std::string_view typed, const Vocabulary& words) {
  for (Word word = NextWord(typed, 0); word.end > word.begin; word = NextWord(typed, word.end)) {
    if (word.end < typed.size() && typed[word.end] == '\t' &&
        CouldGrowInto(typed.substr(word.begin, word.end - word.begin), words.growing)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int TypesExitCommand(std::string_view text, const char* exitCommand) {
  const Vocabulary words = MakeVocabulary(exitCommand);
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
  if (CompletesListedWord(typed, words)) return 1;
  // A game without comments takes the text as typed; either reading may run the exit.
  for (const std::string& reading : {typed, WithCommentsBlank(typed)}) {
    if (StatementsRunGuarded(reading, true, words, 0)) return 1;
    if (words.callForm && CallsGuarded(reading, words)) return 1;
  }
  return 0;
}

int TypesServerExitCommand(const ServerId& server, std::string_view text) {
  char gameId[kGameNameSize];
  LoadServerGameId(server, gameId, sizeof gameId);  // none: only "quit"
  char exitCommand[kMaxExitCommand + 1];
  GetGameExitCommand(gameId, exitCommand, sizeof exitCommand);
  return TypesExitCommand(text, exitCommand);
}
