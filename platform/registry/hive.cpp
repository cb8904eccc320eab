#include "platform/registry/hive.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/system_time.h"

namespace zvreg {
namespace {

constexpr int kApplicationId = 0x5A565247;  // "ZVRG"
constexpr int kSchemaVersion = 1;

// A writer of another process holds the database for at most this long at a time in
// practice; a wait that runs out is retried, the whole transaction again, a few times.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kAttempts = 6;

thread_local std::string t_storeError;

// A failure of SQLite or of the file system; Run turns it into a result.
struct StoreFailure {
  int code;  // SQLite's extended result code, or SQLITE_CANTOPEN for file system failures
  std::string text;
};

bool IsLockConflict(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

[[noreturn]] void Fail(sqlite3* db, int code, const char* what) {
  std::string text = what;
  text += ": ";
  text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw StoreFailure{code, std::move(text)};
}

// One use of a cached statement; resets it when the use ends, so that no statement is
// left running into COMMIT or ROLLBACK.
class Query {
 public:
  Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Int(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Query& Blob(int index, const void* data, size_t size) {
    // A zero-length blob must not be bound from a null pointer: that binds NULL.
    const int rc = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                             : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    Check(rc);
    return *this;
  }
  Query& Blob(int index, const std::string& bytes) {
    return Blob(index, bytes.data(), bytes.size());
  }

  // true with a row, false at the end.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc, "step");
  }
  void Run() {
    while (Step()) {
    }
  }

  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Blob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return std::string();
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, rc, "bind");
  }

  sqlite3* const db_;
  sqlite3_stmt* const stmt_;
};

// Creates the missing folders of path's parent with mode 0700 (the hive holds secrets).
void MakeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw StoreFailure{SQLITE_CANTOPEN,
                         "cannot create the folder " + folder + ": " + std::strerror(errno)};
    }
  }
}

// The file is made here rather than by SQLite so that it is born with mode 0600; SQLite
// gives its journal files the mode of the database file.
void MakeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw StoreFailure{SQLITE_CANTOPEN, "cannot open " + path + ": " + std::strerror(errno)};
  }
  close(fd);
}

}  // namespace

int64_t FileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(kFileTimeUnixEpoch) + static_cast<int64_t>(now.tv_sec) * 10000000 +
         now.tv_nsec / 100;
}

void SetStoreErrorText(std::string text) { t_storeError = std::move(text); }

std::string StoreErrorText() { return t_storeError; }

std::shared_ptr<Hive> Hive::Open(const std::string& path, Kind kind, std::string* error) {
  try {
    MakeParentFolders(path);
    MakeFile(path);
  } catch (const StoreFailure& failure) {
    *error = failure.text;
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::shared_ptr<Hive> hive(new Hive(path, db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::string failure;
  for (int attempt = 1;; ++attempt) {
    try {
      // WAL lets readers go on while one process writes; FULL syncs the log at every
      // commit, so a commit that returned survives a crash of the process or machine.
      // Where WAL is not available SQLite keeps its rollback journal, equally safe.
      hive->Exec("PRAGMA journal_mode=WAL");
      hive->Exec("PRAGMA synchronous=FULL");
      break;
    } catch (const StoreFailure& f) {
      if (!IsLockConflict(f.code) || attempt == kAttempts) {
        *error = path + ": " + f.text;
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
    }
  }
  const LSTATUS result = hive->Run(true, [&] {
    hive->CreateSchema(kind);
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    *error = StoreErrorText();
    return nullptr;
  }
  return hive;
}

Hive::Hive(std::string path, sqlite3* db) : path_(std::move(path)), pid_(getpid()), db_(db) {}

Hive::~Hive() {
  // A forked child shares the parent's file locks and SQLite's record of them: closing
  // the inherited connection here would disturb the parent, so the child leaves it.
  if (getpid() != pid_) return;
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close_v2(db_);
}

void Hive::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(db_, rc, sql);
}

sqlite3_stmt* Hive::Statement(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(db_, rc, "prepare");
  statements_.emplace(sql, stmt);
  return stmt;
}

void Hive::CreateSchema(Kind kind) {
  auto number = [&](const char* sql) {
    Query query(db_, Statement(sql));
    return query.Step() ? query.Int(0) : 0;
  };
  const int64_t applicationId = number("PRAGMA application_id");
  const int64_t schemaVersion = number("PRAGMA user_version");
  const int64_t tableCount = number("SELECT count(*) FROM sqlite_master");

  if (applicationId != kApplicationId && (applicationId != 0 || tableCount != 0)) {
    throw StoreFailure{SQLITE_NOTADB, "the file is not a registry hive"};
  }
  if (schemaVersion > kSchemaVersion) {
    throw StoreFailure{SQLITE_NOTADB, "the hive was written by a newer version"};
  }
  if (applicationId == kApplicationId && schemaVersion == kSchemaVersion) return;

  Exec("CREATE TABLE IF NOT EXISTS keys ("
       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
       " parent INTEGER NOT NULL,"
       " name BLOB NOT NULL,"
       " fold BLOB NOT NULL,"
       " fixed INTEGER NOT NULL DEFAULT 0,"
       " written INTEGER NOT NULL,"
       " UNIQUE (parent, fold))");
  Exec("CREATE TABLE IF NOT EXISTS vals ("
       " id INTEGER PRIMARY KEY,"
       " key INTEGER NOT NULL,"
       " name BLOB NOT NULL,"
       " fold BLOB NOT NULL,"
       " type INTEGER NOT NULL,"
       " data BLOB NOT NULL,"
       " UNIQUE (key, fold))");

  struct Root {
    int64_t id;
    int64_t parent;
    const char* name;
  };
  static const Root kMachineRoots[] = {{kMachineRootId, 0, "HKEY_LOCAL_MACHINE"},
                                       {kUsersRootId, 0, "HKEY_USERS"},
                                       {3, kMachineRootId, "SOFTWARE"},
                                       {kClassesRootId, 3, "Classes"}};
  static const Root kUserRoots[] = {{kUserRootId, 0, "HKEY_CURRENT_USER"}};
  const int64_t now = FileTimeNow();
  auto add = [&](const Root& root) {
    std::string name = root.name;
    std::string fold = name;
    for (char& c : fold) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    Query(db_, Statement("INSERT OR IGNORE INTO keys (id, parent, name, fold, fixed, written)"
                         " VALUES (?1, ?2, ?3, ?4, 1, ?5)"))
        .Int(1, root.id)
        .Int(2, root.parent)
        .Blob(3, name)
        .Blob(4, fold)
        .Int(5, now)
        .Run();
  };
  if (kind == Kind::kMachine) {
    for (const Root& root : kMachineRoots) add(root);
  } else {
    for (const Root& root : kUserRoots) add(root);
  }
  Exec("PRAGMA application_id=1515606599");  // kApplicationId
  Exec("PRAGMA user_version=1");              // kSchemaVersion
  static_assert(kApplicationId == 1515606599 && kSchemaVersion == 1);
}

LSTATUS Hive::Run(bool write, const std::function<LSTATUS()>& body) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int attempt = 1;; ++attempt) {
    auto rollback = [&] {
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    try {
      Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      const LSTATUS result = body();
      Exec(result == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK");
      return result;
    } catch (const StoreFailure& failure) {
      rollback();
      if (IsLockConflict(failure.code) && attempt < kAttempts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
        continue;
      }
      SetStoreErrorText(path_ + ": " + failure.text);
      return ERROR_REGISTRY_IO_FAILED;
    } catch (const std::bad_alloc&) {
      rollback();
      return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
      rollback();
      SetStoreErrorText(path_ + ": " + e.what());
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
}

bool Hive::KeyExists(int64_t id) {
  return Query(db_, Statement("SELECT 1 FROM keys WHERE id = ?1")).Int(1, id).Step();
}

bool Hive::IsFixed(int64_t id) {
  Query query(db_, Statement("SELECT fixed FROM keys WHERE id = ?1"));
  return query.Int(1, id).Step() && query.Int(0) != 0;
}

bool Hive::HasChildren(int64_t id) {
  return Query(db_, Statement("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1")).Int(1, id).Step();
}

int64_t Hive::FindChild(int64_t parent, const std::string& fold) {
  Query query(db_, Statement("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"));
  return query.Int(1, parent).Blob(2, fold).Step() ? query.Int(0) : 0;
}

int64_t Hive::AddChild(int64_t parent, const std::string& name, const std::string& fold) {
  Query(db_, Statement("INSERT INTO keys (parent, name, fold, written) VALUES (?1, ?2, ?3, ?4)"))
      .Int(1, parent)
      .Blob(2, name)
      .Blob(3, fold)
      .Int(4, FileTimeNow())
      .Run();
  return sqlite3_last_insert_rowid(db_);
}

void Hive::Touch(int64_t id) {
  Query(db_, Statement("UPDATE keys SET written = ?2 WHERE id = ?1"))
      .Int(1, id)
      .Int(2, FileTimeNow())
      .Run();
}

void Hive::DeleteKey(int64_t id) {
  Query(db_, Statement("DELETE FROM vals WHERE key = ?1")).Int(1, id).Run();
  Query(db_, Statement("DELETE FROM keys WHERE id = ?1")).Int(1, id).Run();
}

// The tree under ?1, ?1 itself included.
#define ZV_TREE                                                                \
  "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"                            \
  " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "

bool Hive::TreeHasFixed(int64_t id, bool withRoot) {
  return Query(db_, Statement(ZV_TREE "SELECT 1 FROM keys WHERE id IN tree AND fixed <> 0"
                                      " AND id <> ?2 LIMIT 1"))
      .Int(1, id)
      .Int(2, withRoot ? 0 : id)
      .Step();
}

void Hive::DeleteTree(int64_t id, bool withRoot) {
  Query(db_, Statement(ZV_TREE "DELETE FROM vals WHERE key IN tree")).Int(1, id).Run();
  Query(db_, Statement(ZV_TREE "DELETE FROM keys WHERE id IN tree AND id <> ?2"))
      .Int(1, id)
      .Int(2, withRoot ? 0 : id)
      .Run();
  if (!withRoot) Touch(id);
}

#undef ZV_TREE

bool Hive::ChildAt(int64_t parent, uint32_t index, std::string* name, int64_t* written) {
  Query query(db_, Statement("SELECT name, written FROM keys WHERE parent = ?1"
                             " ORDER BY fold LIMIT 1 OFFSET ?2"));
  if (!query.Int(1, parent).Int(2, index).Step()) return false;
  *name = query.Blob(0);
  *written = query.Int(1);
  return true;
}

bool Hive::GetValue(int64_t key, const std::string& fold, uint32_t* type, Bytes* data) {
  Query query(db_, Statement("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"));
  if (!query.Int(1, key).Blob(2, fold).Step()) return false;
  *type = static_cast<uint32_t>(query.Int(0));
  *data = query.Blob(1);
  return true;
}

void Hive::PutValue(int64_t key, const std::string& name, const std::string& fold, uint32_t type,
                    const uint8_t* data, uint32_t size) {
  // An existing value keeps its row, and with it its name's letter case and its place.
  Query(db_, Statement("INSERT INTO vals (key, name, fold, type, data)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)"
                       " ON CONFLICT (key, fold) DO UPDATE SET type = ?4, data = ?5"))
      .Int(1, key)
      .Blob(2, name)
      .Blob(3, fold)
      .Int(4, type)
      .Blob(5, data, size)
      .Run();
  Touch(key);
}

bool Hive::RemoveValue(int64_t key, const std::string& fold) {
  Query(db_, Statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2"))
      .Int(1, key)
      .Blob(2, fold)
      .Run();
  if (sqlite3_changes(db_) == 0) return false;
  Touch(key);
  return true;
}

bool Hive::ValueAt(int64_t key, uint32_t index, std::string* name, uint32_t* type, Bytes* data) {
  Query query(db_, Statement("SELECT name, type, data FROM vals WHERE key = ?1"
                             " ORDER BY id LIMIT 1 OFFSET ?2"));
  if (!query.Int(1, key).Int(2, index).Step()) return false;
  *name = query.Blob(0);
  *type = static_cast<uint32_t>(query.Int(1));
  *data = query.Blob(2);
  return true;
}

}  // namespace zvreg
