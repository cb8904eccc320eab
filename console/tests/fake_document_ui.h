// A fake of the document's user interface: it answers the logon check by running the
// document's logon flow at once (on the unit's thread), answers logon dialogs from a
// script, and records every call, so that tests can wait for what the units did.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "console/tolvi_doc.h"

namespace console_test {

class FakeDocumentUi : public IDocumentUi {
 public:
  // What a logon dialog answers: OK with the name and password, or cancelled.
  struct DialogAnswer {
    bool ok = true;
    std::string user;
    std::string password;
  };

  void SetDocument(CTolviDoc* document) {
    std::lock_guard<std::mutex> lock(lock_);
    document_ = document;
  }

  // The dialogs' answers in order; a dialog beyond them is cancelled.
  void AnswerDialogs(std::vector<DialogAnswer> answers) {
    std::lock_guard<std::mutex> lock(lock_);
    answers_.assign(answers.begin(), answers.end());
  }

  int EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) override {
    CTolviDoc* document;
    {
      std::lock_guard<std::mutex> lock(lock_);
      document = document_;
      ++logonChecks_;
    }
    return document != nullptr ? document->EnsureLogon(unit, node.hostId) : 0;
  }
  void ShowErrorString(uint32_t stringId, const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    errorStrings_.push_back(std::to_string(stringId) + " " + text);
  }
  void NodeRefreshed(uint32_t nodeId) override {
    CTolviDoc* document;
    {
      std::lock_guard<std::mutex> lock(lock_);
      refreshed_.push_back(nodeId);
      document = document_;
    }
    if (document != nullptr) document->NoticeHandled();
  }
  void StatusTextChanged(const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    statusTexts_.push_back(text);
  }
  void ProgressChanged(int percent) override {
    std::lock_guard<std::mutex> lock(lock_);
    progress_.push_back(percent);
  }
  int AskLogon(const std::string& presetUser, std::string* user, std::string* password) override {
    std::lock_guard<std::mutex> lock(lock_);
    dialogPresets_.push_back(presetUser);
    if (answers_.empty()) return 0;
    const DialogAnswer answer = answers_.front();
    answers_.pop_front();
    if (!answer.ok) return 0;
    *user = answer.user;
    *password = answer.password;
    return 1;
  }
  void ShowProtocolError(const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    protocolErrors_.push_back("Error: " + text);
  }
  void ShowInformation(const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    information_.push_back(text);
  }
  void HostReachabilityChanged(uint64_t hostId, bool reachable, const std::string& text, bool announce) override {
    std::lock_guard<std::mutex> lock(lock_);
    reachability_.push_back(std::to_string(hostId) + (reachable ? " reached" : " unreachable: " + text));
    if (!reachable && announce) announced_.push_back(text);
  }
  void HostAdded(uint64_t hostId, uint32_t hostNode) override {
    std::lock_guard<std::mutex> lock(lock_);
    hostChanges_.push_back("added " + std::to_string(hostId) + " " + std::to_string(hostNode));
  }
  void HostRemoving(uint64_t hostId, uint32_t hostNode) override {
    std::lock_guard<std::mutex> lock(lock_);
    hostChanges_.push_back("removing " + std::to_string(hostId) + " " + std::to_string(hostNode));
  }
  void HostsReplaced() override {
    std::lock_guard<std::mutex> lock(lock_);
    hostChanges_.push_back("replaced");
  }

  // Copies of what was recorded.
  std::vector<uint32_t> Refreshed() const { return Copy(refreshed_); }
  std::vector<std::string> ErrorStrings() const { return Copy(errorStrings_); }
  std::vector<std::string> ProtocolErrors() const { return Copy(protocolErrors_); }
  std::vector<std::string> DialogPresets() const { return Copy(dialogPresets_); }
  std::vector<std::string> StatusTexts() const { return Copy(statusTexts_); }
  std::vector<std::string> Information() const { return Copy(information_); }
  std::vector<int> Progress() const { return Copy(progress_); }
  // "<host id> reached" or "<host id> unreachable: <message>", in order.
  std::vector<std::string> Reachability() const { return Copy(reachability_); }
  // The texts of the unreachable hosts' own boxes (those not said by a command's box).
  std::vector<std::string> Announced() const { return Copy(announced_); }
  // "added <host id> <node>", "removing <host id> <node>" or "replaced", in order.
  std::vector<std::string> HostChanges() const { return Copy(hostChanges_); }
  size_t RefreshCount(uint32_t nodeId) const {
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<size_t>(std::count(refreshed_.begin(), refreshed_.end(), nodeId));
  }

 private:
  template <class T>
  T Copy(const T& value) const {
    std::lock_guard<std::mutex> lock(lock_);
    return value;
  }

  mutable std::mutex lock_;
  CTolviDoc* document_ = nullptr;
  std::deque<DialogAnswer> answers_;
  int logonChecks_ = 0;
  std::vector<uint32_t> refreshed_;
  std::vector<std::string> errorStrings_;
  std::vector<std::string> protocolErrors_;
  std::vector<std::string> dialogPresets_;
  std::vector<std::string> statusTexts_;
  std::vector<std::string> information_;
  std::vector<int> progress_;
  std::vector<std::string> reachability_;
  std::vector<std::string> announced_;
  std::vector<std::string> hostChanges_;
};

}  // namespace console_test
