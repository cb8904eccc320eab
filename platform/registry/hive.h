// One hive: the SQLite database file that holds one tree of registry keys. Only
// registry.cpp uses this; everyone else calls the Reg* functions of registry.h.
//
// Connections: one for writes, shared under the hive's write lock, and one for reads per
// thread that reads (taken from a small pool of idle ones and given back when the thread
// ends), so that reads never wait for each other or for a write. Each read connection
// keeps what its thread read last (key ids, values, sub-key lists) for as long as the
// hive's WAL index header, which every commit of every process changes, stays as it
// was; a read whose answer is kept costs no system call.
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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/thread_annotations.h"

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

// How many times this process has been forked into the one running now (0 in the first
// process): connections and handles of an earlier generation are not this process's.
uint64_t ForkGeneration();

// Why the calling thread's last store failure came about (RegStoreErrorText).
void SetStoreErrorText(std::string text);
std::string StoreErrorText();

class HiveConnection;  // hive.cpp

class Hive : public std::enable_shared_from_this<Hive> {
 public:
  enum class Kind { kMachine, kUser };

  // Opens the hive file at path, creating the file (0600), its missing folders (0700)
  // and its schema on first use. Null on failure, with the reason in *error.
  static std::shared_ptr<Hive> Open(const std::string& path, Kind kind, std::string* error);

  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  const std::string& path() const { return path_; }

  // Runs body as one transaction: a write transaction (taken at once, BEGIN IMMEDIATE)
  // on the write connection under the write lock when write, else a read on this
  // thread's own connection, answered from what it keeps where it can and otherwise
  // from one read snapshot. A write commits only when body returns ERROR_SUCCESS,
  // otherwise it is rolled back and body's result returned. When another process holds
  // the database too long, or the store fails, everything is rolled back and the whole
  // body runs again (lock conflicts, or a read that met a commit half-way) or
  // ERROR_REGISTRY_IO_FAILED is returned with the reason kept for RegStoreErrorText. So
  // body may run more than once: it must leave its results in variables that it sets
  // afresh, and the caller hands them out after success.
  // A Run on this hive inside another one's body, on the same thread, is part of that
  // transaction (RegRunTransaction): a nested write whose body fails is undone alone (a
  // savepoint), a nested write inside a read is refused with ERROR_INVALID_PARAMETER,
  // and a store failure inside ends the whole transaction once its body returns (the
  // nested Run and every later one answer ERROR_REGISTRY_IO_FAILED until then).
  LSTATUS Run(bool write, const std::function<LSTATUS()>& body);

  // Primitives, for use inside Run's body only (on the thread that runs it). A store
  // failure throws (Run catches it).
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

  // The hive's state for RegGetStoreMark; false when it cannot be told now.
  bool ReadMark(uint64_t* hive, uint32_t* state, size_t words) const;

  // Gives a thread's read connection back when the thread ends (hive.cpp's thread list).
  void ReturnReader(HiveConnection* connection) EXCLUDES(poolLock_);

 private:
  Hive(std::string path, std::unique_ptr<HiveConnection> writer);

  void CreateSchema(Kind kind);
  // This thread's read connection, opened or taken from the pool on first use.
  HiveConnection* Reader() EXCLUDES(poolLock_);
  LSTATUS RunWrite(const std::function<LSTATUS()>& body) EXCLUDES(writeLock_);
  // A Run inside this thread's transaction on this hive.
  LSTATUS RunNested(bool write, const std::function<LSTATUS()>& body);
  LSTATUS RunRead(const std::function<LSTATUS()>& body);
  // The WAL index header as it stands now; false when it cannot be read whole (no
  // shared index, or a writer is changing it this moment).
  bool ReadIndexHeader(std::string* header) const;
  // The same header as kIndexHeaderWords words.
  bool ReadIndexWords(uint32_t* words) const;

  const std::string path_;
  const uint64_t serial_;          // tells this hive from a later one at the same address
  const uint64_t forkGeneration_;  // the process generation that opened the connections
  Mutex writeLock_;                // one write transaction at a time in this process
  std::unique_ptr<HiveConnection> writer_ PT_GUARDED_BY(writeLock_);
  // The first page of the WAL index (SQLite's own mapping, as long as writer_ is open);
  // null when the hive has none, and nothing read is then kept.
  const uint32_t* index_ = nullptr;
  Mutex poolLock_;
  std::vector<std::unique_ptr<HiveConnection>> readers_ GUARDED_BY(poolLock_);  // every one
  std::vector<HiveConnection*> idle_ GUARDED_BY(poolLock_);  // of readers_, held by no thread
};

}  // namespace zvreg
