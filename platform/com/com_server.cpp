#include "platform/com/com_server.h"

#include <climits>
#include <vector>

#include "platform/module_path.h"

namespace {

// Linked into each server library on its own (zv_add_com_server hides it there), so every
// library counts its own objects.
std::atomic<long> g_lockCount{0};

}  // namespace

void ComModuleLock() { g_lockCount.fetch_add(1, std::memory_order_relaxed); }

void ComModuleUnlock() {
  // An extra LockServer(FALSE) must not make the count look busy forever.
  long count = g_lockCount.load(std::memory_order_relaxed);
  while (count > 0 &&
         !g_lockCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
}

long ComModuleLockCount() { return g_lockCount.load(std::memory_order_acquire); }

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < count_; ++i) {
    if (classes_[i].clsid == clsid) return classes_[i].getClassObject(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::CanUnloadNow() const { return ComModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ComModule::ApplyClass(const ComClassEntry& entry, const char* modulePath,
                              bool registering) const {
  if (entry.registrationScript == nullptr) return S_OK;
  const std::string clsid = GuidToText(entry.clsid);
  std::vector<ScriptReplacement> replacements = {{"MODULE", modulePath}, {"CLSID", clsid.c_str()}};
  replacements.insert(replacements.end(), replacements_, replacements_ + replacementCount_);
  return ApplyRegistrationScript(entry.registrationScript, replacements.data(),
                                 replacements.size(), registering);
}

HRESULT ComModule::RegisterServer() const {
  char path[PATH_MAX];
  if (GetModuleFileName(this, path, sizeof path) == 0) return E_FAIL;
  for (size_t i = 0; i < count_; ++i) {
    const HRESULT hr = ApplyClass(classes_[i], path, true);
    if (FAILED(hr)) {
      for (size_t done = i; done-- > 0;) ApplyClass(classes_[done], path, false);
      return hr;
    }
  }
  return S_OK;
}

HRESULT ComModule::UnregisterServer() const {
  char path[PATH_MAX];
  if (GetModuleFileName(this, path, sizeof path) == 0) return E_FAIL;
  HRESULT first = S_OK;
  for (size_t i = count_; i-- > 0;) {
    const HRESULT hr = ApplyClass(classes_[i], path, false);
    if (SUCCEEDED(first) && FAILED(hr)) first = hr;
  }
  return first;
}
