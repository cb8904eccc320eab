// CDocumentUi: the document's user interface on the window thread. The questions of the
// units of work, which run on the document's scheduler (make sure a
// host is logged on, the logon dialog, a failure to show) are blocking queued calls that
// give up once the program ends; their notices (a node was refreshed, the status text, a
// host that cannot be reached) are queued calls. Called on the window thread itself, each
// question runs directly, and so does each change of the document's hosts, which the
// panes must see before the document goes on. Each notice is announced through the
// frame's selection model.
#pragma once

#include <atomic>
#include <string>

#include "console/app/base/ui_bridge.h"
#include "console/tolvi_doc.h"

class CMainFrame;

class CDocumentUi final : public IDocumentUi {
 public:
  explicit CDocumentUi(CMainFrame& frame);

  // The document whose logon check EnsureNodeLogon runs (set once it exists).
  void SetDocument(CTolviDoc* document) { document_.store(document); }

  int EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) override;
  void ShowErrorString(uint32_t stringId, const std::string& text) override;
  void NodeRefreshed(uint32_t nodeId) override;
  void StatusTextChanged(const std::string& text) override;
  void ProgressChanged(int percent) override;
  int AskLogon(const std::string& presetUser, std::string* user,
               std::string* password) override;
  void ShowProtocolError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void HostReachabilityChanged(uint64_t hostId, bool reachable, const std::string& text, bool announce) override;
  void HostAdded(uint64_t hostId, uint32_t hostNode) override;
  void HostRemoving(uint64_t hostId, uint32_t hostNode) override;
  void HostsReplaced() override;

  // Every waiting and later blocking call answers 0: the program ends.
  void Shutdown() { bridge_.Shutdown(); }

 private:
  CMainFrame& frame_;
  CUiBridge bridge_;
  std::atomic<CTolviDoc*> document_{nullptr};
};
