// The Reg* functions: handles, predefined roots, rights and names on top of the hives.

#include "platform/registry/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry/hive.h"
#include "platform/system_time.h"
#include "platform/thread_annotations.h"

using zvreg::Hive;

namespace {

// Turns each Reg* call into work on one of two hives: it checks the arguments, resolves the HKEY
// to a hive, key id and rights, and runs the lookup or change as one transaction through
// Hive::Run. Predefined roots resolve to fixed ids and open their hive on demand, while other
// handles come from a sharded table that OpenPath fills and RegCloseKey empties. Results are
// gathered in locals inside the transaction and copied to the caller's buffers after it succeeds,
// because a body may run twice. Process-wide state lives in State, and the fork generation tells a
// child that inherited hives and handles are not its own.
static_assert(sizeof(uintptr_t) >= 8, "handle numbers must never wrap into the root values");

// The predefined roots have every right.
constexpr REGSAM kRootAccess = 0xFFFFFFFFu;

// Handle numbers start above every predefined root value and are never given out twice.
constexpr uintptr_t kFirstHandle = uintptr_t{1} << 32;

// What a handle stands for. Immutable once made, so it is shared without a lock.
struct OpenKey {
  // Shared ownership: a hive dropped by RegCloseHives stays open until the last handle on it is
  // closed.
  std::shared_ptr<Hive> hive;
  int64_t id = 0;
  // The rights the caller asked for when opening, tested by ResolveWithRights and, for missing
  // keys, by Walk.
  REGSAM access = 0;
  bool root = false;  // a predefined root, whose key always exists
};

// The handle table is split into shards by handle number, each with its own lock, so
// that threads opening, using and closing their own handles rarely meet.
constexpr size_t kHandleShards = 16;

// Aligned to 64 bytes so that two shards' locks do not share a cache line of that size, which
// would make threads on different shards slow each other down.
struct alignas(64) HandleShard {
  Mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<const OpenKey>> handles GUARDED_BY(lock);
  uint64_t forkGeneration GUARDED_BY(lock) = 0;  // a forked child forgets the parent's handles
};

// Process-wide registry state. Never destroyed: threads that the programs do not join
// may still call in while the process exits.
struct State {
  // The order matters for RegCloseKey and Resolve too: neither opens a hive while a shard is
  // locked.
  Mutex hiveLock;  // held while a hive opens; never held with a shard's lock
  std::shared_ptr<Hive> machine GUARDED_BY(hiveLock);
  std::shared_ptr<Hive> user GUARDED_BY(hiveLock);
  // The fork generation that machine and user belong to; GetHive drops both when it differs from
  // the current one.
  uint64_t hiveForkGeneration GUARDED_BY(hiveLock) = 0;
  // Changes whenever machine or user may have changed (RegCloseHives, a hive opened), so
  // that a thread's copy of them (see GetHive) knows when to look again.
  std::atomic<uint64_t> hiveEpoch{1};

  // A forked child goes on counting from the inherited value, so a handle number of the parent is
  // not handed out again there and fails with ERROR_INVALID_HANDLE.
  std::atomic<uintptr_t> nextHandle{kFirstHandle};
  HandleShard shards[kHandleShards];
};

State& TheState() {
  // The language makes this first initialisation thread-safe, and since the object is reached
  // through a plain pointer, no destructor runs at exit.
  static State* const state = new State();
  return *state;
}

// Handle numbers grow by 4, so the two low bits carry nothing and are shifted out; otherwise only
// every fourth shard would be used. The first handle, 2^32, falls in shard 0, 2^32 + 4 in shard 1,
// and 2^32 + 64 in shard 0 again.
HandleShard& ShardOf(uintptr_t number) { return TheState().shards[(number >> 2) % kHandleShards]; }

// Runs f, turning an escaping exception into a result: no exception leaves the API.
template <typename F>
LSTATUS Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // Must come before the std::exception handler, since bad_alloc derives from it and would be
    // reported as a store failure.
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& e) {
    zvreg::SetStoreErrorText(e.what());
    return ERROR_REGISTRY_IO_FAILED;
  }
}

// Turns "/a/b//" into "/a/b"; a lone "/" stays, so the result is empty only for empty input.
std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string MachineHivePath() {
  std::string folder = GetMachineRootFolder();
  // The root folder already ends in the separator, so "/" gives "/registry.db" and "/x" gives
  // "/x/registry.db".
  if (folder != "/") folder += '/';
  return folder + "registry.db";
}

// Tries an absolute XDG_CONFIG_HOME, then .config under an absolute HOME, then .config under the
// home folder in the password database. Returns "" when none of them gives an absolute path, which
// GetHive reports as an error.
std::string UserHivePath() {
  // XDG says a relative XDG_CONFIG_HOME is to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    return WithoutTrailingSlashes(config) + "/zentavel/registry.db";
  }
  std::string home;
  const char* homeVar = std::getenv("HOME");
  if (homeVar != nullptr && homeVar[0] == '/') {
    home = homeVar;
  } else {
    passwd entry{};
    // getpwuid_r returns 0 with found still null when the user has no entry, so both have to be
    // tested.
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      // pw_dir points into buffer, so the text is copied before buffer goes out of scope.
      home = found->pw_dir;
    }
  }
  if (home.empty()) return std::string();
  return WithoutTrailingSlashes(home) + "/.config/zentavel/registry.db";
}

// The hives this thread found last, and the epoch and fork generation they belong to.
// Weak, so that RegCloseHives still closes a hive that no handle holds.
struct ThreadHives {
  // 0 matches no epoch, as State starts counting at 1, so a new thread's first call takes the slow
  // path.
  uint64_t epoch = 0;
  uint64_t forkGeneration = 0;
  std::weak_ptr<Hive> machine;
  std::weak_ptr<Hive> user;
};
thread_local ThreadHives t_hives;

// Finds or opens the hive of the given kind. The usual case takes no process-wide lock: the
// thread's weak copies are used while epoch and fork generation still match. Otherwise the slots
// are read, and filled if empty, under hiveLock, so two threads cannot both open the same hive.
LSTATUS GetHive(Hive::Kind kind, std::shared_ptr<Hive>* out) {
  State& state = TheState();
  const bool machineKind = kind == Hive::Kind::kMachine;
  const uint64_t epoch = state.hiveEpoch.load(std::memory_order_acquire);
  const uint64_t generation = zvreg::ForkGeneration();
  // The epoch alone is not enough: a forked child inherits t_hives and an equal epoch, and would
  // go on using the parent's connections.
  if (t_hives.epoch == epoch && t_hives.forkGeneration == generation) {
    *out = (machineKind ? t_hives.machine : t_hives.user).lock();
    // Null here means that this hive was not open when the copy was made or has been closed since;
    // the slow path settles which.
    if (*out != nullptr) return ERROR_SUCCESS;
  }
  MutexLock guard(state.hiveLock);
  if (state.hiveForkGeneration != generation) {
    // A forked child: the parent's connections are not ours.
    state.machine.reset();
    state.user.reset();
    state.hiveForkGeneration = generation;
    state.hiveEpoch.fetch_add(1, std::memory_order_acq_rel);
  }
  std::shared_ptr<Hive>& slot = machineKind ? state.machine : state.user;
  if (slot == nullptr) {
    const std::string path = machineKind ? MachineHivePath() : UserHivePath();
    // Only the user hive can get here, because the machine path always ends in a file name.
    if (path.empty()) {
      zvreg::SetStoreErrorText("the user's home folder is not known");
      return ERROR_REGISTRY_IO_FAILED;
    }
    std::string error;
    // A failed open leaves the slot null, so the next call tries again.
    slot = Hive::Open(path, kind, &error);
    if (slot == nullptr) {
      zvreg::SetStoreErrorText(error);
      return ERROR_REGISTRY_IO_FAILED;
    }
    state.hiveEpoch.fetch_add(1, std::memory_order_acq_rel);
  }
  // Read again because the steps above may have raised it. The slots change only under hiveLock,
  // together with the epoch, so this number and the two copies below belong together.
  t_hives.epoch = state.hiveEpoch.load(std::memory_order_acquire);
  t_hives.forkGeneration = generation;
  t_hives.machine = state.machine;
  t_hives.user = state.user;
  *out = slot;
  return ERROR_SUCCESS;
}

// The shard's handle table; a forked child forgets the parent's handles first.
std::unordered_map<uintptr_t, std::shared_ptr<const OpenKey>>& Handles(HandleShard& shard)
    REQUIRES(shard.lock) {
  // Checked on each access, so every shard is emptied lazily, the first time the child touches it.
  // In the first process both numbers are 0 and nothing is cleared.
  const uint64_t generation = zvreg::ForkGeneration();
  if (shard.forkGeneration != generation) {
    shard.handles.clear();
    shard.forkGeneration = generation;
  }
  return shard.handles;
}

uintptr_t HandleNumber(HKEY key) { return reinterpret_cast<uintptr_t>(key); }

// Fills *out from a root or from the handle table. The entry is copied under the shard's lock, so
// the caller's copy keeps the hive alive even if another thread closes the handle meanwhile. It
// does not tell whether the key still exists; CheckAlive does that inside the transaction.
LSTATUS Resolve(HKEY key, OpenKey* out) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (RegIsPredefinedRoot(key)) {
    const bool user = key == HKEY_CURRENT_USER;
    out->root = true;
    out->access = kRootAccess;
    // HKEY_CLASSES_ROOT is no tree of its own: it is the id of SOFTWARE\Classes in the machine
    // hive, so both ways reach the same keys.
    out->id = user                        ? zvreg::kUserRootId
              : key == HKEY_CLASSES_ROOT  ? zvreg::kClassesRootId
              : key == HKEY_USERS         ? zvreg::kUsersRootId
                                          : zvreg::kMachineRootId;
    return GetHive(user ? Hive::Kind::kUser : Hive::Kind::kMachine, &out->hive);
  }
  HandleShard& shard = ShardOf(HandleNumber(key));
  MutexLock guard(shard.lock);
  auto& handles = Handles(shard);
  auto found = handles.find(HandleNumber(key));
  if (found == handles.end()) return ERROR_INVALID_HANDLE;
  *out = *found->second;
  return ERROR_SUCCESS;
}

HKEY AddHandle(const OpenKey& key) {
  // Allocated before a number is taken and before the lock, which keeps the locked part short.
  auto entry = std::make_shared<const OpenKey>(key);
  // Relaxed order is enough: the counter only has to give distinct numbers, and the shard's lock
  // is what makes the entry visible to other threads.
  const uintptr_t number = TheState().nextHandle.fetch_add(4, std::memory_order_relaxed);
  HandleShard& shard = ShardOf(number);
  MutexLock guard(shard.lock);
  Handles(shard).emplace(number, std::move(entry));
  return reinterpret_cast<HKEY>(number);
}

// Takes 1 to kRegMaxKeyNameLength bytes without control characters, DEL or the path separator.
// Bytes from 0x80 up are accepted, as names have no particular encoding.
bool IsValidName(const char* name, size_t length) {
  if (length == 0 || length > kRegMaxKeyNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would fail
    // the test against 0x20.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  return true;
}

// The key names of a path; null or "" gives none.
LSTATUS SplitPath(const char* path, std::vector<std::string>* names) {
  // Cleared first, so a null or empty path means the handle's own key. After an error the list may
  // hold the names before the bad one.
  names->clear();
  if (path == nullptr || *path == '\0') return ERROR_SUCCESS;
  for (const char* part = path;;) {
    const char* end = std::strchr(part, '\\');
    const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    // A leading, trailing or doubled backslash yields a part of length 0, which IsValidName
    // refuses: "A\B" gives two names, "A\" an error. The depth limit counts the names of this
    // path, not the levels above the handle's key.
    if (!IsValidName(part, length) || names->size() == kRegMaxKeyDepth) {
      return ERROR_INVALID_PARAMETER;
    }
    names->emplace_back(part, length);
    if (end == nullptr) return ERROR_SUCCESS;
    part = end + 1;
  }
}

// Folds ASCII letters only, byte by byte and whatever the locale, so "SoftWare" becomes "software"
// and bytes from 0x80 up stay. It must agree with the fold column already in the files: a
// different rule would no longer find stored names.
std::string Fold(const std::string& name) {
  std::string fold = name;
  for (char& c : fold) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fold;
}

// A value name (null: the default value) as stored; false when it is too long.
bool ValueName(const char* valueName, std::string* name) {
  if (valueName == nullptr) {
    name->clear();
    return true;
  }
  // Reads at most one byte past the limit, which is enough to tell a name of exactly the limit,
  // accepted, from a longer one. Null and "" both give the empty name, that is, the same value.
  const size_t length = strnlen(valueName, kRegMaxValueNameLength + 1);
  if (length > kRegMaxValueNameLength) return false;
  name->assign(valueName, length);
  return true;
}

// Inside a transaction: ERROR_KEY_DELETED when the handle's key is gone.
LSTATUS CheckAlive(const OpenKey& key) {
  // Another thread or process may have deleted the key since the handle was opened; roots cannot
  // go away, so they skip the lookup.
  if (key.root || key.hive->KeyExists(key.id)) return ERROR_SUCCESS;
  return ERROR_KEY_DELETED;
}

// Runs body in one transaction on the handle's key, after making sure the key is still
// there.
template <typename F>
LSTATUS RunOnKey(const OpenKey& key, bool write, F&& body) {
  // The check shares the transaction with body, so the key cannot vanish between the two. Run may
  // repeat the whole lambda, so body must set its results afresh each time.
  return key.hive->Run(write, [&]() -> LSTATUS {
    const LSTATUS alive = CheckAlive(key);
    return alive != ERROR_SUCCESS ? alive : body();
  });
}

// Inside a transaction: finds the key at names under key, and with create makes the
// missing ones (which needs KEY_CREATE_SUB_KEY on key). *created tells whether the last
// one was made.
LSTATUS Walk(const OpenKey& key, const std::vector<std::string>& names, bool create,
             int64_t* id, bool* created) {
  // Needed even when names is empty, as the result is then the handle's own key.
  LSTATUS alive = CheckAlive(key);
  if (alive != ERROR_SUCCESS) return alive;
  Hive& hive = *key.hive;
  int64_t current = key.id;
  *created = false;
  for (const std::string& name : names) {
    const std::string fold = Fold(name);
    int64_t next = hive.FindChild(current, fold);
    if (next == 0) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // Tested only once a name is missing, so creating a path that already exists needs no right
      // on the handle. Below a missing key everything is missing as well, so a refusal comes
      // before anything is added.
      if ((key.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      next = hive.AddChild(current, name, fold);
      *created = true;
    } else {
      *created = false;
    }
    // With A present and B missing, the path "A\B" leaves *created false after A and true after B,
    // so the last name decides.
    current = next;
  }
  *id = current;
  return ERROR_SUCCESS;
}

// Copies name with its NUL into a buffer of *size characters; *size becomes its length.
LSTATUS CopyName(const std::string& name, char* buffer, uint32_t* size) {
  // The NUL counts on the way in but not on the way out: "Run" needs *size of at least 4 and sets
  // it to 3. When the buffer is too small, neither it nor *size is changed.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *size = static_cast<uint32_t>(name.size());
  return ERROR_SUCCESS;
}

// Hands out value bytes the RegQueryValueEx way.
LSTATUS CopyData(const zvreg::Bytes& bytes, uint8_t* data, uint32_t* size) {
  // Values are written through RegSetValueEx with a 32-bit size, so the narrowing loses nothing
  // for them.
  const uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (data != nullptr) {
    // For 10 bytes and a buffer of 4, nothing is copied, *size becomes 10 and the caller can retry
    // with that. size is not null here: callers refuse data without size.
    if (needed > *size) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, bytes.data(), needed);
  }
  // With data null this is a plain size query, which succeeds.
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

// A handle, checked to carry the rights needed.
LSTATUS ResolveWithRights(HKEY key, REGSAM needed, OpenKey* open) {
  const LSTATUS rc = Resolve(key, open);
  if (rc != ERROR_SUCCESS) return rc;
  // Every bit of needed must be present, not just one of them; needed 0 accepts any valid handle.
  return (open->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A handle, checked to carry the rights needed, and the names of a path below it.
LSTATUS ResolvePath(HKEY key, REGSAM needed, const char* subKey, OpenKey* base,
                    std::vector<std::string>* names) {
  const LSTATUS rc = ResolveWithRights(key, needed, base);
  return rc != ERROR_SUCCESS ? rc : SplitPath(subKey, names);
}

// A handle, checked to carry the rights needed, and a value name with its folded form.
LSTATUS ResolveValue(HKEY key, REGSAM needed, const char* valueName, OpenKey* open,
                     std::string* name, std::string* fold) {
  const LSTATUS rc = ResolveWithRights(key, needed, open);
  if (rc != ERROR_SUCCESS) return rc;
  // Only the length is checked; value names may hold characters that key names may not, the
  // backslash included.
  if (!ValueName(valueName, name)) return ERROR_INVALID_PARAMETER;
  *fold = Fold(*name);
  return ERROR_SUCCESS;
}

// RegOpenKeyEx and RegCreateKeyEx.
LSTATUS OpenPath(HKEY key, const char* subKey, REGSAM access, bool create, HKEY* result,
                 bool* created) {
  OpenKey base;
  std::vector<std::string> names;
  // No right is asked of the base handle here; Walk asks for KEY_CREATE_SUB_KEY when it has to
  // make a key.
  LSTATUS rc = ResolvePath(key, 0, subKey, &base, &names);
  if (rc != ERROR_SUCCESS) return rc;
  int64_t id = 0;
  // Creating takes a write transaction even if the whole path turns out to exist, so inside the
  // body of a read RegRunTransaction it is refused. Opening only reads.
  rc = base.hive->Run(create, [&] { return Walk(base, names, create, &id, created); });
  if (rc != ERROR_SUCCESS) return rc;
  *result = AddHandle(OpenKey{base.hive, id, access, false});
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, uint32_t options, REGSAM access,
                     HKEY* result) {
  return Guard([&]() -> LSTATUS {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // *result is already null at this point, so each failure from here on leaves the caller with
    // no handle.
    if (options != 0) return ERROR_INVALID_PARAMETER;
    bool created = false;
    return OpenPath(key, subKey, access, false, result, &created);
  });
}

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, uint32_t reserved, const char* /*keyClass*/,
                       uint32_t options, REGSAM access, const void* /*security*/, HKEY* result,
                       uint32_t* disposition) {
  return Guard([&]() -> LSTATUS {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Only keys that persist are supported. The class and security arguments are accepted and
    // ignored.
    if (reserved != 0 || options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    bool created = false;
    const LSTATUS rc = OpenPath(key, subKey, access, true, result, &created);
    // Written on success only; it speaks of the last key of the path, not of parents made on the
    // way.
    if (rc == ERROR_SUCCESS && disposition != nullptr) {
      *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return rc;
  });
}

LSTATUS RegQueryValueEx(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type,
                        uint8_t* data, uint32_t* size) {
  return Guard([&]() -> LSTATUS {
    // A buffer without its size cannot be bounded, while size without data asks how large the
    // value is.
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
      return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    std::string name;
    std::string fold;
    LSTATUS rc = ResolveValue(key, KEY_QUERY_VALUE, valueName, &open, &name, &fold);
    if (rc != ERROR_SUCCESS) return rc;
    uint32_t storedType = 0;
    zvreg::Bytes bytes;
    rc = RunOnKey(open, false, [&]() -> LSTATUS {
      // Fills locals, not the caller's buffers, since Run may repeat this.
      return open.hive->GetValue(open.id, fold, &storedType, &bytes) ? ERROR_SUCCESS
                                                                      : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Set before CopyData, so a caller whose buffer was too small still learns the type along with
    // the needed size.
    if (type != nullptr) *type = storedType;
    return CopyData(bytes, data, size);
  });
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, uint32_t reserved, uint32_t type,
                      const uint8_t* data, uint32_t size) {
  return Guard([&]() -> LSTATUS {
    if (reserved != 0 || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
    // The one type whose size is checked; the others are stored with whatever bytes they are
    // given.
    if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    std::string name;
    std::string fold;
    const LSTATUS rc = ResolveValue(key, KEY_SET_VALUE, valueName, &open, &name, &fold);
    if (rc != ERROR_SUCCESS) return rc;
    return RunOnKey(open, true, [&]() -> LSTATUS {
      // name keeps the caller's spelling, while fold is what identifies the value, so "Path" and
      // "PATH" are one value.
      open.hive->PutValue(open.id, name, fold, type, data, size);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteKey(HKEY key, const char* subKey) {
  return Guard([&]() -> LSTATUS {
    // Null is refused, but "" is not: it gives no names, so the key of the handle itself is
    // deleted.
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey base;
    std::vector<std::string> names;
    const LSTATUS rc = ResolvePath(key, 0, subKey, &base, &names);
    if (rc != ERROR_SUCCESS) return rc;
    return base.hive->Run(true, [&] {
      int64_t id = 0;
      bool created = false;
      LSTATUS found = Walk(base, names, false, &id, &created);
      if (found != ERROR_SUCCESS) return found;
      Hive& hive = *base.hive;
      // Tested in the same write transaction as the delete, so no other writer can add a sub-key
      // in between. Keys with sub-keys are left to RegDeleteTree.
      if (hive.IsFixed(id) || hive.HasChildren(id)) return ERROR_ACCESS_DENIED;
      hive.DeleteKey(id);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteTree(HKEY key, const char* subKey) {
  return Guard([&]() -> LSTATUS {
    OpenKey base;
    std::vector<std::string> names;
    const LSTATUS rc =
        ResolvePath(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, subKey, &base, &names);
    if (rc != ERROR_SUCCESS) return rc;
    // With a path, the named key goes too; with null or "", the handle's key stays and only what
    // it holds is deleted.
    const bool withRoot = !names.empty();
    return base.hive->Run(true, [&] {
      int64_t id = 0;
      bool created = false;
      LSTATUS found = Walk(base, names, false, &id, &created);
      if (found != ERROR_SUCCESS) return found;
      Hive& hive = *base.hive;
      // Asked before anything is deleted, for the whole tree: deleting SOFTWARE under
      // HKEY_LOCAL_MACHINE is refused because the fixed key SOFTWARE\Classes lies in it.
      if (hive.TreeHasFixed(id, withRoot)) return ERROR_ACCESS_DENIED;
      hive.DeleteTree(id, withRoot);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName) {
  return Guard([&]() -> LSTATUS {
    OpenKey open;
    std::string name;
    std::string fold;
    const LSTATUS rc = ResolveValue(key, KEY_SET_VALUE, valueName, &open, &name, &fold);
    if (rc != ERROR_SUCCESS) return rc;
    return RunOnKey(open, true, [&]() -> LSTATUS {
      // A missing value is an error, which also makes Run roll back instead of committing an empty
      // change.
      return open.hive->RemoveValue(open.id, fold) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  });
}

// Each call is a read of its own, so sub-keys added or deleted between two calls can shift the
// indexes. A loop that must see one state belongs inside RegRunTransaction. The end is told by
// ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameSize,
                     uint32_t* reserved, char* keyClass, uint32_t* classSize,
                     FILETIME* lastWrite) {
  return Guard([&]() -> LSTATUS {
    if (name == nullptr || nameSize == nullptr || reserved != nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    LSTATUS rc = ResolveWithRights(key, KEY_ENUMERATE_SUB_KEYS, &open);
    if (rc != ERROR_SUCCESS) return rc;
    std::string childName;
    int64_t written = 0;
    rc = RunOnKey(open, false, [&]() -> LSTATUS {
      return open.hive->ChildAt(open.id, index, &childName, &written) ? ERROR_SUCCESS
                                                                       : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Comes before the other outputs, so if the name does not fit, none of them is written and the
    // same index can be asked again.
    rc = CopyName(childName, name, nameSize);
    if (rc != ERROR_SUCCESS) return rc;
    // Classes are not stored, so the answer is always the empty string with length 0.
    if (keyClass != nullptr && classSize != nullptr && *classSize > 0) keyClass[0] = '\0';
    if (classSize != nullptr) *classSize = 0;
    if (lastWrite != nullptr) *lastWrite = U64ToFileTime(static_cast<uint64_t>(written));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValue(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameSize,
                     uint32_t* reserved, uint32_t* type, uint8_t* data, uint32_t* size) {
  return Guard([&]() -> LSTATUS {
    if (valueName == nullptr || valueNameSize == nullptr || reserved != nullptr ||
        (data != nullptr && size == nullptr)) {
      return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    LSTATUS rc = ResolveWithRights(key, KEY_QUERY_VALUE, &open);
    if (rc != ERROR_SUCCESS) return rc;
    std::string name;
    uint32_t storedType = 0;
    zvreg::Bytes bytes;
    rc = RunOnKey(open, false, [&]() -> LSTATUS {
      return open.hive->ValueAt(open.id, index, &name, &storedType, &bytes)
                 ? ERROR_SUCCESS
                 : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // The name is delivered before the data: if only the data does not fit, the name, its length
    // and the type are already set, and *valueNameSize must be put back to the buffer's size
    // before a retry.
    rc = CopyName(name, valueName, valueNameSize);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != nullptr) *type = storedType;
    return CopyData(bytes, data, size);
  });
}

// The handle serves only to pick the hive; rights and the key's existence are checked by the calls
// that body makes. Calls on keys of the other hive are not part of this transaction and are not
// undone with it.
LSTATUS RegRunTransaction(HKEY key, bool write, const std::function<LSTATUS()>& body) {
  return Guard([&]() -> LSTATUS {
    if (!body) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    const LSTATUS rc = Resolve(key, &open);
    if (rc != ERROR_SUCCESS) return rc;
    return open.hive->Run(write, body);
  });
}

LSTATUS RegGetStoreMark(HKEY key, RegStoreMark* mark) {
  return Guard([&]() -> LSTATUS {
    if (mark == nullptr) return ERROR_INVALID_PARAMETER;
    // Cleared first and set only at the end, so a failure on the way cannot leave an older mark
    // looking valid.
    mark->valid = false;
    OpenKey open;
    const LSTATUS rc = Resolve(key, &open);
    if (rc != ERROR_SUCCESS) return rc;
    if (!open.hive->ReadMark(&mark->hive, mark->state.data(), mark->state.size())) {
      return ERROR_NOT_SUPPORTED;
    }
    mark->valid = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  return Guard([&]() -> LSTATUS {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    // Roots have no table entry, so closing one does nothing and may be repeated.
    if (RegIsPredefinedRoot(key)) return ERROR_SUCCESS;
    std::shared_ptr<const OpenKey> entry;  // released after the lock: may close a hive
    HandleShard& shard = ShardOf(HandleNumber(key));
    {
      MutexLock guard(shard.lock);
      auto& handles = Handles(shard);
      auto found = handles.find(HandleNumber(key));
      if (found == handles.end()) return ERROR_INVALID_HANDLE;
      // Moved out so that erasing the entry under the lock does not drop what may be the hive's
      // last reference. A second close of the same number finds nothing, as numbers are not
      // reused.
      entry = std::move(found->second);
      handles.erase(found);
    }
    return ERROR_SUCCESS;
  });
}

int RegIsValidKeyName(const char* name) {
  if (name == nullptr) return 0;
  // Stops one byte past the limit, so an overlong name is refused without being read to its end.
  return IsValidName(name, strnlen(name, kRegMaxKeyNameLength + 1)) ? 1 : 0;
}

int RegIsPredefinedRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
                 key == HKEY_USERS
             ? 1
             : 0;
}

// Only works out the path: no hive is opened or file created. Gives "" for a handle that is not a
// predefined root, and for the user root when no home folder is known.
std::string RegHivePath(HKEY root) {
  if (root == HKEY_CURRENT_USER) return UserHivePath();
  if (RegIsPredefinedRoot(root)) return MachineHivePath();
  return std::string();
}

std::string RegStoreErrorText() { return zvreg::StoreErrorText(); }

// Hives that open handles still use live on until those are closed, while the next use of a root
// opens the file anew.
void RegCloseHives() {
  std::shared_ptr<Hive> machine;  // released after the lock
  std::shared_ptr<Hive> user;
  State& state = TheState();
  MutexLock guard(state.hiveLock);
  machine = std::move(state.machine);
  user = std::move(state.user);
  // Without this, a thread whose weak copy still locks, because a handle holds the old hive, would
  // keep using it while others open a new one.
  state.hiveEpoch.fetch_add(1, std::memory_order_acq_rel);
}
