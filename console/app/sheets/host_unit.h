// CHostUnit: where the host sheet's pages and the scheduler's dialog send their requests.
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
  // document and connection must outlive every copy.
  CHostUnit(CTolviDoc& document, CMasterConnection& connection, uint64_t hostId);

  uint64_t GetHostId() const { return hostId_; }
  // The document's host, or null once it was removed.
  std::shared_ptr<CZentavelServer> GetHost() const;

  // Runs body in one unit of work for the host, off the window thread; owner carries the
  // wait box. body runs on the unit's thread: it must not touch widgets.
  HostUnitResult Run(QWidget* owner,
                     const std::function<int(CZentavelServer& host, CMasterConnection& connection)>& body) const;
  // The box "Error: %s" with the result's text, when it has one.
  static void ShowError(const HostUnitResult& result);

 private:
  CTolviDoc* document_;
  CMasterConnection* connection_;
  uint64_t hostId_;
};
