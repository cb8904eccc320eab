#include "setup/service_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>

#include "shared/service_control.h"
#include "shared/text_utils.h"

AgentServiceTarget AgentServiceTarget::ForThisProgram() {
  AgentServiceTarget target;
  char folder[4096];
  if (GetProgramFolder(nullptr, folder, sizeof folder) != nullptr) target.programFolder = folder;
  return target;
}

namespace {

std::string AgentProgramPath(const AgentServiceTarget& target) {
  std::string path = target.programFolder;
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path + target.programFile;
}

// Whether one path may stand in the service's way: owned by root or this user, and not
// writable by others (a sticky folder above the program folder excepted).
bool IsTrustedPath(const std::string& path, bool stickyAllowed, std::string* why) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *why = "\"" + path + "\": " + std::strerror(errno);
    return false;
  }
  if (info.st_uid != 0 && info.st_uid != geteuid()) {
    *why = "\"" + path + "\" belongs to another user";
    return false;
  }
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if (othersWrite && !(stickyAllowed && sticky)) {
    *why = "\"" + path + "\" can be changed by other users";
    return false;
  }
  return true;
}

}  // namespace

int BuildAgentServiceCommand(const AgentServiceTarget& target, std::string* command) {
  const std::string program = AgentProgramPath(target);
  std::string line(program.size() + 8, '\0');
  if (!FormatAgentServiceCommand(program.c_str(), line.data(), line.size())) return 0;
  line.resize(std::strlen(line.c_str()));
  *command = line;
  return 1;
}

int IsAgentProgramSafe(const AgentServiceTarget& target, std::string* why) {
  const std::string program = AgentProgramPath(target);
  char resolved[PATH_MAX];
  if (realpath(program.c_str(), resolved) == nullptr) {
    *why = "\"" + program + "\": " + std::strerror(errno);
    return 0;
  }
  // The path as the command line names it, and the file its links lead to: each, then
  // every folder above it.
  for (const std::string& start : {program, std::string(resolved)}) {
    std::string path = start;
    if (!IsTrustedPath(path, false, why)) return 0;
    bool programFolder = true;
    while (path.size() > 1) {
      const size_t slash = path.rfind(kPathSeparator);
      if (slash == std::string::npos) break;
      path = slash == 0 ? std::string(1, kPathSeparator) : path.substr(0, slash);
      if (!IsTrustedPath(path, !programFolder, why)) return 0;
      programFolder = false;
    }
  }
  return 1;
}

ServicePageView ReadServicePageView(const AgentServiceTarget& target, bool controlBusy) {
  ServicePageView view;
  const char* const name = target.serviceName.c_str();
  char path[4096];
  if (ServiceExists(nullptr, name) &&
      GetServiceBinaryPath(nullptr, name, path, sizeof path, 0)) {
    view.path = path;
    view.removeEnabled = !controlBusy;
    const bool running = IsServiceRunning(nullptr, name) != 0;
    view.startEnabled = !running && !controlBusy;
    view.stopEnabled = running && !controlBusy;
    view.status = running ? "Started" : "Stopped";
  } else {
    view.status = "Not installed";
  }
  return view;
}
