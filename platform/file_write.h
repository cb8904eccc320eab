// Replacing a whole file so that a crash or a full disk never leaves it half written, and
// reading and replacing files inside a folder opened once, so that a root process never
// writes or reads through a link that someone who may write into the folder planted, nor
// opens a folder that such a link leads to outside the folder it vouches for.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Writes size bytes into a new file beside path (path + ".new", mode 0600), flushes it to
// the disk, renames it over path and flushes the folder, so path holds either its old
// bytes or all the new ones. The folder of path is opened by its path (links on the way
// followed); the rest is CFolder::ReplaceFile. 1 on success; 0 on any failure (errno says
// why), with path unchanged and the new file removed.
int WriteFileAtomically(const char* path, const void* data, size_t size);

// Writes all size bytes to fd, going on after short writes and interruptions. false on
// any other failure (errno says why).
bool WriteAll(int fd, const char* data, size_t size);

// The folder part and the last name of a path: "." for a path without '/', "/" for one
// whose only '/' leads it.
std::pair<std::string, std::string> SplitPath(const std::string& path);

// Reads fd from its position to its end into *text (read to the end, not to a size taken
// before: the file may grow meanwhile). 1; or 0 with errno (EFBIG when there are more
// than limit bytes), *text then empty.
int ReadToEnd(int fd, size_t limit, std::string* text);

// Whether CFolder::OpenBelow has the kernel keep the way beneath the base folder (openat2
// with RESOLVE_BENEATH, Linux 5.6 and later), which it does by default wherever the kernel
// can. Off, it walks part by part as it does on kernels without openat2; tests turn it off
// to run that walk.
void UseKernelBeneathOpen(bool use);

// A folder held open by its descriptor. Every name given to it is one name in that folder
// (no '/'), looked up relative to the descriptor, so that the folder cannot be swapped for
// another between a check and a use. Movable, not copyable; closes the folder when
// destroyed.
class CFolder {
 public:
  CFolder() = default;
  ~CFolder();
  CFolder(CFolder&& other) noexcept;
  CFolder& operator=(CFolder&& other) noexcept;
  CFolder(const CFolder&) = delete;
  CFolder& operator=(const CFolder&) = delete;

  // Opens the folder at path, following links on the way: the caller vouches for the
  // whole path. 1; or 0 with errno, the object then closed.
  int Open(const char* path);
  // Opens base as Open does, then the folder relative (parts split at '/'; empty parts and
  // "." skipped) beneath it, in one resolution by the kernel: a link or ".." on the way is
  // followed while it stays beneath base, and one that would lead out of it (an absolute
  // link always does) fails with EXDEV, whatever is swapped in meanwhile. 1; or 0 with
  // errno, and *stoppedAt (when given) relative up to and with the part at which the way
  // fails (looked up again, for the message only): EXDEV there, else the system's reason
  // (ENOENT, ENOTDIR, ELOOP for too many links...).
  // Where the kernel has no openat2 (or a sandbox refuses it with EPERM), each part is
  // opened inside the one before, never following a link: ELOOP when a part is a link,
  // EINVAL when it is "..", whether or not it would stay beneath base.
  int OpenBelow(const char* base, std::string_view relative, std::string* stoppedAt = nullptr);
  bool IsOpen() const { return fd_ >= 0; }

  // The name's own status (a link is not followed): 1 and *info, or 0 with errno.
  int StatName(const char* name, struct stat* info) const;

  // What ReadFile found at the name.
  enum class ReadStatus {
    kRead,         // *text holds the whole file
    kMissing,      // no such name
    kLink,         // a symbolic link: not followed
    kNotRegular,   // a folder, FIFO, device or socket: not read
    kManyNames,    // a regular file with another hard link, which may lie anywhere: not
                   // read unless OtherNames::kRead
    kFailed,       // errno says why (EFBIG: larger than the limit)
  };
  // Whether ReadFile reads a regular file that has other names (hard links).
  enum class OtherNames { kRefused, kRead };
  // Reads the regular file at name, at most limit bytes, opened once without following a
  // link (so no other file is read under its name). *info (when given) gets the opened
  // file's status on kRead (its permission bits, its number of names).
  ReadStatus ReadFile(const char* name, size_t limit, std::string* text,
                      struct stat* info = nullptr,
                      OtherNames otherNames = OtherNames::kRefused) const;

  // Replaces the file at name with size bytes so that it holds either its old bytes or all
  // the new ones, and never writes into what the name held before: the bytes go into a new
  // file name + ".new", created exclusively (a leftover one, a hard link or any other
  // file, is removed first, never opened for writing) with the permission bits mode,
  // flushed, renamed over name and the folder flushed. A name that was a link or a hard
  // link of another file loses only that name; the other file keeps its bytes. 1; or 0
  // with errno, name then unchanged and the new file removed. A link at the new file's
  // name fails the write (ELOOP) and is left as it is. Writers of one name, in this process
  // or others, take turns on the new file (a lock on it), so each replacement is one
  // writer's bytes whole.
  int ReplaceFile(const char* name, const void* data, size_t size, mode_t mode = 0600) const;

 private:
  void Close();
  // OpenBelow's way where the kernel cannot keep it beneath base: part by part, never
  // following a link.
  int WalkBelow(std::string_view relative, std::string* stoppedAt);

  int fd_ = -1;  // the folder; -1 when none is open
};
