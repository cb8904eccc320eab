// The settings utility's message boxes: those of widgets/message_box.h, each with the
// object name "setupMessageBox", so that tests can find and answer it.
#pragma once

#include "widgets/message_box.h"

// The caption of boxes that carry the program's name.
inline constexpr char kSetupProgramName[] = "zvsetup";

inline void ShowSetupMessage(QWidget* parent, const QString& caption, const QString& text,
                             QMessageBox::Icon icon) {
  ShowMessageBox(parent, caption, text, icon, QStringLiteral("setupMessageBox"));
}
