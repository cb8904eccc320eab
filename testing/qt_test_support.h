// What the Qt programs' tests share: running the event loop while waiting, finding
// widgets by object name, and saving screenshots into the build folder.
//
// REQUIRES the definition ZV_SCREENSHOT_DIR and a QApplication.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QWidget>
#include <functional>

#include <gtest/gtest.h>

namespace qt_test {

// Generous: the machine may be busy and the sanitizers slow everything down.
inline constexpr int kWaitMs = 90000;

// Lets posted events and repaints run.
inline void Settle() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until done() holds or the time is up; true when it holds.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

// The child of root with that object name; a test failure (and null) when there is none.
template <typename T>
T* Find(QWidget* root, const char* name) {
  T* widget = root->findChild<T*>(name);
  EXPECT_NE(widget, nullptr) << "no widget " << name;
  return widget;
}

// Types text into the widget key by key, as QTest::keyClicks does; a character outside
// ASCII (which keyClicks cannot map to a key) comes as a key event that carries it.
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

// Saves the widget as a PNG into the build folder's screenshots; returns the path.
inline QString SaveScreenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(ZV_SCREENSHOT_DIR);
  const QString path = QString(ZV_SCREENSHOT_DIR) + "/" + name + ".png";
  EXPECT_TRUE(widget->grab().save(path)) << "cannot save " << path.toStdString();
  return path;
}

}  // namespace qt_test
