#include "platform/named_event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/last_error.h"
#include "platform/machine_root.h"

struct EventObject {
  enum class Role {
    kLocal,   // unnamed: state in this process only
    kOwner,   // the creator of a named event: holds the lock and the state
    kRemote,  // reaches another creator's event through its socket
  };

  EventObject(Role r, bool manual) : role(r), manualReset(manual) {}
  ~EventObject() {
    if (pollFd >= 0 && pollFd != stateFd) close(pollFd);
    // The lock file last: closing it frees the name.
    for (const int fd : {stateFd, socketFd, folderFd, lockFd}) {
      if (fd >= 0) close(fd);
    }
  }
  EventObject(const EventObject&) = delete;
  EventObject& operator=(const EventObject&) = delete;

  const Role role;
  const bool manualReset;
  std::string socketName;  // owner: the socket file's name in the runtime folder
  int folderFd = -1;       // owner: the runtime folder, to remove the socket file at close
  int lockFd = -1;         // owner: the lock file holding the name
  int socketFd = -1;       // owner: bound, receives signals; remote: connected to the owner
  int stateFd = -1;        // owner, local: an eventfd whose count is non-zero while signalled
  int pollFd = -1;         // owner: epoll over stateFd and socketFd; local: stateFd

  std::mutex lock;          // guards signalled, stateFd's count and the reads of socketFd
  bool signalled = false;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSetMessage = 'S';
constexpr char kResetMessage = 'R';
// How long a signal to another process may wait for room in its queue.
constexpr int kSendTimeoutSeconds = 2;
// How long to keep trying a creator that holds the name but has no socket yet (it is
// setting up, or has just ended and a new one is taking over).
constexpr auto kReachTimeout = std::chrono::seconds(2);
constexpr auto kReachRetryPause = std::chrono::milliseconds(2);
// Signals applied in one pass, so that a flood cannot keep a waiter from answering.
constexpr int kMaxMessagesPerPass = 64;

LSTATUS ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOSPC:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      // Fails closed: whatever keeps us from the event (a folder of another user, a link
      // or a file where the folder should be) makes it "not ours to use".
      return ERROR_ACCESS_DENIED;
  }
}

HEVENT Fail(LSTATUS* error, LSTATUS code) {
  *error = code;
  return nullptr;
}

// The files of an event in the runtime folder, which other facilities share.
std::string LockFileName(const std::string& name) { return "event-" + name + ".lock"; }
std::string SocketFileName(const std::string& name) { return "event-" + name + ".sock"; }

bool IsValidName(const char* name) {
  const size_t length = strnlen(name, kMaxEventNameLength + 1);
  if (length == 0 || length > kMaxEventNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x21 || c > 0x7E || c == '/' || c == '\\') return false;
  }
  return true;
}

// The socket's address through the already checked folder descriptor, so that the path
// cannot be swapped under us and a long machine root still fits into sun_path.
bool SocketAddress(int folderFd, const std::string& socketName, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const int n = std::snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s",
                              folderFd, socketName.c_str());
  return n > 0 && static_cast<size_t>(n) < sizeof(address->sun_path);
}

// Whether an open file description other than ours holds the lock file.
// 1 held, 0 free, -1 failure (errno).
int IsLockHeld(int lockFd) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (fcntl(lockFd, F_OFD_GETLK, &query) != 0) return -1;
  return query.l_type != F_UNLCK ? 1 : 0;
}

// A handle that reaches another creator through the connected socketFd (taken over).
HEVENT MakeRemote(int socketFd) {
  EventObject* event = new (std::nothrow) EventObject(EventObject::Role::kRemote, false);
  if (event == nullptr) {
    close(socketFd);
    return nullptr;
  }
  event->socketFd = socketFd;
  return event;
}

enum class Reach { kConnected, kNoOwner, kFailed };

// Makes *remote, a handle connected to the living creator of name. kNoOwner when nobody
// holds the lock; kFailed with *error when the creator cannot be reached.
Reach ReachOwner(int folderFd, int lockFd, const std::string& name, HEVENT* remote,
                 LSTATUS* error) {
  sockaddr_un address{};
  if (!SocketAddress(folderFd, SocketFileName(name), &address)) {
    *error = ERROR_INVALID_PARAMETER;
    return Reach::kFailed;
  }
  const Clock::time_point deadline = Clock::now() + kReachTimeout;
  for (;;) {
    const int held = IsLockHeld(lockFd);
    if (held < 0) {
      *error = ErrorFromErrno(errno);
      return Reach::kFailed;
    }
    if (held == 0) return Reach::kNoOwner;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = ErrorFromErrno(errno);
      return Reach::kFailed;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      const timeval limit{kSendTimeoutSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      *remote = MakeRemote(fd);
      if (*remote != nullptr) return Reach::kConnected;
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return Reach::kFailed;
    }
    const int reason = errno;
    close(fd);
    // No socket, or a dead one: the creator is still setting up or has just ended.
    if (reason != ENOENT && reason != ECONNREFUSED) {
      *error = ErrorFromErrno(reason);
      return Reach::kFailed;
    }
    if (Clock::now() >= deadline) {
      *error = ERROR_ACCESS_DENIED;  // someone holds the name but does not answer
      return Reach::kFailed;
    }
    std::this_thread::sleep_for(kReachRetryPause);
  }
}

// Makes the state descriptors of an owner or local event. 1, or 0 with errno.
int MakeState(EventObject* event, bool initialState) {
  event->stateFd = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event->stateFd < 0) return 0;
  event->signalled = initialState;
  if (event->socketFd < 0) {
    event->pollFd = event->stateFd;
    return 1;
  }
  event->pollFd = epoll_create1(EPOLL_CLOEXEC);
  if (event->pollFd < 0) return 0;
  for (const int fd : {event->stateFd, event->socketFd}) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    if (epoll_ctl(event->pollFd, EPOLL_CTL_ADD, fd, &watch) != 0) return 0;
  }
  return 1;
}

// Takes over the name: the lock is ours; binds the socket in place of any left by a
// creator that ended. Takes ownership of folderFd and lockFd. 1, or 0 with errno.
int BecomeOwner(EventObject* event, int folderFd, int lockFd, const std::string& name,
                bool initialState) {
  event->folderFd = folderFd;
  event->lockFd = lockFd;
  event->socketName = SocketFileName(name);
  sockaddr_un address{};
  if (!SocketAddress(folderFd, event->socketName, &address)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  if (unlinkat(folderFd, event->socketName.c_str(), 0) != 0 && errno != ENOENT) return 0;
  event->socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (event->socketFd < 0) return 0;
  if (bind(event->socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return 0;
  }
  if (fchmodat(folderFd, event->socketName.c_str(), 0600, 0) != 0) return 0;
  return MakeState(event, initialState);
}

// REQUIRES: event->lock held; event is an owner or local event.
void SetLocked(EventObject* event) {
  if (event->signalled) return;
  event->signalled = true;
  eventfd_write(event->stateFd, 1);
}

// REQUIRES: event->lock held; event is an owner or local event.
void ResetLocked(EventObject* event) {
  if (!event->signalled) return;
  event->signalled = false;
  eventfd_t ignored = 0;
  eventfd_read(event->stateFd, &ignored);
}

// Applies the signals that other processes have queued, in their order.
// REQUIRES: event->lock held.
void ApplyQueuedSignals(EventObject* event) {
  if (event->role != EventObject::Role::kOwner) return;
  for (int i = 0; i < kMaxMessagesPerPass; ++i) {
    char message[16];
    const ssize_t n = recv(event->socketFd, message, sizeof(message), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more queued (EAGAIN), or nothing we can do about it here
    }
    if (n != 1) continue;
    if (message[0] == kSetMessage) SetLocked(event);
    if (message[0] == kResetMessage) ResetLocked(event);
  }
}

int SendToOwner(EventObject* event, char message) {
  for (;;) {
    const ssize_t n = send(event->socketFd, &message, 1, MSG_NOSIGNAL);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    return 0;  // the creator has gone (ECONNREFUSED) or its queue stayed full
  }
}

HEVENT CreateNamedOrLocal(const char* name, bool manualReset, bool initialState,
                          LSTATUS* error) {
  if (name == nullptr || name[0] == '\0') {
    EventObject* event = new (std::nothrow) EventObject(EventObject::Role::kLocal, manualReset);
    if (event == nullptr) return Fail(error, ERROR_NOT_ENOUGH_MEMORY);
    if (MakeState(event, initialState) == 0) {
      const int reason = errno;
      delete event;
      return Fail(error, ErrorFromErrno(reason));
    }
    *error = ERROR_SUCCESS;
    return event;
  }
  if (!IsValidName(name)) return Fail(error, ERROR_INVALID_PARAMETER);
  const std::string eventName(name);
  const std::string lockName = LockFileName(eventName);

  int folderFd = -1;
  if (OpenRuntimeFolder(true, &folderFd) == 0) return Fail(error, ErrorFromErrno(errno));

  // A creator may end between our failed lock and our look at its socket: then we try to
  // take the name again.
  for (;;) {
    const int lockFd =
        openat(folderFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
      const int reason = errno;
      close(folderFd);
      return Fail(error, ErrorFromErrno(reason));
    }
    struct flock take {};
    take.l_type = F_WRLCK;
    take.l_whence = SEEK_SET;
    if (fcntl(lockFd, F_OFD_SETLK, &take) == 0) {
      EventObject* event = new (std::nothrow) EventObject(EventObject::Role::kOwner, manualReset);
      if (event == nullptr) {
        close(lockFd);
        close(folderFd);
        return Fail(error, ERROR_NOT_ENOUGH_MEMORY);
      }
      if (BecomeOwner(event, folderFd, lockFd, eventName, initialState) == 0) {
        const int reason = errno;
        CloseHandle(event);  // removes a socket file that was already bound
        return Fail(error, ErrorFromErrno(reason));
      }
      *error = ERROR_SUCCESS;
      return event;
    }
    if (errno != EAGAIN && errno != EACCES) {
      const int reason = errno;
      close(lockFd);
      close(folderFd);
      return Fail(error, ErrorFromErrno(reason));
    }
    HEVENT remote = nullptr;
    const Reach reach = ReachOwner(folderFd, lockFd, eventName, &remote, error);
    close(lockFd);
    if (reach == Reach::kNoOwner) continue;
    close(folderFd);
    if (reach == Reach::kConnected) *error = ERROR_ALREADY_EXISTS;
    return remote;
  }
}

HEVENT OpenNamed(const char* name, LSTATUS* error) {
  if (name == nullptr || !IsValidName(name)) return Fail(error, ERROR_INVALID_PARAMETER);
  const std::string eventName(name);
  int folderFd = -1;
  if (OpenRuntimeFolder(false, &folderFd) == 0) return Fail(error, ErrorFromErrno(errno));
  const int lockFd = openat(folderFd, LockFileName(eventName).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd < 0) {
    const int reason = errno;
    close(folderFd);
    return Fail(error, ErrorFromErrno(reason));
  }
  HEVENT remote = nullptr;
  const Reach reach = ReachOwner(folderFd, lockFd, eventName, &remote, error);
  close(lockFd);
  close(folderFd);
  if (reach == Reach::kNoOwner) return Fail(error, ERROR_FILE_NOT_FOUND);
  if (reach == Reach::kConnected) *error = ERROR_SUCCESS;
  return remote;
}

// As on Windows, the outcome is also left for GetLastError, success included.
HEVENT Report(HEVENT event, LSTATUS code, LSTATUS* error) {
  SetLastError(static_cast<uint32_t>(code));
  if (error != nullptr) *error = code;
  return event;
}

}  // namespace

HEVENT CreateEvent(const char* name, bool manualReset, bool initialState, LSTATUS* error) {
  LSTATUS code = ERROR_SUCCESS;
  HEVENT event = CreateNamedOrLocal(name, manualReset, initialState, &code);
  return Report(event, code, error);
}

HEVENT OpenEvent(const char* name, LSTATUS* error) {
  LSTATUS code = ERROR_SUCCESS;
  HEVENT event = OpenNamed(name, &code);
  return Report(event, code, error);
}

int SetEvent(HEVENT event) {
  if (event == nullptr) return 0;
  if (event->role == EventObject::Role::kRemote) return SendToOwner(event, kSetMessage);
  std::lock_guard<std::mutex> guard(event->lock);
  SetLocked(event);
  return 1;
}

int ResetEvent(HEVENT event) {
  if (event == nullptr) return 0;
  if (event->role == EventObject::Role::kRemote) return SendToOwner(event, kResetMessage);
  std::lock_guard<std::mutex> guard(event->lock);
  // A set queued before this reset must not outlive it.
  ApplyQueuedSignals(event);
  ResetLocked(event);
  return 1;
}

uint32_t WaitForSingleObject(HEVENT event, uint32_t milliseconds) {
  if (event == nullptr || event->role == EventObject::Role::kRemote) return WAIT_FAILED;
  const bool forever = milliseconds == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(event->lock);
      ApplyQueuedSignals(event);
      if (event->signalled) {
        if (!event->manualReset) ResetLocked(event);
        return WAIT_OBJECT_0;
      }
    }
    int timeout = -1;
    if (!forever) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    // Not under the lock: SetEvent on another thread must get in to wake us.
    pollfd ready{event->pollFd, POLLIN, 0};
    if (poll(&ready, 1, timeout) < 0 && errno != EINTR) return WAIT_FAILED;
  }
}

int GetEventWaitDescriptor(HEVENT event) {
  if (event == nullptr || event->role == EventObject::Role::kRemote) return -1;
  return event->pollFd;
}

int CloseHandle(HEVENT event) {
  if (event == nullptr) return 0;
  // While the lock is still ours nobody else can have bound a socket under this name.
  if (event->role == EventObject::Role::kOwner && event->socketFd >= 0) {
    unlinkat(event->folderFd, event->socketName.c_str(), 0);
  }
  delete event;  // closes the lock file last, which frees the name
  return 1;
}
