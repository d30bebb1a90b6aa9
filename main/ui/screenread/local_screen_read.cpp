/*
 * Runs one screen reading from request to result: Start waits briefly, takes a picture of a
 * monitor, shows it in an Overlay and passes the chosen area on to Result. Overlay turns mouse,
 * key, button and focus events into a single Selection, using the static geometry helpers at the
 * end to veil the canvas and to convert a drag into picture pixels. The steps are chained through
 * the event loop rather than by waiting, so busy_ spans them all and the callbacks check alive_
 * before touching the reader. Pixel bytes are shared by pointer between the shot and its copies.
 */
#include "main/ui/screenread/local_screen_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "main/base/app.h"
#include "main/base/whole_numbers.h"
#include "main/security/pin_lock.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

namespace {

constexpr char32_t FailedGlyph = 0x26A0;

// Going through UCS-4 lets a code point above U+FFFF become the surrogate pair that QString needs.
QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

// The frozen monitor under a darkening veil; the dragged rectangle shows it at full brightness.
class Overlay : public QWidget {
 public:
  Overlay(const LocalScreenRead::Shot& shot, std::function<void(LocalScreenRead::Selection)> done)
      : shot_(shot), done_(std::move(done)) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(Tr("화면 읽기"));
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    // The picture's own rows (a copy: the shot's bytes stay untouched).
    picture_ = QImage(shot.Width, shot.Height, QImage::Format_ARGB32);
    // Copied row by row because QImage decides where its own rows start, while the shot's rows are
    // tight at Width * 4 bytes.
    for (int y = 0; y < shot.Height; ++y)
      std::memcpy(picture_.scanLine(y), shot.Bgra->data() + size_t(y) * size_t(shot.Width) * 4, size_t(shot.Width) * 4);
    // A zero, negative or NaN scale fails the comparison and counts as 1. Shot bounds are in
    // desktop pixels but widget geometry is in Qt's scaled units: a 3840 x 2160 area at x 3840
    // with scale 2 becomes a 1920 x 1080 window at x 1920.
    const double scale = shot.Scaling > 0 ? shot.Scaling : 1.0;
    setGeometry(QRect(Base::SaturatingInt32(shot.Area.x() / scale), Base::SaturatingInt32(shot.Area.y() / scale),
                      Base::SaturatingInt32(shot.Width / scale), Base::SaturatingInt32(shot.Height / scale)));

    hint_ = new QWidget(this);
    // The style sheet below selects by this name, so the border and background stay on the bar and
    // do not spread to its label and buttons.
    hint_->setObjectName("screenReadHint");
    hint_->setCursor(Qt::ArrowCursor);
    hint_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(hint_);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(10);
    auto* text = Ui::Text(Tr("읽을 영역을 드래그하세요"), 13.5, Ui::TextTone);
    row->addWidget(text, 0, Qt::AlignVCenter);
    whole_ = Ui::Button(Tr("전체 화면"), true);
    cancel_ = Ui::Button(Tr("취소"), false);
    row->addWidget(whole_);
    row->addWidget(cancel_);
    QObject::connect(whole_, &QPushButton::clicked, this, [this] { Finish({true, Whole()}); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { Finish({}); });
    hint_->setStyleSheet(QStringLiteral("#screenReadHint { background: %1; border: 1px solid %2; border-radius: %3px; }")
                             .arg(Ui::RaisedTone.Color().name(QColor::HexArgb), Ui::LineTone.Color().name(QColor::HexArgb))
                             .arg(Base::RoundHalfUpInt32(12 * Look::CornerScale())));
  }

  QWidget* Hint() const { return hint_; }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    const double scale = shot_.Scaling > 0 ? shot_.Scaling : 1.0;
    move(Base::SaturatingInt32(shot_.Area.x() / scale), Base::SaturatingInt32(shot_.Area.y() / scale));
    raise();
    activateWindow();
    // Return, Enter and Escape reach keyPressEvent only while the overlay has the keyboard focus.
    setFocus();
    PlaceHint();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    PlaceHint();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Covers the whole widget, as WA_OpaquePaintEvent requires. The picture is stretched from its
    // pixels to the widget's units, with smoothing off so that it stays sharp.
    p.drawImage(rect(), picture_);
    const QColor veil(0, 0, 0, LocalScreenRead::MaskAlpha);
    for (const QRectF& m : LocalScreenRead::Masks(QSizeF(size()), selection_)) p.fillRect(m, veil);
    if (selection_ && selection_->width() > 0) {
      QPen pen(Ui::AccentTone.Color(), 2);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(*selection_);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    // buttons() is the set being held, so a right press alone cancels, while one made with the
    // left button down sets a new start point.
    if (!(e->buttons() & Qt::LeftButton)) {
      Finish({});
      return;
    }
    start_ = Clamped(e->position());
    dragging_ = true;
    // Hidden during the drag so that the part of the picture beneath the bar can be seen and
    // chosen.
    hint_->hide();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    selection_ = LocalScreenRead::RectBetween(start_, Clamped(e->position()));
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    dragging_ = false;
    // Computed afresh from the release point, since a release can come without a move before it
    // and selection_ would then be unset or stale.
    const QRectF r = LocalScreenRead::RectBetween(start_, Clamped(e->position()));
    if (auto area = LocalScreenRead::ToPicture(r, QSizeF(size()), shot_.Width, shot_.Height)) {
      Finish({true, *area});
      return;
    }
    // The drag was too small, as with a plain click: the overlay stays open and returns to its
    // first state for another try.
    selection_.reset();
    hint_->show();
    update();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) Finish({true, Whole()});
    else if (e->key() == Qt::Key_Escape) Finish({});
    else QWidget::keyPressEvent(e);
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::ActivationChange) return;
    // Another window taking the focus (Alt+Tab) cancels; before the first activation there is
    // nothing to lose.
    if (isActiveWindow()) wasActive_ = true;
    else if (wasActive_) Finish({});
  }
  void closeEvent(QCloseEvent* e) override {
    // Set before Finish so that it does not call close() again from within the close. A window
    // closed from outside thus still reports a cancelled selection; after an earlier Finish the
    // call below does nothing.
    closing_ = true;
    Finish({});
    QWidget::closeEvent(e);
  }

 private:
  QRect Whole() const { return QRect(0, 0, shot_.Width, shot_.Height); }
  // During a drag the mouse is grabbed and may report points outside the widget. The upper bound
  // is the full width and height, so a drag can reach the last column and row.
  QPointF Clamped(QPointF p) const {
    return QPointF(std::clamp(p.x(), 0.0, double(width())), std::clamp(p.y(), 0.0, double(height())));
  }
  void PlaceHint() {
    hint_->adjustSize();
    hint_->move((width() - hint_->width()) / 2, 16);
  }
  // Every ending comes through here, and finished_ lets only the first count: closing also changes
  // the activation and runs closeEvent, which both call back in. The timer's context is qApp and
  // the lambda holds copies, because the overlay deletes itself on close and may be gone when done
  // runs.
  void Finish(LocalScreenRead::Selection s) {
    if (finished_) return;
    finished_ = true;
    if (!closing_) close();
    // Never from inside a handler of the closing window.
    QTimer::singleShot(0, qApp, [done = done_, s] { done(s); });
  }

  LocalScreenRead::Shot shot_;
  std::function<void(LocalScreenRead::Selection)> done_;
  QImage picture_;
  QWidget* hint_ = nullptr;
  QPushButton* whole_ = nullptr;
  QPushButton* cancel_ = nullptr;
  // Unset until the first move of a drag, which makes Masks veil the whole canvas.
  std::optional<QRectF> selection_;
  QPointF start_;
  bool dragging_ = false, finished_ = false, closing_ = false, wasActive_ = false;
};

}  // namespace

// Bgra is compared by pointer, so two captures with identical pixels still differ. NaN scales
// count as equal, otherwise a shot with one would not equal itself.
bool LocalScreenRead::Shot::operator==(const Shot& o) const {
  const bool sameScale = Scaling == o.Scaling || (std::isnan(Scaling) && std::isnan(o.Scaling));
  return Bgra == o.Bgra && Width == o.Width && Height == o.Height && Area == o.Area && sameScale;
}

LocalScreenRead::LocalScreenRead(MainWindow* window, Neighbours n) : window_(window), n_(std::move(n)) {}

LocalScreenRead::~LocalScreenRead() { *alive_ = false; }

void LocalScreenRead::Start() {
  if (busy_) {
    Base::App::Log(BusyLog);
    return;
  }
  if (Security::AppLock::Locked()) {
    // The lock screen is in the window.
    if (window_) window_->BringToFront();
    return;
  }
  // Stays set across the delay, the overlay and the result dialog. Each way out has to clear it
  // (failed capture, exception, end of Selected), or later starts would only log BusyLog.
  busy_ = true;
  // Later dialogs belong to the window when the person works in it; else they stand alone.
  QPointer<QWidget> parent;
  if (window_ && window_->isVisible() && window_->isActiveWindow() && !window_->isMinimized()) parent = window_.data();
  // The tray menu or the shortcut's own window is gone from the screen by then.
  QTimer::singleShot(StartDelayMs, qApp, [this, alive = std::weak_ptr<bool>(alive_), parent] {
    // Must come before any use of this: the reader can be destroyed during the delay, and the
    // timer belongs to qApp, not to it.
    if (alive.expired()) return;
    try {
      auto shot = n_.CaptureScreen ? n_.CaptureScreen() : Capture();
      if (!shot) {
        // Cleared before the message, so the reader is not touched again once the dialog call has
        // been made.
        busy_ = false;
        Dialogs::Info(parent, Tr("화면 읽기"), Tr("화면을 캡처하지 못했습니다."), G(FailedGlyph), !parent);
        return;
      }
      Select(*shot, [this, alive, parent, shot = *shot](Selection s) {
        if (alive.expired()) return;
        Selected(parent, shot, s);
      });
    } catch (const std::exception& e) {
      busy_ = false;
      Base::App::Log(std::string(FailedLog) + e.what());
    }
  });
}

void LocalScreenRead::Selected(QWidget* parent, const Shot& shot, Selection s) {
  try {
    if (s.Ok) Result(parent, shot, s.Area);
  } catch (const std::exception& e) {
    Base::App::Log(std::string(FailedLog) + e.what());
  }
  // Reached after a cancelled selection, a failed result and a finished one alike. Until Result
  // returns, another Start is ignored.
  busy_ = false;
}

std::optional<LocalScreenRead::Shot> LocalScreenRead::Capture() {
  try {
    const QPoint at = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect g = screen->geometry();
    // Window 0 is the root window: the grab is in desktop coordinates.
    QImage image = screen->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    if (image.isNull()) return std::nullopt;
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Taken from the image and not from g, because the grab can hold several pixels per unit: 1920
    // units at a ratio of 2 give 3840 pixels.
    const int w = image.width(), h = image.height();
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(w) * size_t(h) * 4);
    // ARGB32 in memory on a little-endian machine is B, G, R, A.
    for (int y = 0; y < h; ++y) std::memcpy(bytes->data() + size_t(y) * size_t(w) * 4, image.constScanLine(y), size_t(w) * 4);
    // Every fourth byte is alpha. Forcing it to 255 keeps the overlay from blending the picture
    // with whatever a grab leaves there.
    for (size_t i = 3; i < bytes->size(); i += 4) (*bytes)[i] = 255;
    const double scaling = screen->devicePixelRatio();
    // Only the origin is scaled; the size is the image's own, so the area always matches the
    // picture. A monitor at x 1920 with scale 1.5 gets x 2880.
    const QRect area(Base::RoundHalfUpInt32(g.x() * scaling), Base::RoundHalfUpInt32(g.y() * scaling), w, h);
    Base::App::Log("Screen reading: captured " + std::to_string(w) + " x " + std::to_string(h) + " at " +
                   std::to_string(area.x()) + ", " + std::to_string(area.y()) + ", scale " + std::to_string(scaling));
    return Shot{std::move(bytes), w, h, area, scaling};
  } catch (const std::exception& e) {
    Base::App::Log(std::string(CaptureFailedLog) + e.what());
    return std::nullopt;
  }
}

// The caller does not own the returned widget: it deletes itself on closing, so the pointer must
// not be kept beyond that.
QWidget* LocalScreenRead::Select(const Shot& shot, std::function<void(Selection)> done) {
  auto* overlay = new Overlay(shot, std::move(done));
  overlay->show();
  overlay->raise();
  overlay->activateWindow();
  return overlay;
}

// The area must lie inside the picture, as ToPicture arranges; nothing is checked here. In a
// picture 100 wide, an area at (10, 2) that is 30 wide starts at byte (2 * 100 + 10) * 4 = 840 and
// takes 120 bytes per row.
std::shared_ptr<const std::vector<uint8_t>> LocalScreenRead::Crop(const Shot& shot, const QRect& area) {
  if (area == QRect(0, 0, shot.Width, shot.Height)) return shot.Bgra;
  auto out = std::make_shared<std::vector<uint8_t>>(size_t(area.width()) * 4 * size_t(area.height()));
  for (int r = 0; r < area.height(); ++r) {
    const size_t from = (size_t(area.y() + r) * size_t(shot.Width) + size_t(area.x())) * 4;
    std::memcpy(out->data() + size_t(r) * size_t(area.width()) * 4, shot.Bgra->data() + from, size_t(area.width()) * 4);
  }
  return out;
}

// The drag may run in any direction: (50, 80) to (20, 100) gives x 20, y 80, 30 wide and 20 high.
QRectF LocalScreenRead::RectBetween(QPointF a, QPointF b) {
  return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

std::array<QRectF, 4> LocalScreenRead::Masks(QSizeF size, std::optional<QRectF> selection) {
  const double W = size.width(), H = size.height();
  // An empty rectangle at the centre stands in for no selection: the top and bottom bands then
  // take half the canvas each, and the side bands have no height.
  const QRectF s = selection.value_or(QRectF(W / 2, H / 2, 0, 0));
  const double x = s.x(), y = s.y(), w = s.width(), h = s.height();
  auto placed = [](double l, double t, double width, double height) {
    return QRectF(l, t, std::max(0.0, width), std::max(0.0, height));
  };
  // The bands must not overlap, or the translucent veil would be darker there. On a 100 x 60
  // canvas with a 30 x 20 selection at (20, 10): top 100 x 10, bottom 100 x 30 from y 30, left 20
  // x 20, right 50 x 20 from x 50.
  return {placed(0, 0, W, y), placed(0, y + h, W, H - (y + h)), placed(0, y, x, h), placed(x + w, y, W - (x + w), h)};
}

std::optional<QRect> LocalScreenRead::ToPicture(const QRectF& drag, QSizeF canvas, int32_t width, int32_t height) {
  // Measured in canvas units before scaling, so the smallest drag feels the same on every monitor;
  // exactly MinDragUnits is accepted.
  if (drag.width() < MinDragUnits || drag.height() < MinDragUnits) return std::nullopt;
  // The floor of 1.0 avoids dividing by an empty canvas.
  const double sx = width / std::max(1.0, canvas.width()), sy = height / std::max(1.0, canvas.height());
  const int32_t px = std::clamp(Base::SaturatingInt32(drag.x() * sx), 0, std::max(0, width - 1));
  const int32_t py = std::clamp(Base::SaturatingInt32(drag.y() * sy), 0, std::max(0, height - 1));
  // Rounded up so that a partly covered pixel is included, then limited to what remains right of
  // px. With a 1920-unit canvas and a 3840-pixel picture, a drag at x 10 that is 100.25 wide gives
  // px 20 and pw 201; at px 3839 the width can only be 1.
  const int32_t pw = std::clamp(Base::SaturatingInt32(std::ceil(drag.width() * sx)), 1, std::max(1, width - px));
  const int32_t ph = std::clamp(Base::SaturatingInt32(std::ceil(drag.height() * sy)), 1, std::max(1, height - py));
  return QRect(px, py, pw, ph);
}

}  // namespace Pylonar::UI
