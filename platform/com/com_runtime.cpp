// The client side of the COM layer: apartments, the process's table of loaded server
// libraries, activation and ProgID lookup.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/registry/registry.h"
#include "platform/trace.h"

namespace {

// The calling thread's CoInitializeEx count and apartment kind.
struct Apartment {
  uint32_t count = 0;
  bool apartmentThreaded = false;
};
thread_local Apartment t_apartment;

struct LoadedLibrary {
  std::string path;  // resolved path (dlopen would load one file once anyway)
  DllGetClassObjectFunction getClassObject;
};

// Libraries are never unloaded, so the table only grows; entries are never removed.
std::mutex g_librariesLock;
std::vector<LoadedLibrary>& Libraries() {
  static auto* libraries = new std::vector<LoadedLibrary>();  // outlives every static
  return *libraries;
}

void TraceLoadFailure(const std::string& path, const char* why) {
  OutputDebugString(("CoGetClassObject: cannot load \"" + path + "\": " + why + "\n").c_str());
}

// The registered path of clsid's in-process server, or the failure.
HRESULT FindServerPath(REFCLSID clsid, std::string* path) {
  const std::string subKey = "CLSID\\" + GuidToText(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  uint32_t type = 0;
  std::string data(PATH_MAX + 2, '\0');
  uint32_t size = static_cast<uint32_t>(data.size());
  rc = RegQueryValueEx(key, nullptr, nullptr, &type,
                       reinterpret_cast<uint8_t*>(data.data()), &size);
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_MORE_DATA) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_CLASSNOTREG;
  data.resize(size);
  data.resize(std::strlen(data.c_str()));  // up to the NUL
  if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
    data = data.substr(1, data.size() - 2);
  }
  if (data.empty()) return REGDB_E_CLASSNOTREG;
  *path = data;
  return S_OK;
}

// The DllGetClassObject of the library at path, loading it on first use.
HRESULT LoadServer(const std::string& path, DllGetClassObjectFunction* getClassObject) {
  // A relative path would be searched for along the loader's paths: never load that.
  if (path.front() != '/') {
    TraceLoadFailure(path, "not an absolute path");
    return kHrModuleNotFound;
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    TraceLoadFailure(path, std::strerror(errno));
    return kHrModuleNotFound;
  }
  const std::string file = resolved.get();
  {
    const std::lock_guard<std::mutex> hold(g_librariesLock);
    for (const LoadedLibrary& library : Libraries()) {
      if (library.path == file) {
        *getClassObject = library.getClassObject;
        return S_OK;
      }
    }
  }
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    TraceLoadFailure(path, "not a file");
    return kHrBadModuleFormat;
  }
  // Loaded outside the lock: the library's initialisers may themselves use COM. Two
  // threads that load one file at once get the same handle from the loader.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    TraceLoadFailure(path, why != nullptr ? why : "dlopen failed");
    return kHrBadModuleFormat;
  }
  auto function = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  if (function == nullptr) {
    TraceLoadFailure(path, "no DllGetClassObject");
    return CO_E_ERRORINDLL;
  }
  // The handle is kept open for the life of the process: its code may be running.
  const std::lock_guard<std::mutex> hold(g_librariesLock);
  bool known = false;
  for (const LoadedLibrary& library : Libraries()) known = known || library.path == file;
  if (!known) Libraries().push_back(LoadedLibrary{file, function});
  *getClassObject = function;
  return S_OK;
}

}  // namespace

// Initialisation ---------------------------------------------------------------------------

HRESULT CoInitializeEx(void* reserved, DWORD flags) {
  if (reserved != nullptr) return E_INVALIDARG;
  const bool apartmentThreaded = (flags & COINIT_APARTMENTTHREADED) != 0;
  Apartment& apartment = t_apartment;
  if (apartment.count > 0) {
    if (apartment.apartmentThreaded != apartmentThreaded) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
  }
  apartment.count = 1;
  apartment.apartmentThreaded = apartmentThreaded;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

void OleUninitialize() { CoUninitialize(); }

// Activation ---------------------------------------------------------------------------------

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (serverInfo != nullptr) return E_INVALIDARG;
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  if ((context & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = FindServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  DllGetClassObjectFunction getClassObject = nullptr;
  hr = LoadServer(path, &getClassObject);
  if (FAILED(hr)) return hr;
  hr = getClassObject(clsid, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::u16string_view wide(progId);
  for (const char16_t c : wide) {
    if (c > 0xFF) return CO_E_CLASSSTRING;
  }
  std::string name = WideToAnsi(wide);
  // "CurVer" names the current versioned ProgID; a few steps at most, so a loop of them ends.
  for (int step = 0; step < 5; ++step) {
    if (!RegIsValidKeyName(name.c_str())) return CO_E_CLASSSTRING;
    char text[kGuidTextSize + 1] = {};
    const std::string clsidKey = name + "\\CLSID";
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, clsidKey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_SUCCESS) {
      uint32_t size = sizeof text - 1;
      rc = RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<uint8_t*>(text),
                           &size);
      RegCloseKey(key);
      if (rc == ERROR_SUCCESS) {
        return GuidFromText(std::string_view(text, std::strlen(text)), clsid) ? S_OK
                                                                               : CO_E_CLASSSTRING;
      }
      if (rc == ERROR_MORE_DATA || rc == ERROR_FILE_NOT_FOUND) return CO_E_CLASSSTRING;
      return REGDB_E_READREGDB;
    }
    if (rc != ERROR_FILE_NOT_FOUND) return REGDB_E_READREGDB;
    // No "CLSID": the version-independent ProgID may name its current version.
    const std::string curVerKey = name + "\\CurVer";
    rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, curVerKey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return CO_E_CLASSSTRING;
    if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
    char next[kRegMaxKeyNameLength + 2] = {};
    uint32_t size = sizeof next - 1;
    rc = RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<uint8_t*>(next), &size);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_MORE_DATA) return CO_E_CLASSSTRING;
    if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
    name = next;
  }
  return CO_E_CLASSSTRING;
}

HRESULT OleRun(IUnknown* object) { return object == nullptr ? E_INVALIDARG : S_OK; }
