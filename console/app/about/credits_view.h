// The About box's credits animation: pages of the credits text rise over the background
// picture, one after another, 3 pixels every 100 ms, until the text is used up.
//
// The pixels live in packed DIBs of our own (console/dib.h): the background picture
// (bitmap resource 220, 266 x 176, 8 bits, 256 colours, drawn by this file) centred in a
// background DIB of the area's size, and a stage DIB that the sprite stage composes into.
// Each refreshed area goes through the picture's palette into a QImage of the area, which
// paintEvent shows; only the areas the stage presents are converted and repainted.
//
// Object name "creditsView". UI thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QBasicTimer>
#include <QImage>
#include <QWidget>

#include "console/dib.h"
#include "console/sprite_engine.h"

inline constexpr uint16_t kCreditsPictureId = 220;
inline constexpr int kCreditsPictureWidth = 266;
inline constexpr int kCreditsPictureHeight = 176;
inline constexpr int kCreditsTimerMs = 100;
inline constexpr int kCreditsRise = 3;  // pixels per step

// Message 1001: pages separated by "~" lines, every line ending with CR-LF.
const std::string& CreditsText();
// Registers picture 220 among the program's bitmap resources (once).
void RegisterCreditsPicture();

class CCreditsView : public QWidget {
  Q_OBJECT

 public:
  explicit CCreditsView(QWidget* parent);
  ~CCreditsView() override;

  // Starts the animation with text (the credits text when not given); false when it ended
  // at once (no text).
  bool Start(std::optional<std::string> text = std::nullopt);
  void Stop();
  bool IsRunning() const { return background_.has_value(); }
  // One animation step, as the timer runs it.
  void Step();
  const CSpriteStage& Stage() const { return stage_; }
  int PagesStarted() const { return pagesStarted_; }

 signals:
  // The animation ended (text used up, or stopped).
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void StartPage(int index);
  void CheckNextPage();
  void Present(const SpriteRect& area, const PackedDib& stage);

  std::optional<PackedDib> background_;  // the running marker: exists exactly while running
  std::optional<PackedDib> stagePicture_;
  QList<QRgb> colors_;                   // the credits palette
  std::vector<PaletteEntry> palette_;
  QImage surface_;                       // what the area shows
  CSpriteStage stage_;
  std::array<std::unique_ptr<CTextSprite>, 3> sprites_;
  int current_ = 0;
  int pagesStarted_ = 0;
  std::string remaining_;
  QBasicTimer timer_;
};
