/*
 * Runs a one-button message box in its own event loop until it is closed.
 */
#include "widgets/message_box.h"

void ShowMessageBox(QWidget* parent, const QString& caption, const QString& text,
                    QMessageBox::Icon icon, const QString& objectName) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.setObjectName(objectName);
  box.exec();
}
