#include "shared/gof_lexer.h"

#include <cstring>

namespace {

bool IsWordStart(unsigned char c) { return IsGofLetter(c) || c == '_'; }
bool IsWord(unsigned char c) { return IsWordStart(c) || IsGofDigit(c); }

unsigned char LowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool PunctuationKind(char c, GofTokenKind* kind) {
  switch (c) {
    case '(': *kind = GofTokenKind::TokLParen; return true;
    case ')': *kind = GofTokenKind::TokRParen; return true;
    case '[': *kind = GofTokenKind::TokLBracket; return true;
    case ']': *kind = GofTokenKind::TokRBracket; return true;
    case '+': *kind = GofTokenKind::TokPlus; return true;
    case '-': *kind = GofTokenKind::TokMinus; return true;
    case '=': *kind = GofTokenKind::TokEquals; return true;
    case ';': *kind = GofTokenKind::TokSemicolon; return true;
    case '{': *kind = GofTokenKind::TokLBrace; return true;
    case '}': *kind = GofTokenKind::TokRBrace; return true;
    case '*': *kind = GofTokenKind::TokStar; return true;
    case '/': *kind = GofTokenKind::TokSlash; return true;
    case ',': *kind = GofTokenKind::TokComma; return true;
    case '.': *kind = GofTokenKind::TokDot; return true;
    default: return false;
  }
}

void CopyToken(const GofToken& from, GofToken* to) {
  to->kind = from.kind;
  std::memcpy(to->text, from.text, std::strlen(from.text) + 1);
}

}  // namespace

bool GofEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(static_cast<unsigned char>(a[i])) !=
        LowerAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

CGofLexer::CGofLexer(const char* path) : file_(path) {
  Reset(reinterpret_cast<const char*>(file_.View()), file_.Size());
}

CGofLexer::CGofLexer(const char* text, size_t length) { Reset(text, length); }

void CGofLexer::Reset(const char* start, size_t length) {
  current_ = start;
  end_ = start == nullptr ? nullptr : start + length;
  line_ = 1;
  column_ = 1;
  saved_ = Here();
}

char CGofLexer::Peek(size_t ahead) const {
  // AtEnd is false here, so current_ < end_ and the subtraction is sound.
  if (static_cast<size_t>(end_ - current_) <= ahead) return '\0';
  return current_[ahead];
}

void CGofLexer::Advance() {
  if (AtEnd()) return;
  if (*current_ == '\n') {
    ++line_;
    column_ = 0;
  }
  column_ += *current_ == '\t' ? 3 : 1;
  ++current_;
}

void CGofLexer::GoTo(const Position& p) {
  current_ = p.current;
  line_ = p.line;
  column_ = p.column;
}

void CGofLexer::SavePosition() { saved_ = Here(); }

void CGofLexer::RestorePosition() { GoTo(saved_); }

void CGofLexer::SkipBlanksAndComments() {
  while (!AtEnd()) {
    const char c = *current_;
    if (IsGofWhiteSpace(static_cast<unsigned char>(c))) {
      Advance();
    } else if (c == '/' && Peek(1) == '/') {
      while (!AtEnd() && *current_ != '\n') Advance();
      Advance();  // the line feed
    } else if (c == '/' && Peek(1) == '*') {
      Advance();
      Advance();
      while (!AtEnd() && !(*current_ == '*' && Peek(1) == '/')) Advance();
      Advance();  // "*/"
      Advance();
    } else {
      return;
    }
  }
}

CGofLexer::StringRead CGofLexer::ReadString(char* out, size_t capacity, size_t* length) {
  StringRead status = StringRead::kOk;
  size_t n = 0;
  Advance();  // the opening quote
  for (;;) {
    if (AtEnd()) {
      status = StringRead::kMalformed;
      break;
    }
    char c = *current_;
    Advance();
    if (c == '"') break;
    if (c == '\\') {
      if (AtEnd()) {
        status = StringRead::kMalformed;
        break;
      }
      const char escaped = *current_;
      Advance();
      switch (escaped) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        default:
          status = StringRead::kMalformed;  // dropped; read on to the closing quote
          continue;
      }
    }
    if (n + 1 < capacity) {
      out[n++] = c;
    } else if (status == StringRead::kOk) {
      status = StringRead::kTooLong;  // consumed on, not stored
    }
  }
  if (capacity > 0) out[n] = '\0';
  *length = n;
  return status;
}

GofTokenKind CGofLexer::ReadJoinedString(GofToken* token) {
  size_t length = 0;
  const StringRead first = ReadString(token->text, kGofTokenTextSize, &length);
  bool error = first != StringRead::kOk;
  // Joining looks ahead with a position of its own, so a caller's saved position stays.
  Position behind = Here();
  for (;;) {
    SkipBlanksAndComments();
    if (AtEnd() || *current_ != '"') break;
    size_t added = 0;
    const StringRead next =
        ReadString(token->text + length, kGofTokenTextSize - length, &added);
    if (next == StringRead::kMalformed) {
      token->text[length] = '\0';  // not joined: it comes as the next token
      break;
    }
    // A well-formed string that does not fit is still taken: the whole run is one
    // over-long token.
    if (next == StringRead::kTooLong) error = true;
    length += added;
    behind = Here();
  }
  GoTo(behind);
  return error ? GofTokenKind::TokError : GofTokenKind::TokString;
}

GofTokenKind CGofLexer::ReadRun(GofToken* token, bool word, GofTokenKind kind) {
  size_t n = 0;
  bool tooLong = false;
  while (!AtEnd()) {
    const unsigned char c = static_cast<unsigned char>(*current_);
    if (word ? !IsWord(c) : !IsGofDigit(c)) break;
    if (n < kGofTokenTextMax) {
      token->text[n++] = static_cast<char>(c);
    } else {
      tooLong = true;
    }
    Advance();
  }
  token->text[n] = '\0';
  return tooLong ? GofTokenKind::TokError : kind;
}

bool CGofLexer::NextToken(GofToken* token) {
  SkipBlanksAndComments();
  if (AtEnd()) {
    token->kind = GofTokenKind::TokEnd;
    token->text[0] = '\0';
    return false;
  }
  const char c = *current_;
  const unsigned char u = static_cast<unsigned char>(c);
  GofTokenKind kind;
  if (c == '"') {
    kind = ReadJoinedString(token);
  } else if (PunctuationKind(c, &kind)) {
    Advance();
  } else if (IsWordStart(u)) {
    kind = ReadRun(token, true, GofTokenKind::TokIdentifier);
  } else if (IsGofDigit(u)) {
    kind = ReadRun(token, false, GofTokenKind::TokNumber);
  } else {
    kind = GofTokenKind::TokError;  // not consumed: every later call stops here again
  }
  token->kind = kind;
  return kind != GofTokenKind::TokError;
}

bool CGofLexer::Expect(GofTokenKind kind, GofToken* token) {
  GofToken read;
  if (!NextToken(&read) || read.kind != kind) return false;
  if (token != nullptr) CopyToken(read, token);
  return true;
}

bool CGofLexer::ExpectKeyword(GofTokenKind kind, const char* text) {
  GofToken read;
  return Expect(kind, &read) && std::strcmp(read.text, text) == 0;
}
