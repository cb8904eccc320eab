#include "platform/registry/hive.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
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

// A read connection's kept answers go when they pass this many bytes (about).
constexpr size_t kMaxKeptBytes = size_t{1} << 20;
// Idle read connections a hive keeps for the next thread; more are closed.
constexpr size_t kMaxIdleReaders = 8;
// The WAL index header: two copies of 48 bytes at the start of the shared index, which a
// committing writer rewrites (the second copy first), and the version of its layout.
constexpr size_t kIndexHeaderWords = 12;
constexpr uint32_t kIndexVersion = 3007000;

thread_local std::string t_storeError;

std::atomic<uint64_t> g_forkGeneration{0};
std::atomic<uint64_t> g_nextSerial{1};

void CountFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// A failure of SQLite or of the file system; Run turns it into a result.
struct StoreFailure {
  int code;  // SQLite's extended result code, or SQLITE_CANTOPEN for file system failures
  std::string text;
};

// A read that kept answers of one state of the hive met a newer state in the database:
// it starts again without them.
struct Restart {};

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

// One SQLite connection to a hive file, with its prepared statements and, for a read
// connection, the answers its thread read last.
class HiveConnection {
 public:
  struct Child {
    std::string name;
    int64_t written;
    size_t KeptBytes() const { return name.size() + sizeof written; }
  };
  struct Value {
    std::string name;
    uint32_t type;
    Bytes data;
    size_t KeptBytes() const { return name.size() + data.size(); }
  };
  // What a read connection keeps, valid while the hive's index header equals version.
  struct Kept {
    std::string version;  // "" : nothing kept
    std::unordered_map<int64_t, bool> exists;
    std::unordered_map<std::string, int64_t> children;  // parent id (8 bytes) + fold
    std::unordered_map<std::string, std::optional<std::pair<uint32_t, Bytes>>> values;
    std::unordered_map<int64_t, std::vector<Child>> childLists;
    std::unordered_map<int64_t, std::vector<Value>> valueLists;
    size_t bytes = 0;

    void Clear() {
      exists.clear();
      children.clear();
      values.clear();
      childLists.clear();
      valueLists.clear();
      bytes = 0;
    }
    // Counts what was added; past the bound everything goes (the version stays).
    void Added(size_t size) {
      bytes += size + 64;
      if (bytes > kMaxKeptBytes) Clear();
    }
  };

  // Opens path; a reader refuses writes. Throws StoreFailure.
  static std::unique_ptr<HiveConnection> Open(const std::string& path, bool reader) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      throw StoreFailure{rc, std::move(text)};
    }
    std::unique_ptr<HiveConnection> connection(new HiveConnection(db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (reader) connection->Exec("PRAGMA query_only=1");
    return connection;
  }

  ~HiveConnection() {
    // A forked child shares the parent's file locks and SQLite's record of them: closing
    // an inherited connection would disturb the parent, so the child leaves it.
    if (forkGeneration_ != ForkGeneration()) return;
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db_);
  }
  HiveConnection(const HiveConnection&) = delete;
  HiveConnection& operator=(const HiveConnection&) = delete;

  sqlite3* db() const { return db_; }

  void Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(db_, rc, sql);
  }

  // Runs a cached statement without rows (BEGIN, COMMIT).
  void Step(const char* sql) { Query(db_, Statement(sql)).Run(); }

  // The cached statement for sql (a string literal), reset and unbound.
  sqlite3_stmt* Statement(const char* sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) Fail(db_, rc, "prepare");
    statements_.emplace(sql, stmt);
    return stmt;
  }

  // Ends any transaction left open, dropping its changes.
  void RollBack() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  Kept kept;

 private:
  explicit HiveConnection(sqlite3* db) : db_(db), forkGeneration_(ForkGeneration()) {}

  sqlite3* const db_;
  const uint64_t forkGeneration_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

namespace {

// The transaction that a Run of this thread has under way; the primitives work in it.
struct Session {
  HiveConnection* connection;
  bool write;
  // A read that may use and add to the connection's kept answers: they belong to the
  // index header that header holds, read before the transaction.
  bool keep;
  const std::string* header;
  const Hive* hive;
  bool inTransaction = false;
  bool checked = false;  // the snapshot has been compared with header
  // A failure met by a call nested in this transaction (see Hive::Run): the transaction
  // ends with it once its body returns.
  std::exception_ptr nestedFailure;
};

thread_local Session* t_session = nullptr;

// Sets the session for a Run and puts back the one it found (another hive's transaction
// that this Run lies in) however the Run ends.
class ActiveSession {
 public:
  explicit ActiveSession(Session* session) : outer_(t_session) { t_session = session; }
  ~ActiveSession() { t_session = outer_; }
  ActiveSession(const ActiveSession&) = delete;
  ActiveSession& operator=(const ActiveSession&) = delete;

 private:
  Session* const outer_;
};

// After a transaction's body: a failure that a nested call met ends the transaction
// as if the body had met it itself.
void RethrowNestedFailure(Session& session) {
  if (session.nestedFailure) std::rethrow_exception(session.nestedFailure);
}

Session& Current() {
  if (t_session == nullptr) throw StoreFailure{SQLITE_MISUSE, "no transaction"};
  return *t_session;
}

// The read connections this thread holds, one per hive it has read; each goes back to
// its hive when the thread ends.
struct ReaderLease {
  std::weak_ptr<Hive> hive;
  const Hive* raw;
  uint64_t serial;
  uint64_t forkGeneration;
  HiveConnection* connection;
};

struct ThreadReaders {
  std::vector<ReaderLease> leases;
  ~ThreadReaders() {
    for (ReaderLease& lease : leases) {
      // In a forked child the hive's locks may be held by a thread that is not there.
      if (lease.forkGeneration != ForkGeneration()) continue;
      if (std::shared_ptr<Hive> hive = lease.hive.lock()) hive->ReturnReader(lease.connection);
    }
  }
};

thread_local ThreadReaders t_readers;

std::string ChildKey(int64_t parent, const std::string& fold) {
  std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
  key += fold;
  return key;
}

}  // namespace

int64_t FileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(kFileTimeUnixEpoch) + static_cast<int64_t>(now.tv_sec) * 10000000 +
         now.tv_nsec / 100;
}

uint64_t ForkGeneration() { return g_forkGeneration.load(std::memory_order_relaxed); }

void SetStoreErrorText(std::string text) { t_storeError = std::move(text); }

std::string StoreErrorText() { return t_storeError; }

std::shared_ptr<Hive> Hive::Open(const std::string& path, Kind kind, std::string* error) {
  static const bool forksCounted = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  (void)forksCounted;
  std::unique_ptr<HiveConnection> writer;
  try {
    MakeParentFolders(path);
    MakeFile(path);
    writer = HiveConnection::Open(path, false);
  } catch (const StoreFailure& failure) {
    *error = path + ": " + failure.text;
    return nullptr;
  }
  bool wal = false;
  std::string failure;
  for (int attempt = 1;; ++attempt) {
    try {
      // WAL lets readers go on while one process writes; FULL syncs the log at every
      // commit, so a commit that returned survives a crash of the process or machine.
      // Where WAL is not available SQLite keeps its rollback journal, equally safe.
      Query mode(writer->db(), writer->Statement("PRAGMA journal_mode=WAL"));
      wal = mode.Step() && mode.Blob(0) == "wal";
      writer->Exec("PRAGMA synchronous=FULL");
      break;
    } catch (const StoreFailure& f) {
      if (!IsLockConflict(f.code) || attempt == kAttempts) {
        *error = path + ": " + f.text;
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
    }
  }
  HiveConnection* const connection = writer.get();
  std::shared_ptr<Hive> hive(new Hive(path, std::move(writer)));
  const LSTATUS result = hive->Run(true, [&] {
    hive->CreateSchema(kind);
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    *error = StoreErrorText();
    return nullptr;
  }
  if (wal) {
    // SQLite's own mapping of the shared WAL index, which stays while the write
    // connection is open.
    sqlite3_file* file = nullptr;
    void volatile* region = nullptr;
    if (sqlite3_file_control(connection->db(), "main", SQLITE_FCNTL_FILE_POINTER, &file) ==
            SQLITE_OK &&
        file != nullptr && file->pMethods != nullptr && file->pMethods->iVersion >= 2 &&
        file->pMethods->xShmMap != nullptr &&
        file->pMethods->xShmMap(file, 0, 32768, 0, &region) == SQLITE_OK && region != nullptr) {
      hive->index_ = static_cast<const uint32_t*>(const_cast<void*>(region));
    }
  }
  return hive;
}

Hive::Hive(std::string path, std::unique_ptr<HiveConnection> writer)
    : path_(std::move(path)),
      serial_(g_nextSerial.fetch_add(1)),
      forkGeneration_(ForkGeneration()),
      writer_(std::move(writer)) {}

// The connections close with their owners; in a forked child each leaves its file alone
// (see ~HiveConnection).
Hive::~Hive() = default;

void Hive::ReturnReader(HiveConnection* connection) {
  std::unique_ptr<HiveConnection> closing;  // closed after the lock
  MutexLock guard(poolLock_);
  if (idle_.size() < kMaxIdleReaders) {
    connection->kept.Clear();
    connection->kept.version.clear();
    idle_.push_back(connection);
    return;
  }
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    if (it->get() == connection) {
      closing = std::move(*it);
      readers_.erase(it);
      break;
    }
  }
}

HiveConnection* Hive::Reader() {
  std::vector<ReaderLease>& leases = t_readers.leases;
  for (const ReaderLease& lease : leases) {
    if (lease.raw == this && lease.serial == serial_) return lease.connection;
  }
  // Hives closed since this thread last read them took their connections with them.
  leases.erase(std::remove_if(leases.begin(), leases.end(),
                              [](const ReaderLease& lease) { return lease.hive.expired(); }),
               leases.end());
  HiveConnection* connection = nullptr;
  {
    MutexLock guard(poolLock_);
    if (!idle_.empty()) {
      connection = idle_.back();
      idle_.pop_back();
    }
  }
  if (connection == nullptr) {
    std::unique_ptr<HiveConnection> opened = HiveConnection::Open(path_, true);
    connection = opened.get();
    MutexLock guard(poolLock_);
    readers_.push_back(std::move(opened));
  }
  leases.push_back(ReaderLease{weak_from_this(), this, serial_, forkGeneration_, connection});
  return connection;
}

bool Hive::ReadIndexWords(uint32_t* words) const {
  if (index_ == nullptr) return false;
  // As SQLite reads it: the first copy, a barrier, the second copy; a writer writes them
  // in the other order, so two equal copies are one whole header.
  uint32_t second[kIndexHeaderWords];
  for (size_t i = 0; i < kIndexHeaderWords; ++i) {
    words[i] = __atomic_load_n(&index_[i], __ATOMIC_RELAXED);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  for (size_t i = 0; i < kIndexHeaderWords; ++i) {
    second[i] = __atomic_load_n(&index_[kIndexHeaderWords + i], __ATOMIC_RELAXED);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  if (std::memcmp(words, second, sizeof second) != 0) return false;
  uint8_t bytes[sizeof second];
  std::memcpy(bytes, words, sizeof bytes);
  return words[0] == kIndexVersion && bytes[12] != 0;  // iVersion, isInit
}

bool Hive::ReadIndexHeader(std::string* header) const {
  uint32_t words[kIndexHeaderWords];
  if (!ReadIndexWords(words)) return false;
  header->assign(reinterpret_cast<const char*>(words), sizeof words);
  return true;
}

bool Hive::ReadMark(uint64_t* hive, uint32_t* state, size_t words) const {
  if (words != kIndexHeaderWords || !ReadIndexWords(state)) return false;
  *hive = serial_;
  return true;
}

void Hive::CreateSchema(Kind kind) {
  HiveConnection& db = *Current().connection;
  auto number = [&](const char* sql) {
    Query query(db.db(), db.Statement(sql));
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

  db.Exec("CREATE TABLE IF NOT EXISTS keys ("
          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
          " parent INTEGER NOT NULL,"
          " name BLOB NOT NULL,"
          " fold BLOB NOT NULL,"
          " fixed INTEGER NOT NULL DEFAULT 0,"
          " written INTEGER NOT NULL,"
          " UNIQUE (parent, fold))");
  db.Exec("CREATE TABLE IF NOT EXISTS vals ("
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
    Query(db.db(), db.Statement("INSERT OR IGNORE INTO keys (id, parent, name, fold, fixed, written)"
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
  db.Exec("PRAGMA application_id=1515606599");  // kApplicationId
  db.Exec("PRAGMA user_version=1");              // kSchemaVersion
  static_assert(kApplicationId == 1515606599 && kSchemaVersion == 1);
}

LSTATUS Hive::Run(bool write, const std::function<LSTATUS()>& body) {
  if (t_session != nullptr && t_session->hive == this) return RunNested(write, body);
  return write ? RunWrite(body) : RunRead(body);
}

LSTATUS Hive::RunNested(bool write, const std::function<LSTATUS()>& body) {
  Session& session = *t_session;
  if (write && !session.write) {
    SetStoreErrorText(path_ + ": a change inside a read transaction");
    return ERROR_INVALID_PARAMETER;
  }
  // The transaction is lost already: nothing more runs in it.
  if (session.nestedFailure) return ERROR_REGISTRY_IO_FAILED;
  try {
    if (!write) return body();
    // A nested change that fails is undone alone, as it would be in a transaction of
    // its own; the enclosing transaction goes on.
    HiveConnection& db = *session.connection;
    db.Step("SAVEPOINT nested");
    const LSTATUS result = body();
    if (result != ERROR_SUCCESS) db.Step("ROLLBACK TO nested");
    db.Step("RELEASE nested");
    return result;
  } catch (...) {
    session.nestedFailure = std::current_exception();
    return ERROR_REGISTRY_IO_FAILED;
  }
}

namespace {

// Run's answer to a failure of its transaction; false when the body is to run again.
bool Failed(const std::string& path, const StoreFailure& failure, int attempt, LSTATUS* result) {
  if (IsLockConflict(failure.code) && attempt < kAttempts) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
    return false;
  }
  SetStoreErrorText(path + ": " + failure.text);
  *result = ERROR_REGISTRY_IO_FAILED;
  return true;
}

}  // namespace

LSTATUS Hive::RunWrite(const std::function<LSTATUS()>& body) {
  MutexLock guard(writeLock_);
  HiveConnection& db = *writer_;
  for (int attempt = 1;; ++attempt) {
    Session session{&db, true, false, nullptr, this, false, false, nullptr};
    ActiveSession active(&session);
    LSTATUS result = ERROR_SUCCESS;
    try {
      db.Step("BEGIN IMMEDIATE");
      result = body();
      RethrowNestedFailure(session);
      db.Step(result == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK");
      return result;
    } catch (const StoreFailure& failure) {
      db.RollBack();
      if (Failed(path_, failure, attempt, &result)) return result;
    } catch (const std::bad_alloc&) {
      db.RollBack();
      return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
      db.RollBack();
      SetStoreErrorText(path_ + ": " + e.what());
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
}

LSTATUS Hive::RunRead(const std::function<LSTATUS()>& body) {
  HiveConnection* connection = nullptr;
  try {
    connection = Reader();
  } catch (const StoreFailure& failure) {
    SetStoreErrorText(path_ + ": " + failure.text);
    return ERROR_REGISTRY_IO_FAILED;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  HiveConnection& db = *connection;
  int restarts = 0;
  for (int attempt = 1;; ++attempt) {
    std::string header;
    // After a restart the body reads one snapshot alone, so that a stream of commits
    // cannot keep it going round.
    const bool keep = restarts < 2 && ReadIndexHeader(&header);
    if (!keep || header != db.kept.version) {
      db.kept.Clear();
      db.kept.version = keep ? header : std::string();
    }
    Session session{&db, false, keep, &header, this, false, false, nullptr};
    ActiveSession active(&session);
    LSTATUS result = ERROR_SUCCESS;
    try {
      result = body();
      RethrowNestedFailure(session);
      if (session.inTransaction) db.Step("COMMIT");
      return result;
    } catch (const Restart&) {
      db.RollBack();
      db.kept.Clear();
      db.kept.version.clear();
      ++restarts;
      --attempt;
    } catch (const StoreFailure& failure) {
      db.RollBack();
      if (Failed(path_, failure, attempt, &result)) return result;
    } catch (const std::bad_alloc&) {
      db.RollBack();
      return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
      db.RollBack();
      SetStoreErrorText(path_ + ": " + e.what());
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
}

namespace {

// The connection of the current transaction, a read one's transaction begun.
HiveConnection& Database() {
  Session& session = Current();
  if (!session.write && !session.inTransaction) {
    session.connection->Step("BEGIN");
    session.inTransaction = true;
  }
  return *session.connection;
}

// After a read's statement: the snapshot it began must be the state that the kept
// answers belong to, else they are dropped and the read starts again.
void CheckSnapshot(const Hive& hive, bool (Hive::*read)(std::string*) const) {
  Session& session = Current();
  if (session.write || !session.keep || session.checked) return;
  session.checked = true;
  std::string now;
  if (!(hive.*read)(&now) || now != *session.header) throw Restart{};
}

}  // namespace

#define ZV_CHECK_SNAPSHOT() CheckSnapshot(*this, &Hive::ReadIndexHeader)

bool Hive::KeyExists(int64_t id) {
  Session& session = Current();
  if (session.keep) {
    auto found = session.connection->kept.exists.find(id);
    if (found != session.connection->kept.exists.end()) return found->second;
  }
  HiveConnection& db = Database();
  const bool exists = Query(db.db(), db.Statement("SELECT 1 FROM keys WHERE id = ?1")).Int(1, id).Step();
  ZV_CHECK_SNAPSHOT();
  if (session.keep) {
    db.kept.exists.emplace(id, exists);
    db.kept.Added(sizeof id);
  }
  return exists;
}

bool Hive::IsFixed(int64_t id) {
  HiveConnection& db = Database();
  Query query(db.db(), db.Statement("SELECT fixed FROM keys WHERE id = ?1"));
  const bool fixed = query.Int(1, id).Step() && query.Int(0) != 0;
  ZV_CHECK_SNAPSHOT();
  return fixed;
}

bool Hive::HasChildren(int64_t id) {
  HiveConnection& db = Database();
  const bool has =
      Query(db.db(), db.Statement("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1")).Int(1, id).Step();
  ZV_CHECK_SNAPSHOT();
  return has;
}

int64_t Hive::FindChild(int64_t parent, const std::string& fold) {
  Session& session = Current();
  std::string key;
  if (session.keep) {
    key = ChildKey(parent, fold);
    auto found = session.connection->kept.children.find(key);
    if (found != session.connection->kept.children.end()) return found->second;
  }
  HiveConnection& db = Database();
  Query query(db.db(), db.Statement("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"));
  const int64_t id = query.Int(1, parent).Blob(2, fold).Step() ? query.Int(0) : 0;
  ZV_CHECK_SNAPSHOT();
  if (session.keep) {
    db.kept.Added(key.size());
    db.kept.children.emplace(std::move(key), id);
  }
  return id;
}

int64_t Hive::AddChild(int64_t parent, const std::string& name, const std::string& fold) {
  HiveConnection& db = Database();
  Query(db.db(), db.Statement("INSERT INTO keys (parent, name, fold, written) VALUES (?1, ?2, ?3, ?4)"))
      .Int(1, parent)
      .Blob(2, name)
      .Blob(3, fold)
      .Int(4, FileTimeNow())
      .Run();
  return sqlite3_last_insert_rowid(db.db());
}

void Hive::Touch(int64_t id) {
  HiveConnection& db = Database();
  Query(db.db(), db.Statement("UPDATE keys SET written = ?2 WHERE id = ?1"))
      .Int(1, id)
      .Int(2, FileTimeNow())
      .Run();
}

void Hive::DeleteKey(int64_t id) {
  HiveConnection& db = Database();
  Query(db.db(), db.Statement("DELETE FROM vals WHERE key = ?1")).Int(1, id).Run();
  Query(db.db(), db.Statement("DELETE FROM keys WHERE id = ?1")).Int(1, id).Run();
}

// The tree under ?1, ?1 itself included.
#define ZV_TREE                                                                \
  "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"                            \
  " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "

bool Hive::TreeHasFixed(int64_t id, bool withRoot) {
  HiveConnection& db = Database();
  const bool fixed = Query(db.db(), db.Statement(ZV_TREE "SELECT 1 FROM keys WHERE id IN tree AND fixed <> 0"
                                                         " AND id <> ?2 LIMIT 1"))
                         .Int(1, id)
                         .Int(2, withRoot ? 0 : id)
                         .Step();
  ZV_CHECK_SNAPSHOT();
  return fixed;
}

void Hive::DeleteTree(int64_t id, bool withRoot) {
  HiveConnection& db = Database();
  Query(db.db(), db.Statement(ZV_TREE "DELETE FROM vals WHERE key IN tree")).Int(1, id).Run();
  Query(db.db(), db.Statement(ZV_TREE "DELETE FROM keys WHERE id IN tree AND id <> ?2"))
      .Int(1, id)
      .Int(2, withRoot ? 0 : id)
      .Run();
  if (!withRoot) Touch(id);
}

#undef ZV_TREE

namespace {

// Entry index of the list that belongs to owner (a key's sub-keys or values), handed to
// take. A read that keeps answers reads the whole list at once with listSql (?1 the
// owner), since a listing asks for every index in turn; any other reads the one row with
// rowSql (?2 the index). readRow makes an Entry of a row of either; checkSnapshot is the
// hive's check after a read's first statement.
template <typename Entry, typename ReadRow, typename Take, typename CheckSnapshot>
bool ListEntryAt(CheckSnapshot checkSnapshot, std::unordered_map<int64_t, std::vector<Entry>> HiveConnection::Kept::*lists,
                 const char* listSql, const char* rowSql, int64_t owner, uint32_t index,
                 ReadRow readRow, Take take) {
  Session& session = Current();
  if (!session.keep) {
    HiveConnection& db = Database();
    Query query(db.db(), db.Statement(rowSql));
    if (!query.Int(1, owner).Int(2, index).Step()) return false;
    take(readRow(query));
    return true;
  }
  auto& kept = session.connection->kept.*lists;
  auto found = kept.find(owner);
  if (found != kept.end()) {
    if (index >= found->second.size()) return false;
    take(found->second[index]);
    return true;
  }
  HiveConnection& db = Database();
  std::vector<Entry> entries;
  size_t bytes = 0;
  Query query(db.db(), db.Statement(listSql));
  query.Int(1, owner);
  bool first = true;
  while (query.Step()) {
    if (first) checkSnapshot();
    first = false;
    entries.push_back(readRow(query));
    bytes += entries.back().KeptBytes();
  }
  if (first) checkSnapshot();
  const std::vector<Entry>& list = (db.kept.*lists).emplace(owner, std::move(entries)).first->second;
  const bool got = index < list.size();
  if (got) take(list[index]);
  db.kept.Added(bytes);  // may drop the list just read: the answer is taken already
  return got;
}

}  // namespace

bool Hive::ChildAt(int64_t parent, uint32_t index, std::string* name, int64_t* written) {
  return ListEntryAt(
      [this] { ZV_CHECK_SNAPSHOT(); }, &HiveConnection::Kept::childLists,
      "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold",
      "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2", parent, index,
      [](const Query& row) { return HiveConnection::Child{row.Blob(0), row.Int(1)}; },
      [&](auto&& child) {
        *name = std::forward<decltype(child)>(child).name;
        *written = child.written;
      });
}

bool Hive::GetValue(int64_t key, const std::string& fold, uint32_t* type, Bytes* data) {
  Session& session = Current();
  std::string kept;
  if (session.keep) {
    kept = ChildKey(key, fold);
    auto found = session.connection->kept.values.find(kept);
    if (found != session.connection->kept.values.end()) {
      if (!found->second.has_value()) return false;
      *type = found->second->first;
      *data = found->second->second;
      return true;
    }
  }
  HiveConnection& db = Database();
  Query query(db.db(), db.Statement("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"));
  const bool got = query.Int(1, key).Blob(2, fold).Step();
  ZV_CHECK_SNAPSHOT();
  if (got) {
    *type = static_cast<uint32_t>(query.Int(0));
    *data = query.Blob(1);
  }
  if (session.keep) {
    const size_t size = kept.size() + (got ? data->size() : 0);
    if (got) {
      db.kept.values.emplace(std::move(kept), std::make_pair(*type, *data));
    } else {
      db.kept.values.emplace(std::move(kept), std::nullopt);
    }
    db.kept.Added(size);
  }
  return got;
}

void Hive::PutValue(int64_t key, const std::string& name, const std::string& fold, uint32_t type,
                    const uint8_t* data, uint32_t size) {
  HiveConnection& db = Database();
  // An existing value keeps its row, and with it its name's letter case and its place.
  Query(db.db(), db.Statement("INSERT INTO vals (key, name, fold, type, data)"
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
  HiveConnection& db = Database();
  Query(db.db(), db.Statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2"))
      .Int(1, key)
      .Blob(2, fold)
      .Run();
  if (sqlite3_changes(db.db()) == 0) return false;
  Touch(key);
  return true;
}

bool Hive::ValueAt(int64_t key, uint32_t index, std::string* name, uint32_t* type, Bytes* data) {
  return ListEntryAt(
      [this] { ZV_CHECK_SNAPSHOT(); }, &HiveConnection::Kept::valueLists,
      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id",
      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2", key, index,
      [](const Query& row) {
        return HiveConnection::Value{row.Blob(0), static_cast<uint32_t>(row.Int(1)), row.Blob(2)};
      },
      [&](auto&& value) {
        *name = std::forward<decltype(value)>(value).name;
        *type = value.type;
        *data = std::forward<decltype(value)>(value).data;
      });
}

#undef ZV_CHECK_SNAPSHOT

}  // namespace zvreg
