// A GOF file as the agent and the settings utility load it, then value translation and
// command building over what it declares. The input is the file, then a NUL byte, then
// values to translate, one per line (the seeds are the tests' GOF fixtures, some with
// values appended).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/gof_document.h"
#include "shared/gof_values.h"
#include "testing/fuzz_input.h"

namespace {

constexpr size_t kMaxRecords = 32;  // records translated per input, to keep each run short
constexpr size_t kMaxValues = 8;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < kMaxValues) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Whether a template writes a line break of its own: a CR or LF, or the escapes %n and %r.
bool TemplateBreaksLines(std::string_view pattern) {
  if (pattern.find_first_of("\r\n") != std::string_view::npos) return true;
  for (size_t at = pattern.find('%'); at != std::string_view::npos && at + 1 < pattern.size();
       at = pattern.find('%', at + 2)) {
    if (pattern[at + 1] == 'n' || pattern[at + 1] == 'r') return true;
  }
  return false;
}

// A command ends with a line feed within its buffer; when the template itself is one line,
// no insert can make it two.
void CheckCommand(const char* command, size_t size, std::string_view pattern) {
  const size_t length = strnlen(command, size);
  FuzzCheck(length < size, "a command ends within its buffer");
  FuzzCheck(length >= 1 && command[length - 1] == '\n', "a command ends with a line feed");
  if (TemplateBreaksLines(pattern)) return;
  for (size_t i = 0; i + 1 < length; ++i) {
    FuzzCheck(command[i] != '\n' && command[i] != '\r', "one command, one line");
  }
}

void Translate(const CGofProperty& property, const std::vector<std::string>& values) {
  std::string text;
  char buffer[kGofValueSize];
  char item[kGofItemSize];
  std::vector<std::string> tries = values;
  tries.push_back(property.defaultValue);
  for (const std::string& value : tries) {
    ToDisplayValue(property, value, &text);
    ToStoredValue(property, text, &text);
    ToStoredValue(property, value, &text);
    ToStoredItem(property, value, &text);
    for (const size_t size : {size_t{1}, size_t{7}, sizeof buffer}) {
      ToDisplayValue(property, value.c_str(), buffer, size);
      FuzzCheck(strnlen(buffer, size) < size, "display value within its buffer");
      ToStoredValue(property, value.c_str(), buffer, size);
      FuzzCheck(strnlen(buffer, size) < size, "stored value within its buffer");
    }
    ToStoredItem(property, value.c_str(), item, sizeof item);
    FuzzCheck(strnlen(item, sizeof item) < sizeof item, "item within its buffer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const std::string file = input.TakeUntil(std::string_view("\0", 1));
  const std::vector<std::string> values = SplitLines(input.TakeUntil(std::string_view("\0", 1)));

  CGofDocument document;
  const std::string path = WriteFuzzFile("fuzz.gof", file.data(), file.size());
  document.Load(path.c_str());

  size_t records = 0;
  for (const std::shared_ptr<const CGofProperty>& property : document.GetProperties()) {
    if (++records > kMaxRecords) break;
    Translate(*property, values);
    CGofProperty found;
    FuzzCheck(document.FindProperty(property->name, &found) == 1, "a declared property is found");
  }
  char command[kGofCommandSize];
  records = 0;
  for (const CGofMethod& method : document.GetMethods()) {
    if (++records > kMaxRecords) break;
    for (size_t i = 0; i < method.parameters.size() && i < kMaxRecords; ++i) {
      Translate(method.parameters[i], values);
    }
    FormatCallWithArgs(method, command, sizeof command, values);
    CheckCommand(command, sizeof command, method.consoleCommand);
    FormatCallWithArgs(method, command, sizeof command, {});
    CheckCommand(command, sizeof command, method.consoleCommand);
    const std::string first = values.empty() ? std::string() : values[0];
    FormatCall(method, command, 16, {first, first});
    CheckCommand(command, 16, method.consoleCommand);
  }
  for (const std::string& value : values) {
    // A name or value that could add a command is refused: no command at all.
    if (!FormatSetProperty(document, value, value, 1, command, sizeof command)) {
      FuzzCheck(command[0] == '\0', "a refused property leaves no command");
      continue;
    }
    CGofMethod setProperty;
    document.FindMethod("SetProperty", &setProperty);
    CheckCommand(command, sizeof command, setProperty.consoleCommand);
  }
  // Loading again over the same document, as the agent does for every start.
  document.Load(path.c_str());
  return 0;
}
