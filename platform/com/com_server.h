// The server side of the COM layer: small templates for objects, their reference counts
// and interface maps, class factories, the object map of a server library, and its four
// exports (DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer).
//
// A class:
//   class CThing : public IThing, public IOther {
//    public:
//     using ComInterfaces = ComInterfaceList<IThing, IOther>;  // QueryInterface order
//     HRESULT FinalConstruct();  // optional: after construction; a failure destroys it
//     void FinalRelease();       // optional: when the last reference goes
//     ... the interfaces' functions ...
//    protected:
//     ~CThing() = default;       // only ComObject<CThing> destroys it
//   };
// QueryInterface answers each listed interface and every interface it derives from (by
// the interfaces' ComBase chains); IUnknown is answered through the first listed one, so
// it is the same pointer every time.
//
// A server library (built with zv_add_com_server in CMake, which hides everything but the
// four exports, so each library keeps its own module state):
//   const ComClassEntry kClasses[] = {ComClassOf<CThing>(CLSID_Thing, kThingScript)};
//   const ComModule g_module(kClasses);
//   ZV_COM_SERVER_EXPORTS(g_module)
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/registration_script.h"

// The four exports' types, as a client finds them with dlsym.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

// The lock count of the module (the server library) these functions are linked into: one
// for every live object and class factory made by the templates below and one for every
// LockServer(TRUE) not yet undone. It never goes below 0. Thread-safe.
void ComModuleLock();
void ComModuleUnlock();
long ComModuleLockCount();

template <class... Interfaces>
struct ComInterfaceList {};

namespace com_detail {

template <class I>
concept HasComBase = requires { typename I::ComBase; };

// Rejects an interface that forgot its own kIid (it would answer its base's).
template <class I>
constexpr bool IsWellDeclared() {
  if constexpr (HasComBase<I>) {
    static_assert(std::is_base_of_v<typename I::ComBase, I>, "ComBase must be a base");
    static_assert(!(I::kIid == I::ComBase::kIid), "an interface declares its own kIid");
    return IsWellDeclared<typename I::ComBase>();
  }
  return true;
}

// p as the interface of iid when I or one of its bases has that IID, else null.
template <class I>
void* MatchInterface(I* p, REFIID iid) {
  if (iid == I::kIid) return p;
  if constexpr (HasComBase<I>) {
    return MatchInterface<typename I::ComBase>(p, iid);
  } else {
    return nullptr;
  }
}

template <class T, class... Interfaces>
void* FindInterface(T* object, REFIID iid, ComInterfaceList<Interfaces...>) {
  static_assert(sizeof...(Interfaces) > 0, "a class lists at least one interface");
  static_assert((IsWellDeclared<Interfaces>() && ...));
  void* found = nullptr;
  ((found = found != nullptr ? found : MatchInterface<Interfaces>(object, iid)), ...);
  return found;
}

}  // namespace com_detail

// An object of class T with its reference count and interface map. Made only by Create
// or CreateInstance, destroyed by its last Release; it holds a module lock while alive.
template <class T>
class ComObject final : public T {
 public:
  // A new object into *out holding one reference for the caller. S_OK; E_POINTER for a
  // null out; E_OUTOFMEMORY; or what T::FinalConstruct answered (the object is then
  // destroyed without FinalRelease).
  template <class... Args>
  static HRESULT Create(ComObject** out, Args&&... args) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ComObject* object = new (std::nothrow) ComObject(std::forward<Args>(args)...);
    if (object == nullptr) return E_OUTOFMEMORY;
    object->refs_.store(1, std::memory_order_relaxed);
    if constexpr (requires(T& t) { t.FinalConstruct(); }) {
      const HRESULT hr = object->FinalConstruct();
      if (FAILED(hr)) {
        delete object;
        return hr;
      }
    }
    *out = object;
    return S_OK;
  }

  // A new object's interface iid into *object (null on failure): what a class factory
  // does. The object lives only when the interface was given out.
  static HRESULT CreateInstance(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    ComObject* created = nullptr;
    const HRESULT hr = Create(&created);
    if (FAILED(hr)) return hr;
    const HRESULT query = created->QueryInterface(iid, object);
    created->Release();
    return query;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = com_detail::FindInterface(static_cast<T*>(this), iid, typename T::ComInterfaces{});
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      if constexpr (requires(T& t) { t.FinalRelease(); }) this->FinalRelease();
      delete this;
    }
    return left;
  }

 private:
  template <class... Args>
  explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
    ComModuleLock();
  }
  ~ComObject() { ComModuleUnlock(); }

  std::atomic<ULONG> refs_{0};
};

// The class factory of T: makes ComObject<T>s, no aggregation.
template <class T>
class ComClassFactory : public IClassFactory {
 public:
  using ComInterfaces = ComInterfaceList<IClassFactory>;

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return ComObject<T>::CreateInstance(iid, object);
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ComModuleLock();
    } else {
      ComModuleUnlock();
    }
    return S_OK;
  }

  // A new factory's interface iid into *object: DllGetClassObject's work for T.
  static HRESULT GetClassObject(REFIID iid, void** object) {
    return ComObject<ComClassFactory>::CreateInstance(iid, object);
  }

 protected:
  ~ComClassFactory() = default;
};

// One class of a server library's object map.
struct ComClassEntry {
  CLSID clsid;
  HRESULT (*getClassObject)(REFIID iid, void** object);
  const char* registrationScript;  // platform/com/registration_script.h; null: none
};

template <class T>
constexpr ComClassEntry ComClassOf(REFCLSID clsid, const char* registrationScript) {
  return ComClassEntry{clsid, &ComClassFactory<T>::GetClassObject, registrationScript};
}

// The object map of a server library and the work of its four exports. It must be an
// object with static storage inside the library it describes: its own address tells
// which library file is registered. The map and the replacements must outlive it.
class ComModule {
 public:
  template <size_t N>
  constexpr explicit ComModule(const ComClassEntry (&classes)[N],
                               const ScriptReplacement* replacements = nullptr,
                               size_t replacementCount = 0)
      : classes_(classes),
        count_(N),
        replacements_(replacements),
        replacementCount_(replacementCount) {}
  ComModule(const ComModule&) = delete;  // a copy elsewhere would name another library
  ComModule& operator=(const ComModule&) = delete;

  // DllGetClassObject: the factory of clsid, interface iid, into *object (null on
  // failure). E_POINTER; CLASS_E_CLASSNOTAVAILABLE for a class not in the map; else the
  // factory's QueryInterface result.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const;
  // DllCanUnloadNow: S_OK when the module's lock count is 0, else S_FALSE.
  HRESULT CanUnloadNow() const;
  // DllRegisterServer: every class's script in map order, with the replacements MODULE
  // (this library's full path) and CLSID (the class's CLSID in braces) and then the
  // module's own. When one fails, the classes registered before it are unregistered again
  // and its HRESULT is answered (E_FAIL when the library's path cannot be had).
  HRESULT RegisterServer() const;
  // DllUnregisterServer: every class's script unregistered, last class first; all are
  // tried, the first failure is answered.
  HRESULT UnregisterServer() const;

 private:
  HRESULT ApplyClass(const ComClassEntry& entry, const char* modulePath,
                     bool registering) const;

  const ComClassEntry* classes_;
  size_t count_;
  const ScriptReplacement* replacements_;
  size_t replacementCount_;
};

// Writes the four exports of a server library, each handing its work to module.
#define ZV_COM_EXPORT extern "C" __attribute__((visibility("default")))
#define ZV_COM_SERVER_EXPORTS(module)                                                   \
  ZV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) { \
    return (module).GetClassObject(clsid, iid, object);                                 \
  }                                                                                     \
  ZV_COM_EXPORT HRESULT DllCanUnloadNow() { return (module).CanUnloadNow(); }          \
  ZV_COM_EXPORT HRESULT DllRegisterServer() { return (module).RegisterServer(); }      \
  ZV_COM_EXPORT HRESULT DllUnregisterServer() { return (module).UnregisterServer(); }
