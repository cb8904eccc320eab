#include "platform/registry/tool_main.h"

#include <cstdio>
#include <exception>

#include "platform/registry/registry.h"

int RunTool(const char* name, int (*body)(int, char**), int argc, char** argv) {
  int code = 0;
  std::string error;
  try {
    code = body(argc, argv);
  } catch (const ToolFailure& failure) {
    code = failure.exitCode;
    error = failure.message;
  } catch (const std::exception& e) {
    code = 1;
    error = e.what();
  }
  RegCloseHives();
  if (std::fflush(stdout) != 0 && error.empty()) {
    code = 1;
    error = "cannot write the output";
  }
  if (!error.empty()) {
    for (char& c : error) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    std::fprintf(stderr, "%s: ERROR: %s\n", name, error.c_str());
  }
  return code;
}
