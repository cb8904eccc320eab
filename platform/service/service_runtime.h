// What a running service publishes and how the service manager reaches it: the run
// folder, the status file, the control socket and the start handshake. Only the manager
// (service_manager.cpp and its parts, service_manager_internal.h) and the service side
// (service_dispatcher.cpp) use this; tests use it to forge what a crashed service leaves
// behind.
//
// Run folder: the runtime folder of platform/machine_root.h (<machine root>/run, mode
// 0700, the effective user's own; another user's folder is refused with
// ERROR_ACCESS_DENIED). Every file of a service begins with "service-", apart from the
// files of other runtime objects:
//   service-<fold>.status  the service's published status, always replaced whole (written
//                          to a temporary file service-tmp-<pid>-<n> in the folder, then
//                          renamed over it); <fold> is the service name with A-Z folded to
//                          a-z
//   service-<fold>.lock    the managers' lock (flock) while one starts, deletes or tidies
//                          the service; never removed, so every manager locks the same file
//   service-ctl-<pid>      the control socket of the service process <pid> (Unix stream
//                          socket, mode 0600), reached as /proc/self/fd/<folder
//                          descriptor>/service-ctl-<pid> so that a long root fits the
//                          socket address. The dispatcher removes it when it ends; one
//                          left by a process that died is replaced by the next process
//                          with that id that binds one (a manager never removes it: the
//                          id may belong to a live service by then)
//
// Status file: text lines "key=value\n", at most kMaxStatusFileSize bytes:
//   zvservice 1                  the first line: format and version
//   name=<service name>          as the record writes it (for people; not checked)
//   boot=<boot id>               /proc/sys/kernel/random/boot_id when the process ran
//   pid=<decimal>  start=<decimal: the process's start time, clock ticks since boot>
//   type= state= controls= exit= specific= checkpoint= waithint=
//                                the SERVICE_STATUS words, decimal
// Unknown keys are skipped. A file without the first line or without any of pid ...
// waithint, with a number out of range, or a state outside 1..7 is treated as missing.
//
// Control exchange on service-ctl-<pid>: one request per connection, u32 words in host
// byte order:
//   request  kControlMagic, kControlVersion, control code
//   reply    result (0 or a Windows error code), then the 7 words of SERVICE_STATUS
//
// Start handshake: the manager starts the process with one end of a socket pair as
// descriptor kStartDescriptor (named by kStartDescriptorEnv) and the service's name in
// kServiceNameEnv. The manager publishes SERVICE_START_PENDING and then sends kStartGo;
// the dispatcher publishes its own status, opens its control socket, answers
// kStartConnected and closes the descriptor. The end of the socket pair without that
// answer means the process did not come up as a service.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/service/service_manager.h"

namespace zvservice {

inline constexpr char kServiceNameEnv[] = "ZENTAVEL_SERVICE_NAME";
inline constexpr char kStartDescriptorEnv[] = "ZENTAVEL_SERVICE_START_FD";
inline constexpr int kStartDescriptor = 3;
inline constexpr char kStartGo = 'G';
inline constexpr char kStartConnected = 'C';

inline constexpr uint32_t kControlMagic = 0x5A565343;  // "ZVSC"
inline constexpr uint32_t kControlVersion = 1;
inline constexpr size_t kControlRequestSize = 3 * sizeof(uint32_t);
inline constexpr size_t kControlReplySize = 8 * sizeof(uint32_t);

inline constexpr size_t kMaxStatusFileSize = 4096;

// 1 when name can name a service (see service_manager.h), else 0.
int IsValidServiceName(const char* name);

// The name with A-Z folded to a-z: the form that the run folder's file names use.
std::string FoldServiceName(std::string_view name);

// Windows' error code for an errno value of a failed file or process call.
LSTATUS ErrorFromErrno(int error);

// A process as the machine knows it: its id, its start time and the boot it runs in.
struct ProcessIdentity {
  pid_t pid = 0;
  uint64_t startTime = 0;  // clock ticks since boot, field 22 of /proc/<pid>/stat
  std::string bootId;      // "" when the machine does not tell
};

// The identity of the running process pid. false when there is none, or only a zombie.
bool ReadProcessIdentity(pid_t pid, ProcessIdentity* out);

// true when the process that identity names still runs (the same id, start time and boot;
// not a zombie).
bool IsProcessAlive(const ProcessIdentity& identity);

// The run folder, opened as a directory descriptor (OpenRuntimeFolder). With create, the
// root and the run folder are made (mode 0700) when missing. Returns the descriptor
// (close-on-exec), or -1 with *error set: ERROR_FILE_NOT_FOUND when it is missing and not
// to be created, else ERROR_ACCESS_DENIED (it may not be used, see above).
int OpenRunFolder(bool create, LSTATUS* error);

// A service's status as its process (or the manager, for it) published it.
struct PublishedStatus {
  std::string name;
  ProcessIdentity process;
  SERVICE_STATUS status{};
};

// Reads service-<fold>.status of the run folder runFd. 1 when a well-formed file was read, else 0.
int ReadPublishedStatus(int runFd, std::string_view fold, PublishedStatus* out);

// Replaces service-<fold>.status of runFd with published, whole. 0 on failure with errno set.
int WritePublishedStatus(int runFd, std::string_view fold, const PublishedStatus& published);

// Removes service-<fold>.status (a missing file is no failure).
void RemovePublishedStatus(int runFd, std::string_view fold);

// Opens (creating, mode 0600) service-<fold>.lock of runFd and locks it for this open file, waiting
// for other holders. Returns the descriptor to close when done, or -1 with errno set.
int LockService(int runFd, std::string_view fold);

// "service-ctl-<pid>".
std::string ControlSocketName(pid_t pid);

// The address of service-ctl-<pid> in runFd (see above). false when it does not fit.
bool ControlSocketAddress(int runFd, pid_t pid, sockaddr_un* address, socklen_t* length);

// Reads exactly size bytes from the socket or pipe fd, waiting at most timeoutMs for all of them.
// 1 when they came; 0 on time-out (errno ETIMEDOUT), end of stream (errno 0) or failure.
int ReadFully(int fd, void* data, size_t size, int timeoutMs);

// Writes all of data to the socket fd (no SIGPIPE). 1 when written, else 0 with errno.
int WriteFully(int fd, const void* data, size_t size);

// The control request and reply in their wire form (see above).
void EncodeControlRequest(uint32_t control, uint8_t (&out)[kControlRequestSize]);
bool DecodeControlRequest(const uint8_t (&in)[kControlRequestSize], uint32_t* control);
void EncodeControlReply(uint32_t result, const SERVICE_STATUS& status,
                        uint8_t (&out)[kControlReplySize]);
void DecodeControlReply(const uint8_t (&in)[kControlReplySize], uint32_t* result,
                        SERVICE_STATUS* status);

}  // namespace zvservice
