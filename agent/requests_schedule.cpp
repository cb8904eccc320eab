// CAgentServer: the scheduler. The due-event pass of the housekeeping thread, the event
// scripts it runs (with the property commands of their SetProperty statements), and the
// five schedule requests (ReqListSchedule, ReqGetEvent,
// ReqSaveEvent, ReqDeleteEvent, ReqRunEvent), whose callers hold RightSchedule.
//
// The schedule lives in schedule.bin only: every pass and every request reads it anew,
// under the schedule lock; only the pass and the save and delete requests write it, and
// each write replaces the file whole. A damaged schedule.bin is read as far as it goes:
// the damaged file is kept aside under a name of its own (and the log names it) before
// the events read from it replace it, so they run and can be edited, and nothing of the
// damaged file is lost. A file that cannot be read or kept aside is never written over:
// the pass leaves it alone (and says so in the log once) and the save and delete
// requests fail.
//
// Scripts act as "Scheduler", which checks no rights; so a script is checked against the
// rights and game server access of the user who reads, saves, deletes or runs it
// (ReqGetEvent, ReqSaveEvent, ReqDeleteEvent, ReqRunEvent): a rewrite or a deletion takes
// the reach of the stored script as well as of the new one. A stored script whose
// property change can no longer be typed as one whole command (its game changed since)
// is read, rewritten and deleted by who may reach it, and run by nobody: ReqRunEvent
// refuses it and the due-event pass skips it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/agent_server.h"
#include "agent/event_script.h"
#include "agent/exit_command.h"
#include "agent/game_server_record.h"
#include "agent/schedule_aside.h"
#include "agent/schedule_pass.h"
#include "shared/user_store.h"
#include "platform/system_time.h"
#include "shared/game_ini.h"
#include "shared/gof_document.h"
#include "shared/gof_values.h"
#include "shared/protocol_records.h"
#include "shared/scheduled_event.h"
#include "shared/text_utils.h"

namespace {

// The longest command SetServerProperty types.
constexpr size_t kPropertyCommandSize = 1024;

// The text WriteConsole types: the argument and a line feed unless it ends with one.
std::string ConsoleLine(const char* text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

// Running scripts ----------------------------------------------------------------------------------

int CAgentServer::RunEventScript(const CScheduledEvent& event) {
  if (!event.HasScript()) return 1;
  WalkScript(event.GetScriptText(), [this](const ScriptStatement& statement) {
    CServerList targets = *statement.targets;
    while (targets.Next()) {
      const ServerId& target = targets.GetCurrent();
      switch (statement.action) {
        case ScriptAction::kStart:
          servers_.StartServer(target.address, target.port, SchedulerUser);
          break;
        case ScriptAction::kStop:
          servers_.StopServer(target.address, target.port, SchedulerUser);
          break;
        case ScriptAction::kWriteConsole:
          SendConsoleText(target.address, target.port, ConsoleLine(statement.text).c_str());
          break;
        case ScriptAction::kSetProperty:
          SetServerProperty(target.address, target.port, statement.text, statement.value, 1);
          break;
        case ScriptAction::kNone:
          break;
      }
    }
    return true;  // no action's outcome stops the script
  });
  Log("Finished executing '%s'", EscapeLogText(event.name).c_str());
  return 1;
}

int FormatServerProperty(const ServerId& server, const char* name, const char* value,
                         uint32_t browserFlag, std::string* command) {
  command->clear();
  char gameId[kGameNameSize];
  CGameIni game;
  CGofDocument gof;
  if (!LoadServerGameId(server, gameId, sizeof gameId) || !game.SelectGame(gameId) ||
      !game.LoadGof(gof)) {
    return 0;
  }
  char text[kPropertyCommandSize];
  if (!FormatSetProperty(gof, name != nullptr ? name : "", value != nullptr ? value : "",
                         browserFlag, text, sizeof text)) {
    return -1;
  }
  *command = text;
  return 1;
}

int CAgentServer::SetServerProperty(uint32_t address, uint16_t port, const char* name,
                                    const char* value, uint32_t browserFlag) {
  std::string command;
  const int made = FormatServerProperty(ServerId{address, port}, name, value, browserFlag, &command);
  if (made < 0) {
    char server[kServerAddressTextSize];
    ServerId{address, port}.FormatDisplay(server, sizeof server);
    Log("Property '%s' of %s not set: it cannot be typed as one whole command.",
        EscapeLogText(name != nullptr ? name : "").c_str(), server);
  }
  if (made <= 0) return 0;
  return SendConsoleText(address, port, command.c_str());
}

namespace {

// The text a SetProperty statement types into the target's console, into *typed: 1; or 0
// when it cannot be typed as one whole command (never typed, whoever asks). A game whose
// GOF file cannot be had now is judged by the form without one.
int PropertyCommand(const ServerId& target, const ScriptStatement& statement, std::string* typed) {
  const int made = FormatServerProperty(target, statement.text, statement.value, 1, typed);
  if (made != 0) return made > 0 ? 1 : 0;
  char text[kGofCommandSize];
  if (!FormatSetProperty(CGofDocument(), statement.text, statement.value, 1, text, sizeof text)) {
    return 0;
  }
  *typed = text;
  return 1;
}

}  // namespace

ScriptVerdict CAgentServer::JudgeScript(const char* script, const CConsoleUser& user) {
  bool denied = false;
  bool untypable = false;
  // Everything the script types, per game server in order: text typed by one statement
  // may finish or run what another typed (a variable set, then run).
  std::vector<std::pair<ServerId, std::string>> typedTo;
  const auto textTo = [&typedTo](const ServerId& target) -> std::string& {
    for (auto& entry : typedTo) {
      if (entry.first == target) return entry.second;
    }
    return typedTo.emplace_back(target, std::string()).second;
  };
  WalkScript(script, [&](const ScriptStatement& statement) {
    uint32_t right = 0;
    switch (statement.action) {
      case ScriptAction::kStart:
        right = RightStartGames;
        break;
      case ScriptAction::kStop:
        right = RightStopGames;
        break;
      // A property of a running game server is changed by typing into its console, as the
      // console does it.
      case ScriptAction::kWriteConsole:
      case ScriptAction::kSetProperty:
        right = RightSendConsole;
        break;
      case ScriptAction::kNone:
        return true;
    }
    if (!user.HasRight(right)) denied = true;
    // "(All Servers)" reaches game servers stored after the save too.
    if (statement.targets->IsAllServers() && !user.HasRight(RightAllServers)) denied = true;
    for (size_t i = 0; !denied && i < statement.targets->GetCount(); ++i) {
      const ServerId& target = statement.targets->GetEntry(i);
      if (!CanAccessServer(user, target)) denied = true;
      if (statement.action == ScriptAction::kWriteConsole) {
        textTo(target) += ConsoleLine(statement.text);
      } else if (statement.action == ScriptAction::kSetProperty) {
        std::string typed;
        if (PropertyCommand(target, statement, &typed)) {
          textTo(target) += typed;
        } else {
          untypable = true;
        }
      }
    }
    return !denied;
  });
  if (!denied && !user.HasRight(RightStopGames)) {
    for (const auto& [target, typed] : typedTo) {
      if (TypesServerExitCommand(target, typed)) denied = true;
    }
  }
  if (denied) return ScriptVerdict::kDenied;
  return untypable ? ScriptVerdict::kUntypable : ScriptVerdict::kAllowed;
}

int CAgentServer::CanTypeScript(const char* script) {
  bool typable = true;
  WalkScript(script, [&](const ScriptStatement& statement) {
    if (statement.action != ScriptAction::kSetProperty) return true;
    CServerList targets = *statement.targets;
    std::string typed;
    while (typable && targets.Next()) {
      if (!PropertyCommand(targets.GetCurrent(), statement, &typed)) typable = false;
    }
    return typable;
  });
  return typable ? 1 : 0;
}

// The due-event pass ----------------------------------------------------------------------------------

int CAgentServer::LoadSchedule(CScheduleList* list) {
  bool damaged = false;
  if (list->Load(schedulePath_.c_str(), &damaged)) {
    scheduleUnreadable_ = false;
    return 1;
  }
  // A file that was read and is cut short is kept first, so that what the events read
  // from it leave out is not lost by the write that replaces it. One that cannot be
  // read at all (a passing lack of descriptors, say) is left alone.
  const std::string aside = damaged ? KeepDamagedSchedule(schedulePath_) : std::string();
  if (!aside.empty() && list->Save(schedulePath_.c_str())) {
    RemoveOldDamagedSchedules(schedulePath_, aside);
    Log("%s is damaged: kept as %s; the %zu events that could be read from it stay scheduled.",
        EscapeLogText(schedulePath_.c_str()).c_str(), EscapeLogText(aside.c_str()).c_str(),
        list->GetCount());
    scheduleUnreadable_ = false;
    return 1;
  }
  if (!aside.empty()) std::remove(aside.c_str());  // the damaged file is still in its place
  if (!scheduleUnreadable_) {
    Log("Cannot read %s: scheduled events do not run until it is mended or replaced.",
        EscapeLogText(schedulePath_.c_str()).c_str());
  }
  scheduleUnreadable_ = true;
  return 0;
}

size_t CAgentServer::RunDueEvents(const SYSTEMTIME& now) {
  MutexLock guard(scheduleLock_);
  CScheduleList list;
  if (!LoadSchedule(&list)) return 0;
  size_t runs = 0;
  const int someDue = RunDueEventsPass(
      &list, now,
      [this](const CScheduledEvent& event) {
        // Run whole or not at all: a script cut short of one statement would do only part
        // of what was planned.
        if (!CanTypeScript(event.GetScriptText())) {
          Log("Skipped '%s': a statement cannot be typed as one whole command.",
              EscapeLogText(event.name).c_str());
          return;
        }
        RunEventScript(event);
      },
      &runs);
  // The old file stays when this fails: the same occurrences are due again next wake.
  if (someDue && !list.Save(schedulePath_.c_str())) {
    TraceDebug("Cannot write %s.", schedulePath_.c_str());
  }
  return runs;
}

// Requests ----------------------------------------------------------------------------------------------
// Every reply is the request's header with the status as sent.

void CAgentServer::OnListSchedule(CTcpSocket& connection, const AgentRequest& request,
                                  const NoRecord&, CConsoleUser&) {
  CScheduleList list;
  int loaded = 0;
  {
    MutexLock guard(scheduleLock_);
    // What could be read of a file that cannot be replaced is shown all the same.
    loaded = LoadSchedule(&list) || list.GetCount() != 0;
  }
  CMessageBuffer out;
  ReplyBuilt(BuildListScheduleReply(request.header, loaded ? &list : nullptr, out), out, request,
             connection);
}

void CAgentServer::OnGetEvent(CTcpSocket& connection, const AgentRequest& request,
                              const EventIdRecord& get, CConsoleUser& user) {
  CScheduledEvent event;
  event.id = get.id;
  CScheduleList list;
  int found = 0;
  {
    MutexLock guard(scheduleLock_);
    LoadSchedule(&list);  // a damaged file still gives the events before the damage
  }
  found = list.Find(&event);
  // The script tells which game servers the event touches: read only by who may reach
  // them, also when a statement can no longer be typed.
  if (found && JudgeScript(event.GetScriptText(), user) == ScriptVerdict::kDenied) {
    Reply(request, connection, 0, StatusAccessDenied);
    return;
  }
  CMessageBuffer out;
  ReplyBuilt(BuildGetEventReply(request.header, found ? &event : nullptr, out), out, request,
             connection);
}

void CAgentServer::OnSaveEvent(CTcpSocket& connection, const AgentRequest& request,
                               const SaveEventRecord& save, CConsoleUser& user) {
  const uint32_t status = request.header.status;
  if (!save.complete) {
    // A record cut short, or an event with no occurrence the stepping can reach.
    Log("Failed to modify event '%s' for '%s'.", EscapeLogText(save.name).c_str(), user.GetName());
    Reply(request, connection, 0, status);
    return;
  }
  const CScheduledEvent& event = save.event;
  const std::string name = EscapeLogText(event.name);
  switch (JudgeScript(event.GetScriptText(), user)) {
    case ScriptVerdict::kAllowed:
      break;
    case ScriptVerdict::kDenied:
      Log("Failed to modify event '%s' for '%s'.", name.c_str(), user.GetName());
      Reply(request, connection, 0, StatusAccessDenied);
      return;
    case ScriptVerdict::kUntypable:
      // Within the user's rights: a failure of the script, not a refusal of the user.
      Log("Failed to modify event '%s' for '%s': a statement cannot be typed as one whole command.",
          name.c_str(), user.GetName());
      Reply(request, connection, 0, StatusFailed);
      return;
  }
  int saved = 0;
  bool denied = false;
  {
    MutexLock guard(scheduleLock_);
    CScheduleList list;
    const int loaded = LoadSchedule(&list);
    // A rewrite takes the reach of what it replaces as well (whether or not its
    // statements can still be typed: the new script is judged on its own).
    CScheduledEvent stored;
    stored.id = event.id;
    if (loaded && event.id != kNewEventId && list.Find(&stored) &&
        JudgeScript(stored.GetScriptText(), user) == ScriptVerdict::kDenied) {
      denied = true;
    } else {
      saved = loaded && list.AddOrModify(event) && list.Save(schedulePath_.c_str());
    }
  }
  if (denied) {
    Log("Failed to modify event '%s' for '%s'.", name.c_str(), user.GetName());
    Reply(request, connection, 0, StatusAccessDenied);
    return;
  }
  if (saved) {
    Log("'%s' modified event '%s'.", user.GetName(), name.c_str());
  } else {
    Log("Failed to modify event '%s' for '%s'.", name.c_str(), user.GetName());
  }
  Reply(request, connection, saved ? 1 : 0, status);
}

void CAgentServer::OnDeleteEvent(CTcpSocket& connection, const AgentRequest& request,
                                 const EventIdRecord& remove, CConsoleUser& user) {
  CScheduledEvent event;
  event.id = remove.id;
  int saved = 0;
  bool denied = false;
  std::string name;
  {
    MutexLock guard(scheduleLock_);
    CScheduleList list;
    if (LoadSchedule(&list)) {
      const bool found = list.Find(&event) != 0;
      if (found) name = EscapeLogText(event.name);
      if (found && JudgeScript(event.GetScriptText(), user) == ScriptVerdict::kDenied) {
        denied = true;
      } else {
        saved = list.Delete(event.id) && list.Save(schedulePath_.c_str());
      }
    }
  }
  if (denied) {
    Log("Failed to delete event '%s' for '%s'.", name.c_str(), user.GetName());
    Reply(request, connection, 0, StatusAccessDenied);
    return;
  }
  if (saved) {
    Log("'%s' deleted event '%s'.", user.GetName(), name.c_str());
  } else {
    Log("Failed to delete event '%s' for '%s'.", name.c_str(), user.GetName());
  }
  Reply(request, connection, saved ? 1 : 0, request.header.status);
}

void CAgentServer::OnRunEvent(CTcpSocket& connection, const AgentRequest& request,
                              const EventIdRecord& run, CConsoleUser& user) {
  CScheduledEvent event;
  event.id = run.id;
  CScheduleList list;
  {
    MutexLock guard(scheduleLock_);
    LoadSchedule(&list);
  }
  if (!list.Find(&event)) {
    Log("Failed to execute scheduled item for '%s' because item not found.", user.GetName());
    Reply(request, connection, 0, request.header.status);
    return;
  }
  const std::string name = EscapeLogText(event.name);
  switch (JudgeScript(event.GetScriptText(), user)) {
    case ScriptVerdict::kAllowed:
      break;
    case ScriptVerdict::kDenied:
      Log("Failed to execute '%s' for '%s': access denied.", name.c_str(), user.GetName());
      Reply(request, connection, 0, StatusAccessDenied);
      return;
    case ScriptVerdict::kUntypable:
      Log("Failed to execute '%s' for '%s': a statement cannot be typed as one whole command.",
          name.c_str(), user.GetName());
      Reply(request, connection, 0, StatusFailed);
      return;
  }
  Log("Started executing '%s' for '%s'.", name.c_str(), user.GetName());
  // Outside the schedule lock: the script may run beside a due-event pass.
  Reply(request, connection, static_cast<uint32_t>(RunEventScript(event)), request.header.status);
}
