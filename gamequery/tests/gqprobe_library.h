// The real libgqprobe.so, loaded by its path (ZV_GQPROBE_PATH, set by the build), and its
// objects made through its own DllGetClassObject, without a registration. For the tests
// and the benchmark.
#pragma once

#include <dlfcn.h>

#include <string_view>

#include "gamequery/game_ping.h"
#include "gamequery/query_classes.h"
#include "platform/com/com.h"
#include "platform/com/com_server.h"

namespace gqprobe_test {

// The library, loaded once and kept (as the COM layer keeps every server it loads); null
// when it cannot be loaded (dlerror tells why).
inline void* Library() {
  static void* const handle = dlopen(ZV_GQPROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The class's CLSID from gamequery/query_classes.h; CLSID_NULL for an unknown name.
inline CLSID ClsidOf(std::string_view className) {
  CLSID clsid = CLSID_NULL;
  const QueryClassInfo* info = FindQueryClass(className);
  if (info != nullptr) GuidFromText(info->clsid, &clsid);
  return clsid;
}

// A new object of the class into *ping. S_OK, or the failing step's HRESULT (E_FAIL when
// the library cannot be loaded).
inline HRESULT CreatePingObject(std::string_view className, ComPtr<IGamePing>* ping) {
  void* const library = Library();
  if (library == nullptr) return E_FAIL;
  const auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
  if (getClassObject == nullptr) return E_FAIL;
  ComPtr<IClassFactory> factory;
  const HRESULT hr = getClassObject(ClsidOf(className), IID_IClassFactory, factory.Receive());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IGamePing, ping->Receive());
}

}  // namespace gqprobe_test
