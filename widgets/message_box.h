// Message boxes of the programs' own: modal, one OK button, the caption, text and icon
// given, and an object name by which tests find and answer the box.
//
// UI thread only.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows the box over parent (none: over no window) and returns once it was answered.
void ShowMessageBox(QWidget* parent, const QString& caption, const QString& text,
                    QMessageBox::Icon icon, const QString& objectName);
