// One hive: the SQLite database file that holds one tree of registry keys, reached by
// this process through one connection. Only registry.cpp uses this; everyone else calls
// the Reg* functions of registry.h.
//
// File format (application_id 0x5A565247 "ZVRG", user_version 1):
//   keys(id, parent, name, fold, fixed, written)
//     id       INTEGER PRIMARY KEY AUTOINCREMENT: never given out twice, so a handle
//              that names a deleted id knows its key is gone
//     parent   the parent key's id; 0 for the root of a tree
//     name     BLOB, the name as first written
//     fold     BLOB, the name with A-Z folded to a-z; UNIQUE(parent, fold)
//     fixed    1 for keys that cannot be deleted (roots, SOFTWARE, SOFTWARE\Classes)
//     written  FILETIME (100 ns since 1601, UTC) of the last change to the key's values
//              or of its creation
//   vals(id, key, name, fold, type, data)
//     id       INTEGER PRIMARY KEY: the value order (order of creation)
//     key      the owning key's id; name and fold as for keys, UNIQUE(key, fold)
//     type     REG_* number
//     data     BLOB, the bytes as written (possibly empty)
// Names are BLOBs because they are single-byte text in no particular encoding.
//
// The machine hive holds the trees HKEY_LOCAL_MACHINE (id 1, with SOFTWARE id 3 and
// SOFTWARE\Classes id 4) and HKEY_USERS (id 2); the user hive holds HKEY_CURRENT_USER
// (id 1).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/registry/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zvreg {

inline constexpr int64_t kMachineRootId = 1;
inline constexpr int64_t kUsersRootId = 2;
inline constexpr int64_t kClassesRootId = 4;
inline constexpr int64_t kUserRootId = 1;

// Value bytes as they come from the store.
using Bytes = std::string;

// The current time as a FILETIME count.
int64_t FileTimeNow();

// Why the calling thread's last store failure came about (RegStoreErrorText).
void SetStoreErrorText(std::string text);
std::string StoreErrorText();

class Hive {
 public:
  enum class Kind { kMachine, kUser };

  // Opens the hive file at path, creating the file (0600), its missing folders (0700)
  // and its schema on first use. Null on failure, with the reason in *error.
  static std::shared_ptr<Hive> Open(const std::string& path, Kind kind, std::string* error);

  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  const std::string& path() const { return path_; }

  // Runs body as one transaction under this hive's lock: a write transaction (taken at
  // once, BEGIN IMMEDIATE) when write, else a read snapshot. The transaction commits
  // only when body returns ERROR_SUCCESS, otherwise it is rolled back and body's result
  // returned. When another process holds the database too long, or the store fails,
  // everything is rolled back and the whole body runs again (lock conflicts only) or
  // ERROR_REGISTRY_IO_FAILED is returned with the reason kept for RegStoreErrorText. So
  // body may run more than once: it must leave its results in variables that it sets
  // afresh, and the caller hands them out after success.
  LSTATUS Run(bool write, const std::function<LSTATUS()>& body);

  // Primitives, for use inside Run's body only. A store failure throws (Run catches it).
  bool KeyExists(int64_t id);
  bool IsFixed(int64_t id);
  bool HasChildren(int64_t id);
  int64_t FindChild(int64_t parent, const std::string& fold);  // 0 when missing
  int64_t AddChild(int64_t parent, const std::string& name, const std::string& fold);
  void Touch(int64_t id);                                        // written = now
  void DeleteKey(int64_t id);                                    // with its values
  // Whether a fixed key lies in the tree under id (id itself included when withRoot).
  bool TreeHasFixed(int64_t id, bool withRoot);
  // Deletes the tree under id and every value in it; id itself too when withRoot.
  void DeleteTree(int64_t id, bool withRoot);
  bool ChildAt(int64_t parent, uint32_t index, std::string* name, int64_t* written);

  bool GetValue(int64_t key, const std::string& fold, uint32_t* type, Bytes* data);
  void PutValue(int64_t key, const std::string& name, const std::string& fold, uint32_t type,
                const uint8_t* data, uint32_t size);
  bool RemoveValue(int64_t key, const std::string& fold);
  bool ValueAt(int64_t key, uint32_t index, std::string* name, uint32_t* type, Bytes* data);

 private:
  Hive(std::string path, sqlite3* db);

  // The cached statement for sql (a string literal), reset and unbound.
  sqlite3_stmt* Statement(const char* sql);
  void CreateSchema(Kind kind);
  void Exec(const char* sql);

  const std::string path_;
  const pid_t pid_;  // the process that opened db_; a forked child never closes it
  std::mutex lock_;  // guards db_ and statements_: one transaction at a time
  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace zvreg
