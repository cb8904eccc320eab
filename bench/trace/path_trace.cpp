/*
 * The entry and exit hooks push and pop a stack private to each thread, and while recording is on
 * an entry also goes through Record into the newest path. The paths are the state shared between
 * threads, guarded by gLock, while the stacks need no lock. Begin and End bracket one path at a
 * time, and Report, called after them, copies the paths, has Resolve turn the raw addresses into
 * names and files, and prints the totals. Addresses are kept raw until then, so recording costs no
 * symbol lookup.
 */
#include "bench/trace/path_trace.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// Keeps the hooks and their helpers out of the instrumentation; an instrumented hook would call
// itself without end.
#define ZV_NO_HOOK __attribute__((no_instrument_function))

namespace {

constexpr int kStackRoom = 4096;  // deeper frames are counted but not kept

// Each thread's stack of instrumented functions; trivially built, so usable from the
// first hook of a thread on.
thread_local void* tStack[kStackRoom];
thread_local int tDepth = 0;
thread_local int tId = 0;
// Set while this thread is inside Record. Library code that Record calls may itself be
// instrumented, and a nested Record would lock gLock twice on one thread.
thread_local bool tInHook = false;

// One recorded path: its entries as (caller, callee, thread), the least depth of each
// callee, and each thread's outermost function when first seen.
struct Path {
  std::string name;
  std::string description;
  // A set, so a call repeated in a loop is one entry: the report counts distinct calls, not how
  // often they ran.
  std::set<std::tuple<void*, void*, int>> calls;
  std::map<void*, int> depth;
  std::map<int, void*> threadRoot;
};

std::atomic<bool> gRecording{false};
std::mutex gLock;  // gPaths
std::vector<Path>* gPaths = nullptr;

// Asks the kernel once per thread and keeps the answer; 0 means not asked yet, as no thread has
// that id.
ZV_NO_HOOK int ThreadId() {
  if (tId == 0) tId = static_cast<int>(syscall(SYS_gettid));
  return tId;
}

ZV_NO_HOOK void Record(void* caller, void* callee, int depth) {
  tInHook = true;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Checked again under the lock, because the hook's own check is unlocked and End may have run
    // in between. Once End has returned, its path gets no further entries.
    if (gRecording.load() && gPaths != nullptr && !gPaths->empty()) {
      Path& path = gPaths->back();
      const int thread = ThreadId();
      path.calls.emplace(caller, callee, thread);
      auto found = path.depth.find(callee);
      // Keeps the shallowest depth: a function entered at depth 9 and later at 5 is stored with 5,
      // and one entered again at 7 stays at 5.
      if (found == path.depth.end() || found->second > depth) path.depth[callee] = depth;
      if (path.threadRoot.find(thread) == path.threadRoot.end()) path.threadRoot[thread] = tStack[0];
    }
  }
  tInHook = false;
}

}  // namespace

// The function goes onto the stack before Record runs, since Record reads tStack[0], which at
// depth 0 is this very function.
extern "C" ZV_NO_HOOK void __cyg_profile_func_enter(void* function, void*) {
  const int depth = tDepth;
  // At depth 4096 the caller is still the last kept frame, tStack[4095]; one level deeper it was
  // not kept and the caller is null.
  void* caller = depth > 0 && depth <= kStackRoom ? tStack[depth - 1] : nullptr;
  if (depth < kStackRoom) tStack[depth] = function;
  // Counted past the room too, so that each exit undoes its own entry and the kept frames line up
  // again on the way back.
  tDepth = depth + 1;
  if (gRecording.load(std::memory_order_relaxed) && !tInHook) Record(caller, function, depth);
}

extern "C" ZV_NO_HOOK void __cyg_profile_func_exit(void*, void*) {
  // An exit whose entry was not seen must not take the depth below 0, which would index before the
  // stack.
  if (tDepth > 0) --tDepth;
}

namespace path_trace {

namespace {

struct Symbol {
  std::string function;
  std::string file;  // relative to the source root; "" when outside it
  std::string kind;  // core, window, shared, widgets; "" when not counted
};

// addr2line over every address of the paths.
std::map<void*, Symbol> Resolve(const std::set<void*>& addresses, const std::string& root) {
  std::map<void*, Symbol> symbols;
  // Grouped by program or library, so that addr2line runs once for each and not once for each
  // address.
  std::map<std::string, std::vector<std::pair<void*, uintptr_t>>> byObject;
  for (void* address : addresses) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) continue;
    // The offset from the load address: a function at 0x7f0000001230 in a library loaded at
    // 0x7f0000000000 is asked for as 0x1230.
    byObject[info.dli_fname].emplace_back(
        address, reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  for (const auto& [object, entries] : byObject) {
    char list[] = "/tmp/zv-trace-addresses-XXXXXX";
    const int fd = mkstemp(list);
    // Addresses that cannot be resolved, here or below, just get no symbol, and Report leaves
    // their calls out.
    if (fd < 0) continue;
    std::string text;
    for (const auto& entry : entries) {
      char line[32];
      std::snprintf(line, sizeof line, "0x%jx\n", static_cast<uintmax_t>(entry.second));
      text += line;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string command = "addr2line -f -C -e '" + object + "' < " + list;
    std::FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
    if (pipe != nullptr) {
      char name[8192];
      char where[8192];
      for (const auto& entry : entries) {
        // With -f addr2line answers two lines per address, the function and then file:line, in the
        // order asked, so answers are matched to entries by position alone.
        if (std::fgets(name, sizeof name, pipe) == nullptr || std::fgets(where, sizeof where, pipe) == nullptr) break;
        Symbol symbol;
        symbol.function = name;
        symbol.function.erase(symbol.function.find_last_not_of("\r\n") + 1);
        std::string file = where;
        file.erase(file.find_last_not_of("\r\n") + 1);
        // "/src/shared/a.cpp:12 (discriminator 3)" loses its suffix here and ":12" on the next
        // line, leaving the bare path.
        if (const size_t space = file.find(" ("); space != std::string::npos) file.erase(space);
        if (const size_t colon = file.rfind(':'); colon != std::string::npos) file.erase(colon);
        const std::string prefix = root + "/";
        if (file.compare(0, prefix.size(), prefix) == 0) {
          symbol.file = file.substr(prefix.size());
          // Tested before "console/", which would match these files as well and count them as
          // core.
          if (symbol.file.rfind("console/app/", 0) == 0) {
            symbol.kind = "window";
          } else if (symbol.file.rfind("console/", 0) == 0) {
            symbol.kind = "core";
          } else if (symbol.file.rfind("shared/", 0) == 0) {
            symbol.kind = "shared";
          } else if (symbol.file.rfind("widgets/", 0) == 0) {
            symbol.kind = "widgets";
          }
        } else {
          // The kind stays empty, so the function is not counted, but a thread's outermost
          // function can still be named from it.
          symbol.file = file;
        }
        symbols[entry.first] = symbol;
      }
      pclose(pipe);
    }
    unlink(list);
  }
  return symbols;
}

}  // namespace

void Begin(const std::string& name, const std::string& description) {
  std::lock_guard<std::mutex> lock(gLock);
  if (gPaths == nullptr) gPaths = new std::vector<Path>();
  // Begin always appends, so a name used twice gives two separate paths. The path is in place
  // before recording is turned on.
  gPaths->push_back(Path{name, description, {}, {}, {}});
  gRecording.store(true);
}

void End() {
  std::lock_guard<std::mutex> lock(gLock);
  gRecording.store(false);
}

void Report(const std::string& sourceRoot, std::FILE* summary, std::FILE* detail) {
  std::vector<Path> paths;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gRecording.store(false);
    // A copy, so the slow lookup and the printing run without the lock; the recorded paths stay as
    // they were.
    if (gPaths != nullptr) paths = *gPaths;
  }
  std::set<void*> addresses;
  for (const Path& path : paths) {
    for (const auto& [caller, callee, thread] : path.calls) {
      addresses.insert(caller);
      addresses.insert(callee);
    }
    for (const auto& [thread, root] : path.threadRoot) addresses.insert(root);
  }
  const std::map<void*, Symbol> symbols = Resolve(addresses, sourceRoot);
  const auto symbolOf = [&](void* address) -> const Symbol* {
    const auto found = symbols.find(address);
    return found != symbols.end() ? &found->second : nullptr;
  };
  const int process = static_cast<int>(getpid());
  for (const Path& path : paths) {
    std::set<std::pair<std::string, std::string>> stays;  // function, file
    std::map<std::string, size_t> staysByKind;
    std::map<std::string, size_t> returnsByKinds;  // "caller kind->callee kind"
    std::map<std::string, std::set<std::string>> files;  // kind -> files
    std::set<std::pair<std::string, std::string>> returns;
    std::set<int> threads;
    int deepest = 0;
    for (const auto& [caller, callee, thread] : path.calls) {
      const Symbol* to = symbolOf(callee);
      if (to == nullptr || to->kind.empty()) continue;
      // A callee reached from three callers is three calls but one stay, counted by its function
      // and file.
      if (stays.emplace(to->function, to->file).second) ++staysByKind[to->kind];
      files[to->kind].insert(to->file);
      threads.insert(thread);
      // The largest of the least depths, not the deepest stack seen. The lookup cannot fail, as
      // Record stores a depth with every call.
      deepest = std::max(deepest, path.depth.at(callee));
      const Symbol* from = symbolOf(caller);
      // Only calls that cross from one counted file to another are returns; a call within a file,
      // or from an unknown or uncounted caller, is a stay alone.
      if (from != nullptr && !from->kind.empty() && from->file != to->file) {
        if (returns.emplace(from->function + "  [" + from->file + "]", to->function + "  [" + to->file + "]").second) {
          ++returnsByKinds[from->kind + "->" + to->kind];
        }
      }
    }
    size_t fileCount = 0;
    for (const auto& [kind, names] : files) fileCount += names.size();
    const auto count = [&](const char* kind) {
      const auto found = files.find(kind);
      return found != files.end() ? found->second.size() : 0;
    };
    std::fprintf(summary, "== %s: %s\n", path.name.c_str(), path.description.c_str());
    std::fprintf(summary, "files: %zu (core %zu, window %zu, shared %zu, widgets %zu)\n", fileCount, count("core"),
                 count("window"), count("shared"), count("widgets"));
    for (const char* kind : {"core", "window", "shared", "widgets"}) {
      const auto found = files.find(kind);
      if (found == files.end()) continue;
      std::fprintf(summary, "  %s:", kind);
      for (const std::string& file : found->second) std::fprintf(summary, " %s", file.c_str());
      std::fprintf(summary, "\n");
    }
    const auto stayCount = [&](const char* kind) {
      const auto found = staysByKind.find(kind);
      return found != staysByKind.end() ? found->second : 0;
    };
    std::fprintf(summary, "stays: %zu (core %zu, window %zu, shared %zu, widgets %zu)\n", stays.size(),
                 stayCount("core"), stayCount("window"), stayCount("shared"), stayCount("widgets"));
    std::fprintf(summary, "returns: %zu (", returns.size());
    const char* separator = "";
    for (const auto& [kinds, number] : returnsByKinds) {
      std::fprintf(summary, "%s%s %zu", separator, kinds.c_str(), number);
      separator = ", ";
    }
    std::fprintf(summary, ")\nthreads: %zu\n", threads.size());
    for (const int thread : threads) {
      std::string role = "the window thread";
      // On Linux the main thread's id equals the process id, which tells the window thread from
      // the others.
      if (thread != process) {
        const Symbol* root = symbolOf(path.threadRoot.at(thread));
        role = root != nullptr ? root->function + "  [" + root->file + "]" : "(unknown)";
      }
      std::fprintf(summary, "  %s\n", role.c_str());
    }
    std::fprintf(summary, "deepest: %d\n\n", deepest);
    if (detail == nullptr) continue;
    std::fprintf(detail, "== %s: %s\n-- stays (%zu)\n", path.name.c_str(), path.description.c_str(), stays.size());
    for (const auto& [function, file] : stays) std::fprintf(detail, "%s  [%s]\n", function.c_str(), file.c_str());
    std::fprintf(detail, "-- returns (%zu)\n", returns.size());
    for (const auto& [from, to] : returns) std::fprintf(detail, "%s\n    -> %s\n", from.c_str(), to.c_str());
    std::fprintf(detail, "\n");
  }
  std::fflush(summary);
  if (detail != nullptr) std::fflush(detail);
}

}  // namespace path_trace
