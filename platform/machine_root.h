// Where the machine's state lives: one root folder for the machine store and the service
// records, and under it the runtime folder for objects that exist only while the process
// that made them runs (named events).
//
//   machine root     $ZENTAVEL_ROOT when set and not empty, else /var/lib/zentavel
//   runtime folder   <machine root>/run
//
// The environment is read at every call, so tests may point ZENTAVEL_ROOT at a folder of
// their own between cases.
#pragma once

#include <string>

// The machine root without trailing slashes ("/" stays "/").
std::string GetMachineRootFolder();

// GetMachineRootFolder() + "/run".
std::string GetRuntimeFolder();

// Opens the runtime folder and hands its descriptor (O_DIRECTORY, close-on-exec) to
// *folderFd; the caller closes it. With create, missing folders on the way are made with
// mode 0700. The runtime folder must be a real folder (not a symbolic link) owned by the
// effective user, since what lies in it is trusted: a folder of another user is refused,
// and with create a wider mode than 0700 is narrowed to 0700.
// Returns 1, or 0 with errno telling why: ENOENT missing (create false), EACCES not
// reachable or owned by another user, ENOTDIR or ELOOP not a real folder, or the
// system's reason.
int OpenRuntimeFolder(bool create, int* folderFd);

// OpenRuntimeFolder with the descriptor closed again: 1 when the runtime folder is there
// (made with create) and may be trusted, else 0 with errno telling why.
int CheckRuntimeFolder(bool create);
