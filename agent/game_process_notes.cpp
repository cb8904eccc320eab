// The notes of running game processes under the runtime folder.

#include "agent/game_process_notes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "agent/game_server_record.h"
#include "platform/file_write.h"
#include "platform/machine_root.h"
#include "platform/trace.h"

namespace {

constexpr size_t kNoteMaxBytes = 128;  // a note is one short line

// The notes' folder, made when create and missing; "" when the runtime folder is not the
// agent's own or cannot be made.
std::string NotesFolder(bool create) {
  if (!CheckRuntimeFolder(create)) return std::string();
  const std::filesystem::path folder = std::filesystem::path(GetRuntimeFolder()) / "games";
  std::error_code error;
  if (create) {
    std::filesystem::create_directory(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
  return std::filesystem::is_directory(status) ? folder.string() : std::string();
}

std::string NotePath(const std::string& folder, const ServerId& server) {
  char key[kServerAddressTextSize];
  return folder + "/" + server.FormatKey(key, sizeof key);
}

// The note's identity; 0 when there is none or it is no identity.
int ReadNote(const std::string& path, ProcessIdentity* identity) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  char text[kNoteMaxBytes + 1] = {};
  in.read(text, sizeof text);
  const size_t size = static_cast<size_t>(in.gcount());
  if (size > kNoteMaxBytes) return 0;
  return ParseProcessIdentity(text, size, identity);
}

}  // namespace

int NoteGameProcess(const ServerId& server, const ProcessIdentity& identity) {
  const std::string folder = NotesFolder(true);
  if (folder.empty()) {
    TraceDebug("Cannot note the game process %u: no runtime folder.", static_cast<unsigned>(identity.pid));
    return 0;
  }
  const std::string text = FormatProcessIdentity(identity);
  return WriteFileAtomically(NotePath(folder, server).c_str(), text.data(), text.size());
}

int ForgetGameProcess(const ServerId& server, uint32_t pid) {
  const std::string folder = NotesFolder(false);
  if (folder.empty()) return 1;
  const std::string path = NotePath(folder, server);
  ProcessIdentity noted;
  if (ReadNote(path, &noted) && noted.pid != pid) return 1;  // a later start's
  std::error_code error;
  std::filesystem::remove(path, error);
  return error ? 0 : 1;
}

int FindLeftoverGame(const ServerId& server, uint32_t* pid) {
  const std::string folder = NotesFolder(false);
  ProcessIdentity noted;
  if (folder.empty() || !ReadNote(NotePath(folder, server), &noted)) return 0;
  return IsProcessFamilyRunning(noted, pid);
}

size_t EndLeftoverGames(uint32_t waitMs, uint32_t killWaitMs,
                        const std::function<void(const ServerId&, uint32_t, LeftoverOutcome)>& reported) {
  const std::string folder = NotesFolder(false);
  if (folder.empty()) return 0;
  size_t running = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    ServerId server;
    ProcessIdentity identity;
    // Regular files only: a link could name any file.
    const bool note = it->is_regular_file(error) && !it->is_symlink(error) &&
                      ParseServerKeyName(it->path().filename().c_str(), &server) &&
                      ReadNote(path, &identity);
    uint32_t oneRunning = 0;
    if (note && IsProcessFamilyRunning(identity, &oneRunning)) {
      ++running;
      if (!EndProcessByIdentity(identity, waitMs, killWaitMs)) {
        reported(server, identity.pid, LeftoverOutcome::kStillRunning);
        continue;  // kept: the next start of the agent tries again
      }
      reported(server, identity.pid, LeftoverOutcome::kEnded);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return running;
}
