// Service records in the registry store: one key a service under kServicesKeyPath
// (service_manager.h), read and written value by value.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/service/service_manager_internal.h"

namespace zvservice {
namespace {

// Reads a value of at most kMaxRecordText bytes. ERROR_FILE_NOT_FOUND when missing.
LSTATUS QueryValue(HKEY key, const char* name, uint32_t* type, std::string* data) {
  uint32_t size = 0;
  // The first call passes no buffer and just learns the size, so a value over the limit is refused
  // before memory is taken for it.
  LSTATUS rc = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (size > kMaxRecordText) return ERROR_INVALID_DATA;
  data->assign(size, '\0');
  rc = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<uint8_t*>(data->data()), &size);
  if (rc != ERROR_SUCCESS) return rc;
  // The second call sets size to the bytes it stored. A value that shrank between the two calls is
  // cut to that, with no padding left at its end.
  data->resize(size);
  return ERROR_SUCCESS;
}

// Type and exact size are checked before the copy, and *out stays as it was on failure. ReadRecord
// needs that: a missing value must leave the default already in the field.
LSTATUS QueryDword(HKEY key, const char* name, uint32_t* out) {
  uint32_t type = 0;
  std::string data;
  const LSTATUS rc = QueryValue(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || data.size() != sizeof(uint32_t)) return ERROR_INVALID_DATA;
  std::memcpy(out, data.data(), sizeof(uint32_t));
  return ERROR_SUCCESS;
}

LSTATUS QueryText(HKEY key, const char* name, std::string* out) {
  uint32_t type = 0;
  std::string data;
  const LSTATUS rc = QueryValue(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // SetText stores the ending NUL as part of the value, so the four bytes "abc\0" come back as
  // "abc". A value stored without a NUL is taken whole.
  const size_t end = data.find('\0');
  if (end != std::string::npos) data.resize(end);
  *out = std::move(data);
  return ERROR_SUCCESS;
}

LSTATUS QueryMultiText(HKEY key, const char* name, std::vector<std::string>* out) {
  uint32_t type = 0;
  std::string data;
  const LSTATUS rc = QueryValue(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
  out->clear();
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    // Empty items are skipped and do not end the list. "a\0b\0\0" is five bytes: start goes 0, 2,
    // 4, giving "a" and "b", then the empty item at 4 is passed over and start 5 ends the loop. A
    // last item without its NUL still counts.
    if (end > start) out->push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// On success the caller owns *key and must close it. Without create, a missing key is an error
// that ListServiceNames turns into an empty list and ReadRecord into a missing service.
LSTATUS OpenServicesKey(REGSAM access, bool create, HKEY* key) {
  if (create) {
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServicesKeyPath, 0, nullptr,
                          REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
  }
  return RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKeyPath, 0, access, key);
}

LSTATUS ListServiceNames(std::vector<std::string>* names) {
  names->clear();
  ScopedKey services;
  LSTATUS rc = OpenServicesKey(KEY_READ, false, services.out());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (uint32_t index = 0;; ++index) {
    char name[kRegMaxKeyNameLength + 1];
    // Set anew each round: the call takes the room in the buffer and puts the name's length in its
    // place.
    uint32_t size = sizeof name;
    rc = RegEnumKeyEx(services.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, size);
  }
}

// Folds both sides and scans the whole list, so "SPOOLER" finds a key written "Spooler" and gives
// back that spelling. ReadRecord and the file names elsewhere depend on which form they get, so
// keep stored and folded names apart.
LSTATUS FindServiceName(std::string_view name, std::string* stored) {
  std::vector<std::string> names;
  const LSTATUS rc = ListServiceNames(&names);
  if (rc != ERROR_SUCCESS) return rc;
  const std::string fold = FoldServiceName(name);
  for (const std::string& candidate : names) {
    if (FoldServiceName(candidate) == fold) {
      *stored = candidate;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_SERVICE_DOES_NOT_EXIST;
}

LSTATUS Optional(LSTATUS rc) { return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc; }

LSTATUS ReadRecord(const std::string& stored, ServiceRecord* record) {
  ScopedKey services;
  LSTATUS rc = OpenServicesKey(KEY_READ, false, services.out());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return rc;
  ScopedKey key;
  rc = RegOpenKeyEx(services.get(), stored.c_str(), 0, KEY_READ, key.out());
  // The service can be deleted between the listing of its name and this open; both errors then
  // mean that it is gone.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return rc;
  ServiceRecord r;
  r.name = stored;
  uint32_t deleteFlag = 0;
  // The braced list runs all nine queries, left to right, before the loop looks at a result. The
  // first failure in that order is returned, and *record is untouched because the values go to r.
  for (const LSTATUS each :
       {Optional(QueryDword(key.get(), kValueType, &r.type)),
        Optional(QueryDword(key.get(), kValueStart, &r.start)),
        Optional(QueryDword(key.get(), kValueErrorControl, &r.errorControl)),
        Optional(QueryText(key.get(), kValueImagePath, &r.imagePath)),
        Optional(QueryText(key.get(), kValueDisplayName, &r.displayName)),
        Optional(QueryText(key.get(), kValueObjectName, &r.objectName)),
        Optional(QueryText(key.get(), kValueGroup, &r.group)),
        Optional(QueryMultiText(key.get(), kValueDependOnService, &r.dependencies)),
        Optional(QueryDword(key.get(), kValueDeleteFlag, &deleteFlag))}) {
    if (each == ERROR_KEY_DELETED) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (each != ERROR_SUCCESS) return each;
  }
  // An empty display name counts as a missing one, so CheckNamesUnique has a real name to compare
  // for each record it reads.
  if (r.displayName.empty()) r.displayName = stored;
  if (r.objectName.empty()) r.objectName = kLocalSystem;
  r.deleteFlag = deleteFlag != 0;
  *record = std::move(r);
  return ERROR_SUCCESS;
}

LSTATUS SetDword(HKEY key, const char* name, uint32_t value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value),
                       sizeof value);
}

LSTATUS SetText(HKEY key, const char* name, uint32_t type, const std::string& text) {
  return RegSetValueEx(key, name, 0, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                       static_cast<uint32_t>(text.size() + 1));
}

LSTATUS SetMultiText(HKEY key, const char* name, const std::vector<std::string>& items) {
  // Optional makes removing a value that is not there a success.
  if (items.empty()) return Optional(RegDeleteValue(key, name));
  std::string data;
  // Each item takes its own NUL and one more ends the list: "a" and "bc" become "a\0bc\0\0", six
  // bytes.
  for (const std::string& item : items) data += item + '\0';
  data += '\0';
  return RegSetValueEx(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const uint8_t*>(data.data()),
                       static_cast<uint32_t>(data.size()));
}

// list must not be null. Duplicates are kept in order, and after false, out still holds the names
// accepted so far.
bool ParseNameList(const char* list, std::vector<std::string>* out) {
  out->clear();
  size_t total = 0;
  for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) {
    total += std::strlen(p) + 1;
    if (total > kMaxRecordText) return false;
    if (zvservice::IsValidServiceName(p) == 0) return false;
    out->emplace_back(p);
  }
  return true;
}

bool IsValidDisplayName(const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > kMaxServiceNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass, so UTF-8 text is accepted, and so are the slashes that a service
    // name may not hold. The length limit counts bytes, not characters.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

LSTATUS CheckNamesUnique(const std::string& self, const std::string& displayName) {
  std::vector<std::string> names;
  const LSTATUS rc = ListServiceNames(&names);
  if (rc != ERROR_SUCCESS) return rc;
  const std::string selfFold = FoldServiceName(self);
  const std::string displayFold = FoldServiceName(displayName);
  for (const std::string& other : names) {
    const std::string otherFold = FoldServiceName(other);
    if (otherFold == selfFold) continue;
    ServiceRecord record;
    // A record that cannot be read, such as one deleted since the listing, is passed over and does
    // not fail the check.
    if (ReadRecord(other, &record) != ERROR_SUCCESS) continue;
    const std::string otherDisplay = FoldServiceName(record.displayName);
    // Names and display names share one space. For self "A" shown as "Print", another service
    // clashes if it is named "print", or shown as "PRINT" or "a".
    if (otherFold == displayFold || otherDisplay == displayFold || otherDisplay == selfFold) {
      return ERROR_DUPLICATE_SERVICE_NAME;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace zvservice
