// zvregsvr: registers or unregisters an in-process COM server library, as installation
// steps and administrators do with regsvr32 on Windows.
//
//   zvregsvr [/u] [/s] library.so
//
// Loads the library and calls its DllRegisterServer (or, with /u, DllUnregisterServer),
// which writes its classes into (or takes them out of) the machine store under
// $ZENTAVEL_ROOT. /s leaves out the success line; errors are always one line on standard
// error that begins with "zvregsvr: ERROR: " (platform/registry/tool_main.h). Options may be
// written with "-" as well and in either letter case. Exit codes are regsvr32's: 0 done,
// 1 wrong command line (or standard output cannot be written), 3 the library cannot be
// loaded, 4 it lacks the entry point, 5 the entry point failed.

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/registry/tool_main.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitLoad = 3;
constexpr int kExitEntry = 4;
constexpr int kExitFailed = 5;

constexpr const char kHelp[] =
    "Usage: zvregsvr [/u] [/s] library.so\n"
    "\n"
    "Registers the in-process COM server library.so in the machine store (under\n"
    "$ZENTAVEL_ROOT, default /var/lib/zentavel) by calling its DllRegisterServer.\n"
    "  /u   unregister: call DllUnregisterServer instead\n"
    "  /s   silent: no line on success (errors are still shown)\n"
    "Exit code: 0 done, 1 wrong command line, 3 cannot load the library,\n"
    "4 the library lacks the entry point, 5 the entry point failed.\n";

[[noreturn]] void Error(int code, const std::string& message) { throw ToolFailure{code, message}; }

bool IsOption(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') &&
         arg[2] == '\0';
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  const std::string name = HresultName(hr);
  return name.empty() ? text : std::string(text) + " (" + name + ")";
}

int Main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::string(arg) == "--help" || IsOption(arg, '?') || IsOption(arg, 'h')) {
      std::fputs(kHelp, stdout);
      return kExitDone;
    }
    if (IsOption(arg, 'u')) {
      unregister = true;
    } else if (IsOption(arg, 's')) {
      silent = true;
    } else if ((arg[0] == '/' || arg[0] == '-') && arg[1] != '\0' && arg[2] == '\0') {
      Error(kExitUsage, std::string("unknown option ") + arg + " (zvregsvr --help)");
    } else if (library != nullptr) {
      Error(kExitUsage, "one library at a time (zvregsvr --help)");
    } else {
      library = arg;
    }
  }
  if (library == nullptr || library[0] == '\0') {
    Error(kExitUsage, "no library given (zvregsvr --help)");
  }

  // A name without a folder means the file in the current folder, never one found along
  // the loader's search paths.
  std::string path = library;
  if (path.find('/') == std::string::npos) path = "./" + path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    Error(kExitLoad,
          std::string("cannot load ") + library + ": " + (why != nullptr ? why : "unknown reason"));
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<DllRegisterServerFunction>(dlsym(handle, entryName));
  if (entry == nullptr) {
    Error(kExitEntry, std::string(library) + " has no " + entryName + " entry point");
  }
  const HRESULT hr = entry();
  if (FAILED(hr)) {
    Error(kExitFailed, std::string(entryName) + " in " + library + " failed: " + HresultText(hr));
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entryName, library);
  // The library stays loaded until the process ends: its registry connections close then.
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return RunTool("zvregsvr", Main, argc, argv); }
