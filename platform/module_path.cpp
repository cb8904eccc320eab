#include "platform/module_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The running program's path, from the kernel (argv[0] may be relative or a lie).
std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);  // readlink cut it: try a larger buffer
  }
}

// The file of the loaded object that holds address: the running program's own path when
// the address lies in the program itself (the loader knows it only by the name it was
// started with).
std::string ObjectPathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return std::string();
  }
  if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0')) {
    return ExecutablePath();
  }
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::string();
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

size_t GetModuleFileName(ModuleHandle module, char* out, size_t size) {
  const std::string path = module == nullptr ? ExecutablePath() : ObjectPathOf(module);
  if (path.empty() || path.size() + 1 > size) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return path.size();
}
