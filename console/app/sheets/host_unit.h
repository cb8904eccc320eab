// CHostUnit: the one kind of unit of work through which the window talks to an agent.
// A unit is made with its target, fixed when the administrator chooses the command: the
// host, and for a command on a game server its node (the players or properties chosen go
// into the command's body). Whatever the selection does while the unit waits, the unit
// acts on that target alone. Its failure is shown one way (Report).
//
// The host sheet's pages and the scheduler's dialog send their requests through it too.
// Each of their exchanges (a page's load, a diagnostics refresh, a user's change, a
// schedule's change and its reload) is one unit of work for the host that the sheet or
// dialog was opened for (CDocumentCommands::RunOnHost, OnHost): the logon check of that
// host, then its requests, whichever host the connection served before. The unit runs on
// the document's scheduler (CTolviDoc::StartUnit), not on a thread of its own: a command,
// page or dialog starts it (Start) and goes back to the event loop at once, and hears its
// end on the window thread (queued), where it shows the result (Report) and goes on with
// its next step, since each step needs the answer of the one before. A unit that waits
// shows the wait box, whose Cancel ends it at once, and an agent that does not answer ends
// it with its error within the reply bound. While a page or dialog has a unit running, the
// controls that would start another of its units are disabled; a page or dialog closed
// meanwhile hears nothing more.
//
// Copies name the same host. Run on the window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/document_commands.h"

class QObject;
class QString;
class QWidget;

// How a unit ended, and why in words when it did not end Done ("" when it was cancelled,
// or when the logon check showed its own message).
struct HostUnitResult {
  CommandResult result = CommandResult::NoLogon;
  std::string errorText;
  // The host that errorText names as hung (0: none): its own box, if one is open, gives way
  // to the one that shows errorText.
  uint64_t hungHost = 0;
  bool Done() const { return result == CommandResult::Done; }
};

class CHostUnit {
 public:
  // document must outlive every copy. serverNode 0: the host itself.
  CHostUnit(CTolviDoc& document, uint64_t hostId, uint32_t serverNode = 0);

  uint64_t GetHostId() const { return hostId_; }
  uint32_t GetServerNode() const { return serverNode_; }
  CTolviDoc& Document() const { return *document_; }
  // The document's host, or null once it was removed.
  std::shared_ptr<CZentavelServer> GetHost() const;

  // A command of the document on a unit's target: it gets the commands, the host id and
  // the game server's node. It runs in the unit, on a thread of the document's scheduler
  // (its commands' requests go in that unit): it must not touch widgets, must not wait for
  // another unit, and holds what it needs by value (the caller has gone on when it runs).
  using CommandBody = std::function<CommandResult(CDocumentCommands& commands, uint64_t hostId, uint32_t serverNode)>;
  // Requests to the host in the unit handed to it (on the connection it holds); 1 done, 0 failed.
  using HostBody = std::function<int(CZentavelServer& host, CHostSession& unit)>;
  using EndHandler = std::function<void(const HostUnitResult& result)>;

  // Submits body on this unit's target to the document's scheduler and returns at once; owner
  // carries the wait box. onEnd hears how it ended on the window thread (queued, once),
  // while context lives; once context is gone nothing more is said.
  void Start(QObject* context, QWidget* owner, CommandBody body, EndHandler onEnd) const;
  // body as a command: one unit of work for the host (CDocumentCommands::RunOnHost).
  static CommandBody OnHost(HostBody body);
  // True, after the box "Error: %s" that names the host, when the host's agent is known
  // to be hung: a sheet or dialog of the host then opens not, and starts no wait.
  bool ShowIfHung() const;
  // The box "Error: %s" with the result's text, when it has one.
  static void ShowError(const HostUnitResult& result);
  // How a command's failure is shown: a refusal or failure (Failed, Gone) as the message
  // of failureString with why below it; a unit that could not use its host as ShowError;
  // a cancel says nothing. failureString 0: ShowError for every failure.
  static void Report(QWidget* owner, const HostUnitResult& result, uint32_t failureString);
  // The same with the failure's message in words ("": ShowError for every failure).
  static void Report(QWidget* owner, const HostUnitResult& result, const QString& failureText);

 private:
  CTolviDoc* document_;
  uint64_t hostId_;
  uint32_t serverNode_;
};
