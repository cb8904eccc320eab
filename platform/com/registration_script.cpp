#include "platform/com/registration_script.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/trace.h"

namespace {

struct Token {
  std::string text;
  bool quoted = false;
  bool equals = false;  // the "=" between a name and its data
};

// One line of a script, checked and with its replacements made.
struct Statement {
  enum Kind { kKey, kValue };
  Kind kind = kKey;
  HKEY root = nullptr;
  std::string path;        // below the root
  std::string valueName;   // value lines ("" is the key's default value)
  bool hasData = false;    // key lines with "= TEXT"; always for value lines
  bool isDword = false;
  std::string text;        // REG_SZ data
  uint32_t dword = 0;
};

bool SameWord(std::string_view a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) &&
         strncasecmp(a.data(), b, a.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error) {
  size_t pos = 0;
  while (pos < line.size()) {
    if (IsBlank(line[pos])) {
      ++pos;
      continue;
    }
    Token token;
    if (line[pos] == '=') {
      token.equals = true;
      ++pos;
    } else if (line[pos] == '"') {
      token.quoted = true;
      ++pos;
      for (;;) {
        if (pos >= line.size()) {
          *error = "a double quote is not closed";
          return false;
        }
        if (line[pos] == '"') {
          if (pos + 1 < line.size() && line[pos + 1] == '"') {
            token.text += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        token.text += line[pos++];
      }
    } else {
      while (pos < line.size() && !IsBlank(line[pos]) && line[pos] != '"' && line[pos] != '=') {
        token.text += line[pos++];
      }
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool Substitute(const std::string& text, const ScriptReplacement* replacements, size_t count,
                std::string* out, std::string* error) {
  out->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t percent = text.find('%', pos);
    if (percent == std::string::npos) {
      out->append(text, pos, std::string::npos);
      break;
    }
    out->append(text, pos, percent - pos);
    if (percent + 1 < text.size() && text[percent + 1] == '%') {
      *out += '%';
      pos = percent + 2;
      continue;
    }
    const size_t close = text.find('%', percent + 1);
    const std::string name =
        close == std::string::npos ? std::string() : text.substr(percent + 1, close - percent - 1);
    bool valid = !name.empty();
    for (const char c : name) valid = valid && IsNameCharacter(c);
    if (!valid) {
      *error = "a \"%\" that begins no replacement (write %% for one)";
      return false;
    }
    const ScriptReplacement* found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; ++i) {
      if (replacements[i].name != nullptr && name == replacements[i].name) found = &replacements[i];
    }
    if (found == nullptr) {
      *error = "no replacement for %" + name + "%";
      return false;
    }
    if (found->value != nullptr) out->append(found->value);
    pos = close + 1;
  }
  return true;
}

// Keys that others' keys live under: never deleted by a script.
bool IsSharedKey(HKEY root, const std::vector<std::string_view>& names) {
  size_t first = 0;
  if (root != HKEY_CLASSES_ROOT) {
    // HKLM and HKCU: "SOFTWARE" and "SOFTWARE\Classes" with what HKCR shares below it.
    if (names.size() == 1 && SameWord(names[0], "SOFTWARE")) return true;
    if (names.size() < 2 || !SameWord(names[0], "SOFTWARE") || !SameWord(names[1], "Classes")) {
      return false;
    }
    if (names.size() == 2) return true;
    first = 2;
  }
  if (names.size() != first + 1) return false;
  for (const char* shared : {"CLSID", "Interface", "TypeLib", "AppID"}) {
    if (SameWord(names[first], shared)) return true;
  }
  return false;
}

bool ParsePath(const std::string& text, bool isKeyLine, Statement* statement,
               std::string* error) {
  const size_t slash = text.find('\\');
  const std::string rootName = text.substr(0, slash);
  if (SameWord(rootName, "HKCR") || SameWord(rootName, "HKEY_CLASSES_ROOT")) {
    statement->root = HKEY_CLASSES_ROOT;
  } else if (SameWord(rootName, "HKLM") || SameWord(rootName, "HKEY_LOCAL_MACHINE")) {
    statement->root = HKEY_LOCAL_MACHINE;
  } else if (SameWord(rootName, "HKCU") || SameWord(rootName, "HKEY_CURRENT_USER")) {
    statement->root = HKEY_CURRENT_USER;
  } else {
    *error = "the path \"" + text + "\" does not begin with HKCR, HKLM or HKCU";
    return false;
  }
  if (slash == std::string::npos) {
    *error = "the path \"" + text + "\" names no key below its root";
    return false;
  }
  statement->path = text.substr(slash + 1);
  std::vector<std::string_view> names;
  std::string_view rest = statement->path;
  for (;;) {
    const size_t next = rest.find('\\');
    const std::string name(rest.substr(0, next));
    if (!RegIsValidKeyName(name.c_str())) {
      *error = "the path \"" + text + "\" holds a key name that cannot be";
      return false;
    }
    names.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  if (isKeyLine && IsSharedKey(statement->root, names)) {
    *error = "the key \"" + text + "\" is shared and would be deleted with others' keys";
    return false;
  }
  return true;
}

bool ParseDword(std::string_view text, uint32_t* value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    number = number * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

bool ParseLine(std::string_view line, const ScriptReplacement* replacements, size_t count,
               std::vector<Statement>* statements, std::string* error) {
  size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size() || line[first] == '#' || line[first] == ';') return true;
  std::vector<Token> tokens;
  if (!Tokenize(line, &tokens, error)) return false;
  for (Token& token : tokens) {
    if (token.equals) continue;
    std::string replaced;
    if (!Substitute(token.text, replacements, count, &replaced, error)) return false;
    token.text = std::move(replaced);
  }
  const auto isField = [&](size_t i) { return i < tokens.size() && !tokens[i].equals; };
  const auto isEquals = [&](size_t i) { return i < tokens.size() && tokens[i].equals; };
  Statement statement;
  const bool isWord = !tokens[0].quoted && !tokens[0].equals;
  if (isWord && SameWord(tokens[0].text, "key")) {
    statement.kind = Statement::kKey;
    if (!(isField(1) && (tokens.size() == 2 || (tokens.size() == 4 && isEquals(2) && isField(3))))) {
      *error = "a key line is: key PATH [= TEXT]";
      return false;
    }
    if (!ParsePath(tokens[1].text, true, &statement, error)) return false;
    statement.hasData = tokens.size() == 4;
    if (statement.hasData) statement.text = tokens[3].text;
  } else if (isWord && SameWord(tokens[0].text, "value")) {
    statement.kind = Statement::kValue;
    if (!(tokens.size() == 5 && isField(1) && isField(2) && isEquals(3) && isField(4))) {
      *error = "a value line is: value PATH NAME = TEXT (or = dword:N)";
      return false;
    }
    if (!ParsePath(tokens[1].text, false, &statement, error)) return false;
    statement.valueName = tokens[2].text;
    statement.hasData = true;
    const Token& data = tokens[4];
    if (!data.quoted && data.text.size() >= 6 && SameWord(data.text.substr(0, 6), "dword:")) {
      statement.isDword = true;
      if (!ParseDword(std::string_view(data.text).substr(6), &statement.dword)) {
        *error = "\"" + data.text + "\" is no 32-bit number";
        return false;
      }
    } else {
      statement.text = data.text;
    }
  } else {
    *error = "a line begins with key or value";
    return false;
  }
  statements->push_back(std::move(statement));
  return true;
}

bool ParseScript(const char* script, const ScriptReplacement* replacements, size_t count,
                 std::vector<Statement>* statements, std::string* error) {
  if (script == nullptr) {
    *error = "no script";
    return false;
  }
  std::string_view rest = script;
  int lineNumber = 0;
  while (!rest.empty()) {
    ++lineNumber;
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::string why;
    if (!ParseLine(line, replacements, count, statements, &why)) {
      *error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
  }
  return true;
}

LSTATUS Register(const Statement& statement) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyEx(statement.root, statement.path.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  if (statement.hasData) {
    const char* name = statement.kind == Statement::kValue ? statement.valueName.c_str() : nullptr;
    if (statement.isDword) {
      rc = RegSetValueEx(key, name, 0, REG_DWORD,
                         reinterpret_cast<const uint8_t*>(&statement.dword), 4);
    } else {
      rc = RegSetValueEx(key, name, 0, REG_SZ,
                         reinterpret_cast<const uint8_t*>(statement.text.c_str()),
                         static_cast<uint32_t>(statement.text.size() + 1));
    }
  }
  RegCloseKey(key);
  return rc;
}

LSTATUS Unregister(const Statement& statement) {
  if (statement.kind == Statement::kKey) {
    const LSTATUS rc = RegDeleteTree(statement.root, statement.path.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyEx(statement.root, statement.path.c_str(), 0, KEY_SET_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteValue(key, statement.valueName.c_str());
  RegCloseKey(key);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Unregisters statements [0, end) from the last to the first; the first failure.
LSTATUS UnregisterAll(const std::vector<Statement>& statements, size_t end) {
  LSTATUS first = ERROR_SUCCESS;
  for (size_t i = end; i-- > 0;) {
    const LSTATUS rc = Unregister(statements[i]);
    if (first == ERROR_SUCCESS) first = rc;
  }
  return first;
}

}  // namespace

int CheckRegistrationScript(const char* script, const ScriptReplacement* replacements,
                            size_t count, std::string* error) {
  std::vector<Statement> statements;
  std::string why;
  if (ParseScript(script, replacements, count, &statements, &why)) return 1;
  if (error != nullptr) *error = why;
  return 0;
}

HRESULT ApplyRegistrationScript(const char* script, const ScriptReplacement* replacements,
                                size_t count, bool registering) {
  std::vector<Statement> statements;
  std::string error;
  if (!ParseScript(script, replacements, count, &statements, &error)) {
    OutputDebugString(("registration script: " + error + "\n").c_str());
    return E_INVALIDARG;
  }
  if (!registering) return HRESULT_FROM_WIN32(UnregisterAll(statements, statements.size()));
  for (size_t i = 0; i < statements.size(); ++i) {
    const LSTATUS rc = Register(statements[i]);
    if (rc != ERROR_SUCCESS) {
      // Keys made before the failing line go again: no half registration stays.
      UnregisterAll(statements, i + 1);
      return HRESULT_FROM_WIN32(rc);
    }
  }
  return S_OK;
}

std::string MakeClassRegistrationScript(std::string_view progId,
                                        std::string_view versionIndependentProgId,
                                        std::string_view className) {
  // Every name goes into a quoted field with its quotes and percent signs doubled, so
  // that it is taken as plain text and never as a replacement.
  const auto quoted = [](std::string_view text) {
    std::string field = "\"";
    for (const char c : text) {
      if (c == '"' || c == '%') field += c;
      field += c;
    }
    return field + '"';
  };
  const std::string progKey = "HKCR\\" + std::string(progId);
  const std::string independentKey = "HKCR\\" + std::string(versionIndependentProgId);
  const std::string display = quoted(std::string(className) + " Class");
  std::string script;
  const auto line = [&script](const std::string& text) { script.append(text).append("\n"); };
  line("key   " + quoted(progKey) + " = " + display);
  line("key   " + quoted(progKey + "\\CLSID") + " = \"%CLSID%\"");
  line("key   " + quoted(independentKey) + " = " + display);
  line("key   " + quoted(independentKey + "\\CLSID") + " = \"%CLSID%\"");
  line("key   " + quoted(independentKey + "\\CurVer") + " = " + quoted(progId));
  line("key   HKCR\\CLSID\\%CLSID% = " + display);
  line("key   HKCR\\CLSID\\%CLSID%\\ProgID = " + quoted(progId));
  line("key   HKCR\\CLSID\\%CLSID%\\VersionIndependentProgID = " +
       quoted(versionIndependentProgId));
  line("key   HKCR\\CLSID\\%CLSID%\\InprocServer32 = \"%MODULE%\"");
  line("value HKCR\\CLSID\\%CLSID%\\InprocServer32 ThreadingModel = \"Both\"");
  return script;
}
