#include "console/app/about/credits_view.h"

#include <cmath>
#include <cstring>

#include <QFontMetrics>
#include <QPainter>
#include <QTimerEvent>

namespace {

// Measures and draws with the widget's font, without smoothing, so that ink is a clear
// yes or no for every pixel of the 8-bit frame.
class QtTextPainter : public TextPainter {
 public:
  explicit QtTextPainter(QFont font) : font_(std::move(font)) { font_.setStyleStrategy(QFont::NoAntialias); }

  void MeasureLine(std::string_view line, int32_t* width, int32_t* height) override {
    const QFontMetrics metrics(font_);
    *width = metrics.horizontalAdvance(QString::fromLatin1(line.data(), int(line.size())));
    *height = metrics.height();
  }
  void DrawText(std::string_view text, uint32_t format, int32_t width, int32_t height,
                std::vector<uint8_t>* pixels) override {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      painter.setFont(font_);
      painter.setPen(Qt::white);
      const QFontMetrics metrics(font_);
      // Lines at the font's own spacing from the top, as DrawTextEx puts them.
      int top = 0;
      size_t pos = 0;
      while (true) {
        const size_t cr = text.find('\r', pos);
        const std::string_view line = text.substr(pos, cr == std::string_view::npos ? std::string_view::npos : cr - pos);
        const QString qline = QString::fromLatin1(line.data(), int(line.size()));
        const int left = (format & kDrawTextCenter) != 0 ? (width - metrics.horizontalAdvance(qline)) / 2 : 0;
        painter.drawText(left, top + metrics.ascent(), qline);
        top += metrics.height();
        if (cr == std::string_view::npos || cr + 2 > text.size()) break;
        pos = cr + 2;
      }
    }
    for (int32_t y = 0; y < height; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int32_t x = 0; x < width; ++x) {
        if (qRed(row[x]) > 127) (*pixels)[size_t(y) * size_t(width) + size_t(x)] = 1;
      }
    }
  }

 private:
  QFont font_;
};

// Picture 220: a night sky over hills, drawn here with a palette of our own: entries 0 to
// 127 a blue ramp (sky), 128 to 191 a green ramp (hills), 192 to 254 a gold ramp (stars and
// the moon), 255 white.
std::vector<uint8_t> DrawCreditsPicture() {
  std::optional<PackedDib> dib = CreateDib(8, kCreditsPictureWidth, kCreditsPictureHeight);
  std::vector<uint8_t> bytes = dib->Bytes();
  uint8_t* table = bytes.data() + kDibHeaderSize;
  for (int i = 0; i < 256; ++i) {
    uint8_t r = 255, g = 255, b = 255;
    if (i < 128) {
      r = uint8_t(i / 8);
      g = uint8_t(i / 4);
      b = uint8_t(40 + i);
    } else if (i < 192) {
      r = uint8_t((i - 128) / 2);
      g = uint8_t(40 + (i - 128) * 2);
      b = uint8_t((i - 128) / 3);
    } else if (i < 255) {
      r = uint8_t(180 + (i - 192));
      g = uint8_t(140 + (i - 192));
      b = uint8_t(40 + (i - 192));
    }
    table[4 * i] = b;
    table[4 * i + 1] = g;
    table[4 * i + 2] = r;
    table[4 * i + 3] = 0;
  }
  PackedDib picture = *PackedDib::FromBytes(std::move(bytes), nullptr);
  for (int y = 0; y < kCreditsPictureHeight; ++y) {
    for (int x = 0; x < kCreditsPictureWidth; ++x) {
      // Sky darkening upward, two rolling hills, a moon and a scatter of stars.
      uint8_t c = uint8_t(127 - (kCreditsPictureHeight - y) * 100 / kCreditsPictureHeight);
      const double hill1 = 130 + 18 * std::sin(x / 30.0);
      const double hill2 = 150 + 10 * std::sin(x / 17.0 + 1.3);
      if (y > hill2) {
        c = uint8_t(150 + (y - 150) / 2);
      } else if (y > hill1) {
        c = uint8_t(135 + (y - 110) / 3);
      } else if ((x - 210) * (x - 210) + (y - 40) * (y - 40) < 18 * 18) {
        c = uint8_t(240 + ((x + y) % 6));
      } else if (((uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u)) % 173u == 0) {
        c = 254;
      }
      *picture.PixelAt(x, y) = c;
    }
  }
  return picture.Bytes();
}

}  // namespace

const std::string& CreditsText() {
  static const std::string text =
      "Zentavel Console\r\n"
      "\r\n"
      "Hosts and watches dedicated\r\n"
      "game servers from afar\r\n"
      "~\r\n"
      "Agent, query server\r\n"
      "and console\r\n"
      "written for Linux\r\n"
      "~\r\n"
      "Game queries spoken:\r\n"
      "NetQuake, Quake II,\r\n"
      "Half-Life, Unreal Tournament,\r\n"
      "Tribes and Tribes 2\r\n"
      "~\r\n"
      "Thanks to every admin\r\n"
      "who kept a server up\r\n"
      "through the night\r\n"
      "~\r\n"
      "Good games!\r\n";
  return text;
}

void RegisterCreditsPicture() {
  if (FindBitmapResource(kCreditsPictureId) == nullptr) AddBitmapResource(kCreditsPictureId, DrawCreditsPicture());
}

CCreditsView::CCreditsView(QWidget* parent) : QWidget(parent) {
  setObjectName("creditsView");
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

CCreditsView::~CCreditsView() { Stop(); }

bool CCreditsView::Start(std::optional<std::string> text) {
  Stop();
  remaining_ = text ? *text : CreditsText();
  pagesStarted_ = 0;
  RegisterCreditsPicture();
  const int w = std::max(1, width()), h = std::max(1, height());
  background_ = CreateDib(8, w, h);
  stagePicture_ = CreateDib(8, w, h);
  if (!background_ || !stagePicture_) {
    background_.reset();
    stagePicture_.reset();
    emit finished();
    return false;
  }
  // Without picture 220 the animation runs over colour index 0 of the standard table.
  std::optional<PackedDib> picture = LoadDib(kCreditsPictureId);
  const PackedDib& colours = picture ? *picture : *background_;
  palette_.clear();
  CreateDibPalette(colours, &palette_);
  colors_.clear();
  for (const PaletteEntry& e : palette_) colors_.push_back(qRgb(e.red, e.green, e.blue));
  while (colors_.size() < 256) colors_.push_back(qRgb(0, 0, 0));
  if (picture) {
    // Unsigned halves: a picture larger than the area lands outside it and leaves index 0.
    const int32_t x = int32_t(uint32_t(w - picture->Width()) / 2u);
    const int32_t y = int32_t(uint32_t(h - picture->Height()) / 2u);
    OpaqueBlit(*background_, x, y, picture->Width(), picture->Height(), *picture, 0, 0);
  }
  std::memcpy(stagePicture_->Pixels(), background_->Pixels(), background_->PixelBytes());
  surface_ = QImage(w, h, QImage::Format_RGB32);
  Present(SpriteRect{0, 0, w, h}, *background_);

  stage_.SetView(SpriteRect{0, 0, w, h});
  stage_.SetSurfaces(&*background_, &*stagePicture_);
  stage_.SetPresenter([this](const SpriteRect& area, const PackedDib& stage) { Present(area, stage); });
  for (auto& sprite : sprites_) {
    sprite = std::make_unique<CTextSprite>(8);
    sprite->format = kDrawTextCenter;
    sprite->motion = MotionLeave;
    sprite->SetBounds(SpriteRect{0, 0, w, h});
    sprite->palette = palette_;
  }
  show();
  raise();
  StartPage(0);
  if (!IsRunning()) return false;
  timer_.start(kCreditsTimerMs, this);
  return true;
}

void CCreditsView::Stop() {
  const bool wasRunning = IsRunning();
  timer_.stop();
  stage_.Release();
  for (auto& sprite : sprites_) sprite.reset();
  background_.reset();
  stagePicture_.reset();
  if (wasRunning) {
    hide();
    emit finished();
  }
}

void CCreditsView::StartPage(int index) {
  if (remaining_.empty()) {
    Stop();
    return;
  }
  CTextSprite& sprite = *sprites_[size_t(index)];
  sprite.active = 1;
  sprite.SetVelocity(0, -kCreditsRise);
  std::string page;
  const size_t mark = remaining_.find('~');
  if (mark == std::string::npos) {
    page = remaining_;
    remaining_.clear();
  } else {
    page = remaining_.substr(0, mark);
    remaining_.erase(0, std::min(remaining_.size(), mark + 3));
  }
  QtTextPainter painter(font());
  sprite.RenderText(painter, page);
  const SpriteRect area = stage_.View();
  sprite.y = area.bottom - 1;
  sprite.x = area.left + (area.Width() - sprite.width) / 2;
  current_ = index;
  ++pagesStarted_;
}

void CCreditsView::CheckNextPage() {
  const CTextSprite& s = *sprites_[size_t(current_)];
  const SpriteRect area = stage_.View();
  if (s.y + s.height <= area.top + (area.Height() * 2) / 3) StartPage((current_ + 1) % int(sprites_.size()));
}

void CCreditsView::Step() {
  if (!IsRunning()) return;
  CheckNextPage();
  if (!IsRunning()) return;
  stage_.Reset();
  for (auto& sprite : sprites_) {
    if (sprite->active != 0) sprite->Update(stage_);
  }
  stage_.Render();
}

void CCreditsView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    Step();
    return;
  }
  QWidget::timerEvent(event);
}

void CCreditsView::Present(const SpriteRect& area, const PackedDib& stage) {
  const SpriteRect view = stage_.View();
  for (int32_t y = area.top; y < area.bottom; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(surface_.scanLine(y - view.top));
    const uint8_t* in = stage.PixelAt(area.left - view.left, y - view.top);
    for (int32_t x = 0; x < area.Width(); ++x) out[area.left - view.left + x] = colors_[in[x]];
  }
  update(QRect(area.left, area.top, area.Width(), area.Height()));
}

void CCreditsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!surface_.isNull()) painter.drawImage(0, 0, surface_);
}
