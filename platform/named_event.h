// Events with Windows' calls: unnamed events inside one process, and named events that
// other processes of the same user reach by name (the agent's single-instance rule and its
// "KILL" switch).
//
// A named event lives in the runtime folder (machine_root.h) as two files:
//   event-<name>.lock  held by the creating process (an open-file-description write lock
//                      over the whole file); the kernel drops it when that process ends
//                      in any way, so a crashed owner leaves nothing that blocks the next
//                      creation. The file stays; it is only ever locked.
//   event-<name>.sock  a datagram socket bound by the creator (mode 0600), reached as
//                      /proc/self/fd/<folder descriptor>/event-<name>.sock so that a long
//                      machine root fits the socket address; other processes signal the
//                      event through it with one-byte datagrams: 'S' sets, 'R' resets.
//                      Anything else is ignored.
// The creator owns the event's state; it applies datagrams from others when it waits on
// the event (or polls its wait descriptor and then waits). Only the creator can wait: a
// handle of another process can set and reset the event, and its calls fail once the
// creator has gone, even when a new creator has taken the name since. Unlike Windows, the
// event ends with its creator, whoever else still holds a handle.
//
// Access: the runtime folder is the effective user's own (mode 0700), so only processes
// of that user (and root) reach an event; a folder that cannot be reached or belongs to
// another user makes creating and opening fail with ERROR_ACCESS_DENIED.
//
// Every descriptor is close-on-exec: a child that runs another program holds nothing of
// the event. A child made by fork() without exec shares the creator's lock until it ends.
//
// Names: 1 to kMaxEventNameLength printable ASCII characters (0x21-0x7E), without '/'
// and '\'; letter case counts. A null or empty name makes an unnamed event.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/last_error.h"
#include "platform/win_errors.h"

struct EventObject;  // defined in named_event.cpp
// An event handle: from CreateEvent or OpenEvent, valid until CloseHandle. Any thread may
// use a handle, but CloseHandle must not overlap another call on the same handle.
using HEVENT = EventObject*;

inline constexpr size_t kMaxEventNameLength = 64;

// Wait time-outs and results (Windows' numbers).
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Creates the event, or reaches the one of that name that another creator (in this or
// another process) holds. *error (may be null) receives the outcome, which is also left
// for GetLastError (platform/last_error.h), success included:
//   ERROR_SUCCESS          a new event, owned by this handle, signalled when initialState
//   ERROR_ALREADY_EXISTS   another creator holds the name: the handle reaches that event
//                          (manualReset and initialState are ignored); it can set and
//                          reset it but not wait on it
// or, with a null handle:
//   ERROR_ACCESS_DENIED      the runtime folder or the event cannot be reached: the folder
//                            belongs to another user or is not a real folder, the event's
//                            creator holds the name but does not answer, or the system
//                            failed otherwise
//   ERROR_INVALID_PARAMETER  a bad name
//   ERROR_NOT_ENOUGH_MEMORY  out of memory or descriptors
//   ERROR_FILE_NOT_FOUND     a folder on the way was removed while it was being made
// manualReset: the event stays signalled until ResetEvent; otherwise a successful wait
// resets it.
HEVENT CreateEvent(const char* name, bool manualReset, bool initialState, LSTATUS* error);

// Reaches the named event of a living creator, as CreateEvent does when the name is
// taken. Null when there is none (ERROR_FILE_NOT_FOUND), and for the failures of
// CreateEvent. *error (may be null) and GetLastError receive the outcome.
HEVENT OpenEvent(const char* name, LSTATUS* error);

// Signals the event; waiters wake. On a handle of another process: 1 once the creator has
// the signal queued (the creator may still be busy before it applies it); 0 when the
// creator has gone or does not take it within 2 s. 0 for a null handle.
int SetEvent(HEVENT event);

// Makes the event unsignalled (queued to the creator as SetEvent is). 1, or 0.
int ResetEvent(HEVENT event);

// Waits until the event is signalled or milliseconds have passed (INFINITE: no limit;
// 0: only looks). WAIT_OBJECT_0 when signalled (an auto-reset event is then reset),
// WAIT_TIMEOUT, or WAIT_FAILED for a null handle, a handle that does not own its event,
// or a system failure.
uint32_t WaitForSingleObject(HEVENT event, uint32_t milliseconds);

// A descriptor for poll() beside other descriptors (a main loop that waits for more than
// the event): readable while the event is signalled or a signal from another process is
// waiting to be applied, and never otherwise. When it is readable, WaitForSingleObject
// (event, 0) applies what is waiting and tells whether the event is signalled. The
// descriptor belongs to the handle: do not read, write or close it; it is valid until
// CloseHandle. -1 for a null handle and for a handle that does not own its event.
int GetEventWaitDescriptor(HEVENT event);

// Closes the handle. The creator's handle removes the event: its socket file is
// deleted and the name is free for the next CreateEvent. 1, or 0 for a null handle.
int CloseHandle(HEVENT event);
