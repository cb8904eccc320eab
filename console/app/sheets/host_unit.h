// CHostUnit: the one kind of unit of work through which the window talks to an agent.
// A unit is made with its target, fixed when the administrator chooses the command: the
// host, and for a command on a game server its node (the players or properties chosen go
// into the command's body). Whatever the selection does while the unit waits, the unit
// acts on that target alone. Its failure is shown one way (Report).
//
// The host sheet's pages and the scheduler's dialog send their requests through it too.
// Each of their exchanges (a page's load, a diagnostics refresh, a user's change, a
// schedule's change and its reload) is one unit of work for the host that the sheet or
// dialog was opened for (CDocumentCommands::RunOnHost): the logon check of that host,
// then its requests, whichever host the connection served before. The unit runs off the
// window thread (RunOffWindowThread), so the window goes on repainting and answering; a
// unit that waits shows the wait box, whose Cancel ends it at once, and an agent that
// does not answer ends it with its error within the reply bound.
//
// Copies name the same host. Run on the window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/document_commands.h"

class QWidget;

// How a unit ended, and why in words when it did not end Done ("" when it was cancelled,
// or when the logon check showed its own message).
struct HostUnitResult {
  CommandResult result = CommandResult::NoLogon;
  std::string errorText;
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

  // Runs body in one unit of work for the host, off the window thread; owner carries the
  // wait box. body runs on the unit's thread with the unit's connection: it must not touch
  // widgets.
  HostUnitResult Run(QWidget* owner,
                     const std::function<int(CZentavelServer& host, CMasterConnection& connection)>& body) const;
  // Runs a command of the document on this unit's target (body gets the commands, the
  // host id and the game server's node), off the window thread, as Run does.
  HostUnitResult RunCommand(QWidget* owner,
                            const std::function<CommandResult(CDocumentCommands& commands, uint64_t hostId,
                                                              uint32_t serverNode)>& body) const;
  // The box "Error: %s" with the result's text, when it has one.
  static void ShowError(const HostUnitResult& result);
  // How a command's failure is shown: a refusal or failure (Failed, Gone) as the message
  // of failureString with why below it; a unit that could not use its host as ShowError;
  // a cancel says nothing. failureString 0: ShowError for every failure.
  static void Report(QWidget* owner, const HostUnitResult& result, uint32_t failureString);

 private:
  CTolviDoc* document_;
  uint64_t hostId_;
  uint32_t serverNode_;
};
