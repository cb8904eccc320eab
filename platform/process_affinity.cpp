#include "platform/process_affinity.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// The ids of the process's threads, from /proc; just the process id when they cannot be
// listed.
std::set<pid_t> ThreadsOf(pid_t pid) {
  std::set<pid_t> threads;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    threads.insert(pid);
    return threads;
  }
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) threads.insert(static_cast<pid_t>(id));
  }
  closedir(dir);
  return threads;
}

}  // namespace

int SetProcessAffinityMask(pid_t pid, uint64_t mask) {
  // The processors this process may use: a child started here inherits the same set, and
  // the kernel refuses the others.
  cpu_set_t available;
  CPU_ZERO(&available);
  if (sched_getaffinity(0, sizeof(available), &available) != 0) return 0;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu) {
    if (((mask >> cpu) & 1u) != 0 && CPU_ISSET(cpu, &available)) CPU_SET(cpu, &wanted);
  }
  if (CPU_COUNT(&wanted) == 0) {
    errno = EINVAL;
    return 0;
  }
  if (pid == 0) pid = getpid();
  // sched_setaffinity moves one thread; the whole process is every thread in it. A thread
  // started meanwhile by one not yet moved keeps the old set, so go again until a pass
  // finds no new thread.
  std::set<pid_t> done;
  for (int pass = 0; pass < 16; ++pass) {
    bool foundNew = false;
    for (const pid_t tid : ThreadsOf(pid)) {
      if (done.count(tid) != 0) continue;
      foundNew = true;
      if (sched_setaffinity(tid, sizeof(wanted), &wanted) != 0) {
        if (errno == ESRCH && tid != pid) continue;  // the thread ended meanwhile
        return 0;
      }
      done.insert(tid);
    }
    if (!foundNew) return 1;
  }
  return 1;
}
