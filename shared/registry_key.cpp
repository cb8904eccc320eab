#include "shared/registry_key.h"

#include <cstdlib>
#include <cstring>

namespace {

// A value that keeps changing size while it is read (another writer at work) is given
// up on after this many reads rather than chased for ever.
constexpr int kQueryAttempts = 8;
constexpr uint32_t kFirstRequestSize = 256;

}  // namespace

CRegistryKey::CRegistryKey(HKEY root) : root_(root) {}

CRegistryKey::~CRegistryKey() {
  if (key_ != nullptr && attached_ == 0) RegCloseKey(key_);
}

int CRegistryKey::IsPredefinedRoot(HKEY handle) { return RegIsPredefinedRoot(handle); }

int CRegistryKey::IsValidKeyName(const char* name) { return RegIsValidKeyName(name); }

int CRegistryKey::SetRoot(HKEY root) {
  root_ = root;
  return Close();
}

int CRegistryKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
  path_[0] = '\0';
  return 1;
}

int CRegistryKey::Open(HKEY handle, const char* path, int create) {
  return OpenKey(handle, path, create != 0 ? Access::kCreate : Access::kRead);
}

int CRegistryKey::OpenKey(HKEY handle, const char* path, Access access) {
  // Nothing of the object changes before the open has succeeded, so a failure leaves
  // the earlier key open and usable and never makes the object own the caller's handle.
  HKEY root = root_;
  HKEY base;
  bool fromOpenKey = false;
  if (handle != nullptr && handle != key_ && IsPredefinedRoot(handle)) {
    root = handle;
    base = handle;
  } else if (handle != nullptr && handle != key_) {
    base = handle;
  } else if (handle == nullptr) {
    base = root_;
  } else {
    base = key_;
    fromOpenKey = true;
  }

  HKEY opened = nullptr;
  LSTATUS rc;
  if (access == Access::kCreate) {
    rc = RegCreateKeyEx(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &opened, nullptr);
  } else {
    rc = RegOpenKeyEx(base, path, 0, access == Access::kWrite ? KEY_ALL_ACCESS : KEY_QUERY_VALUE,
                      &opened);
  }
  if (rc != ERROR_SUCCESS) return 0;

  if (key_ != nullptr) RegCloseKey(key_);
  key_ = opened;
  root_ = root;
  if (!fromOpenKey) path_[0] = '\0';
  AppendPath(path);
  return 1;
}

void CRegistryKey::AppendPath(const char* path) {
  if (path == nullptr || *path == '\0') return;
  const size_t used = std::strlen(path_);
  const size_t separator = used != 0 ? 1 : 0;
  const size_t length = std::strlen(path);
  if (used + separator + length >= sizeof path_) {
    path_[0] = '\0';
    return;
  }
  if (separator != 0) path_[used] = '\\';
  std::memcpy(path_ + used + separator, path, length + 1);
}

int CRegistryKey::QueryDword(const char* name, uint32_t* value) {
  uint32_t read = 0;
  uint32_t size = sizeof read;
  if (RegQueryValueEx(key_, name, nullptr, nullptr, reinterpret_cast<uint8_t*>(&read), &size) !=
          ERROR_SUCCESS ||
      size != sizeof read) {
    return 0;
  }
  *value = read;
  return 1;
}

int CRegistryKey::QueryValue(const char* name, void* buffer, uint32_t size) {
  uint32_t read = size;
  if (RegQueryValueEx(key_, name, nullptr, nullptr, static_cast<uint8_t*>(buffer), &read) !=
      ERROR_SUCCESS) {
    return 0;
  }
  if (read < size) static_cast<uint8_t*>(buffer)[read] = 0;
  return 1;
}

int CRegistryKey::QueryAlloc(const char* name, uint8_t** block, uint32_t* size) {
  *block = nullptr;
  uint32_t request = kFirstRequestSize;
  for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
    // One byte more than asked for, for the NUL behind the value.
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(request) + 1));
    if (data == nullptr) return 0;
    uint32_t read = request;
    const LSTATUS rc = RegQueryValueEx(key_, name, nullptr, nullptr, data, &read);
    if (rc == ERROR_SUCCESS) {
      data[read] = 0;
      *block = data;
      if (size != nullptr) *size = read;
      return 1;
    }
    std::free(data);
    if (rc != ERROR_MORE_DATA) return 0;
    request = read;  // what the value needs now
  }
  return 0;
}

int CRegistryKey::QueryString(const char* name, std::string& out) {
  uint8_t* block = nullptr;
  uint32_t size = 0;
  if (!QueryAlloc(name, &block, &size)) return 0;
  const char* text = reinterpret_cast<const char*>(block);
  out.assign(text, strnlen(text, size));
  std::free(block);
  return 1;
}

int CRegistryKey::SetDword(const char* name, uint32_t value) {
  return RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value),
                       sizeof value) == ERROR_SUCCESS
             ? 1
             : 0;
}

int CRegistryKey::SetString(const char* name, const char* text) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  if (length >= UINT32_MAX) return 0;
  return RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text),
                       static_cast<uint32_t>(length + 1)) == ERROR_SUCCESS
             ? 1
             : 0;
}

int CRegistryKey::SetBinary(const char* name, const void* bytes, uint32_t size) {
  return RegSetValueEx(key_, name, 0, REG_BINARY, static_cast<const uint8_t*>(bytes), size) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
}

int CRegistryKey::DeleteKey(const char* subKey) {
  // One name only: "" would delete the open key itself, and a backslash would reach a
  // key further down.
  if (!IsValidKeyName(subKey)) return 0;
  return RegDeleteKey(key_, subKey) == ERROR_SUCCESS ? 1 : 0;
}

int CRegistryKey::DeleteSubKey(HKEY root, const char* path, const char* subKey) {
  return OpenKey(root, path, Access::kWrite) && DeleteKey(subKey) ? 1 : 0;
}

int CRegistryKey::OpenAndQueryDword(HKEY root, const char* path, const char* name,
                                    uint32_t* value) {
  return Open(root, path, 0) && QueryDword(name, value) ? 1 : 0;
}

int CRegistryKey::OpenAndQueryValue(HKEY root, const char* path, const char* name, void* buffer,
                                    uint32_t size) {
  return Open(root, path, 0) && QueryValue(name, buffer, size) ? 1 : 0;
}

int CRegistryKey::OpenAndQueryAlloc(HKEY root, const char* path, const char* name,
                                    uint8_t** block, uint32_t* size) {
  if (!Open(root, path, 0)) {
    *block = nullptr;
    return 0;
  }
  return QueryAlloc(name, block, size);
}

int CRegistryKey::OpenAndQueryString(HKEY root, const char* path, const char* name,
                                     std::string& out) {
  return Open(root, path, 0) && QueryString(name, out) ? 1 : 0;
}

int CRegistryKey::CreateAndSetString(HKEY root, const char* path, const char* name,
                                     const char* text) {
  return Open(root, path, 1) && SetString(name, text) ? 1 : 0;
}

int EnumSubkeyNames(HKEY root, const char* path, char* output, size_t limit) {
  if (output == nullptr || limit == 0) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return 0;
  int result = 1;
  size_t used = 0;
  for (uint32_t index = 0;; ++index) {
    char name[256];
    uint32_t length = sizeof name;
    const LSTATUS rc = RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      result = 0;
      break;
    }
    if (used + length + 1 + 1 > limit) break;  // the name, its NUL and the closing NUL
    std::memcpy(output + used, name, length + 1);
    used += length + 1;
  }
  output[used] = '\0';
  RegCloseKey(key);
  return result;
}
