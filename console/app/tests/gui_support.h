// What the console window's tests share: waiting with the event loop running, answering
// modal boxes and the logon dialog as a person would (by object name), finding widgets and
// actions by object name, and saving screenshots into the build folder.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/tests/host_item_support.h"
#include "console/zentavel_server.h"
#include "testing/qt_test_support.h"

namespace gui_test {

using console_test::HostAt;

using qt_test::Find;
using qt_test::kWaitMs;
using qt_test::SaveScreenshot;
using qt_test::Settle;
using qt_test::WaitFor;

// Answers the modal windows that open while it lives: message boxes with the button of
// the answer (Yes, else OK), logon dialogs by typing the user name and password into
// their fields and clicking OK (or Cancel). Records every box's text.
class ModalAnswerer {
 public:
  ModalAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this]() { Answer(); });
    timer_.start();
  }

  void SetLogon(const QString& user, const QString& password, bool ok = true) {
    user_ = user;
    password_ = password;
    logonOk_ = ok;
  }
  // Answers for the next dialogs, in order, before the one of SetLogon.
  void QueueLogon(const QString& user, const QString& password) {
    queued_.push_back({user, password});
  }
  void SetBoxAnswer(QMessageBox::StandardButton answer) { boxAnswer_ = answer; }
  // Runs while each message box is open, before it is answered (what else may happen
  // meanwhile, such as a refresh that refills a list).
  void WhileBoxOpen(std::function<void()> action) { whileBoxOpen_ = std::move(action); }

  const std::vector<std::string>& Boxes() const { return boxes_; }
  int Dialogs() const { return dialogs_; }
  std::vector<QString> DialogPresets() const { return presets_; }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes_.push_back(box->text().toStdString());
      if (whileBoxOpen_) whileBoxOpen_();
      QAbstractButton* button = box->button(boxAnswer_);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      if (button == nullptr) button = box->button(QMessageBox::Yes);
      if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
      if (button != nullptr) button->click();
      return;
    }
    if (modal->objectName() == "logonDialog" && modal->property("answered").isNull()) {
      modal->setProperty("answered", true);
      ++dialogs_;
      auto* user = modal->findChild<QLineEdit*>("logonUser");
      auto* password = modal->findChild<QLineEdit*>("logonPassword");
      presets_.push_back(user != nullptr ? user->text() : QString());
      QString name = user_;
      QString secret = password_;
      if (!queued_.empty()) {
        name = queued_.front().first;
        secret = queued_.front().second;
        queued_.erase(queued_.begin());
      }
      if (user != nullptr) {
        user->selectAll();
        QTest::keyClicks(user, name);
      }
      if (password != nullptr) QTest::keyClicks(password, secret);
      auto* button = modal->findChild<QPushButton*>(logonOk_ ? "logonOk" : "logonCancel");
      if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
    }
  }

  QTimer timer_;
  std::vector<std::pair<QString, QString>> queued_;
  QString user_ = "admin";
  QString password_;
  bool logonOk_ = true;
  QMessageBox::StandardButton boxAnswer_ = QMessageBox::Yes;
  std::function<void()> whileBoxOpen_;
  std::vector<std::string> boxes_;
  std::vector<QString> presets_;
  int dialogs_ = 0;
};

}  // namespace gui_test
