// What the settings utility's tests share: a machine store and a program folder of the
// test's own (the real zentavel copied into it, beside a games.ini), the service manager
// of that store, answering modal windows as a person would (by object name), zvsc, and
// screenshots saved into the build folder.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/tests/service_fixture.h"
#include "setup/service_core.h"
#include "shared/game_ini.h"
#include "testing/agent_test_port.h"
#include "testing/qt_test_support.h"
#include "testing/run_program.h"

namespace setup_test {

using qt_test::Find;
using qt_test::kWaitMs;
using qt_test::SaveScreenshot;
using qt_test::WaitFor;

// Answers the modal windows that open while it lives: message boxes with OK (their texts
// are recorded), Game Folder dialogs with the next scripted answer (a folder typed over
// the edit's text, then OK; or Cancel).
class ModalAnswerer {
 public:
  struct FolderAnswer {
    std::string folder;  // typed over the edit's text
    bool ok = true;
  };

  ModalAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }

  void AddFolderAnswer(const FolderAnswer& answer) { folders_.push_back(answer); }
  // The next folder browser chooses this folder ("": it is cancelled).
  void AddBrowserAnswer(const std::string& folder) { browsers_.push_back(folder); }
  // Titles of the folder browsers answered, in order.
  const std::vector<std::string>& BrowserTitles() const { return browserTitles_; }
  const std::vector<std::string>& Boxes() const { return boxes_; }
  // Titles the Game Folder dialogs showed for their game, in order.
  const std::vector<std::string>& FolderGames() const { return folderGames_; }
  std::vector<std::string> TakeBoxes() {
    std::vector<std::string> taken;
    taken.swap(boxes_);
    return taken;
  }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->property("answered").toBool()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      modal->setProperty("answered", true);
      boxes_.push_back(box->text().toStdString());
      box->button(QMessageBox::Ok)->click();
      return;
    }
    if (auto* browser = qobject_cast<QFileDialog*>(modal); browser != nullptr && !browsers_.empty()) {
      modal->setProperty("answered", true);
      const std::string folder = browsers_.front();
      browsers_.pop_front();
      browserTitles_.push_back(browser->windowTitle().toStdString());
      if (folder.empty()) {
        browser->reject();
      } else {
        const std::filesystem::path chosen(folder);
        browser->setDirectory(QString::fromStdString(chosen.parent_path().string()));
        browser->selectFile(QString::fromStdString(chosen.filename().string()));
        QMetaObject::invokeMethod(browser, "accept", Qt::QueuedConnection);
      }
      return;
    }
    if (modal->objectName() == "gameFolderDialog" && !folders_.empty()) {
      modal->setProperty("answered", true);
      const FolderAnswer answer = folders_.front();
      folders_.pop_front();
      auto* game = modal->findChild<QWidget*>("gameName");
      folderGames_.push_back(game != nullptr ? game->property("text").toString().toStdString()
                                             : std::string());
      if (folderGames_.size() == 1) SaveScreenshot(modal, "setup_game_folder_dialog");
      auto* edit = modal->findChild<QLineEdit*>("folderEdit");
      if (edit != nullptr) {
        edit->selectAll();
        if (answer.folder.empty()) {
          QTest::keyClick(edit, Qt::Key_Delete);
        } else {
          QTest::keyClicks(edit, QString::fromStdString(answer.folder));
        }
      }
      auto* button = modal->findChild<QPushButton*>(answer.ok ? "gameFolderOk" : "gameFolderCancel");
      if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
    }
  }

  QTimer timer_;
  std::deque<FolderAnswer> folders_;
  std::deque<std::string> browsers_;
  std::vector<std::string> browserTitles_;
  std::vector<std::string> boxes_;
  std::vector<std::string> folderGames_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Runs body while no file of this process may grow, as on a full disk: every write to the
// registry store fails (RLIMIT_FSIZE; SIGXFSZ ignored meanwhile).
template <typename Body>
void WithStoreFull(Body body) {
  RegCloseHives();
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const rlimit none{1, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  body();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &saved, nullptr);
  RegCloseHives();
}

// A machine store of the test's own (ZENTAVEL_ROOT), its service manager, the test
// agent port, and a program folder that holds a copy of zentavel; games.ini and
// zvsetup.ini are read from there. Services left running are killed at the end.
class SetupFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    UseTestAgentPort();
    // Services run with the starter's environment: the test's own locales stay with the
    // test (glibc keeps the search list, which the agent's leak check would report).
    unsetenv("LOCPATH");
    programFolder_ = folder_ + "/program";
    std::filesystem::create_directories(programFolder_);
    chmod(programFolder_.c_str(), 0755);
    const std::string agent = programFolder_ + "/" + kAgentProgramFile;
    std::filesystem::copy_file(ZV_ZENTAVEL_PATH, agent);
    chmod(agent.c_str(), 0755);
    SetGameDataFolder(programFolder_.c_str());
    target_.programFolder = programFolder_;
  }

  void TearDown() override {
    SetGameDataFolder(nullptr);
    ServiceFixture::TearDown();
  }

  // zvsc with these arguments; its exit code and what it printed.
  static ProgramRun Zvsc(const std::vector<std::string>& args) {
    RegCloseHives();
    return RunProgram(ZVSC_PATH, args);
  }

  // The state zvsc query reports for the service: "RUNNING", "STOPPED", ..., or "missing"
  // when zvsc finds no such service.
  static std::string QueryState(const std::string& service) {
    const ProgramRun run = Zvsc({"query", service});
    if (run.code != 0) {
      return run.err.find("1060") != std::string::npos || run.out.find("1060") != std::string::npos
                 ? "missing"
                 : "zvsc failed: " + run.out + run.err;
    }
    const std::string label = "STATE              : ";
    const size_t at = run.out.find(label);
    if (at == std::string::npos) return "no state: " + run.out;
    const size_t word = run.out.find(' ', at + label.size()) + 1;
    return run.out.substr(word, run.out.find('\n', word) - word);
  }

  std::string programFolder_;
  AgentServiceTarget target_;
};

}  // namespace setup_test
