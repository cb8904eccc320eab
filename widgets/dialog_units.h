// Dialog units: the dialogs of the console and the settings utility are laid out in the
// units of dialog templates, which scale with the dialog's font: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);

  int X(int units) const;  // pixels of a horizontal distance
  int Y(int units) const;  // pixels of a vertical distance
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

 private:
  int baseX_;  // average character width in pixels
  int baseY_;  // character height in pixels
};
