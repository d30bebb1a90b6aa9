/*
 * Lays a small round button over a design card and runs the try-out that a tap on it starts. A run
 * first passes a time gate shared by all cards, then starts the splash at once and a one-shot
 * timer for the demonstrations. When the timer fires, form 0 is shown over the host, and its
 * completion callback starts form 1. The host is checked again before each form, because it may
 * have been hidden or destroyed in the meantime.
 */
#include "main/designs/splash/design_try.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <limits>
#include <memory>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/designs/splash/native_splash.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {
constexpr int ButtonSize = 24;
constexpr int ButtonMargin = 6;
const QString Glyph = QString(QChar(0x25B6));

// The earliest tick at which a tap is accepted, one value for the whole program. The lowest
// possible start lets the first tap through whatever the clock reads.
int64_t& EarliestNext() {
  static int64_t at = std::numeric_limits<int64_t>::min();
  return at;
}

// The neighbours with the program's splash and preview in their empty members.
DesignTry::Neighbours Filled(DesignTry::Neighbours h) {
  // Each member is filled on its own, so a caller may replace just one. Members already set are
  // kept, which makes it harmless that Overlay and Run both call this.
  if (!h.splash)
    h.splash = [](const std::string& design, const DesignTry::Swatch& swatch, const std::string& mode) {
      NativeSplash::ShowDesign(design, swatch, mode);
    };
  if (!h.preview)
    h.preview = [](QWidget* host, int form, const std::string& design, QColor accent, std::function<void()> done) {
      ConnectCard::Preview(host->window(), form == 1, design, accent, true, std::move(done));
    };
  return h;
}

// The round button: it takes every press, so the card beneath never sees one.
class TryButton final : public QWidget {
 public:
  TryButton(const DesignTry::Swatch& swatch, std::function<void()> tap) : swatch_(swatch), tap_(std::move(tap)) {
    setFixedSize(ButtonSize, ButtonSize);
    setCursor(Qt::PointingHandCursor);
    const QString tip = QString::fromStdString(Base::Lang::Tr("이 디자인 미리 보기"));
    setToolTip(tip);
    setAccessibleName(tip);
    setObjectName("designTry");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = QColor::fromRgba(swatch_[1]);
    // Multiplies the colour's own alpha instead of replacing it: an opaque face becomes 0.92, a
    // half-transparent one 0.46.
    face.setAlphaF(face.alphaF() * 0.92);
    p.setBrush(face);
    p.setPen(QPen(QColor::fromRgba(swatch_[2]), 1));
    // The one-pixel rim is centred on the outline, so the half-pixel inset keeps it whole inside
    // the widget, from 0 to 24.
    p.drawEllipse(QRectF(0.5, 0.5, ButtonSize - 1, ButtonSize - 1));
    QFont f(Ui::IconFont());
    f.setPointSizeF(10 * 0.75);
    p.setFont(f);
    p.setPen(QColor::fromRgba(swatch_[3]));
    p.drawText(rect(), Qt::AlignCenter, Glyph);
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // A tap counts on release, so sliding off the button before letting go cancels it. Other mouse
    // buttons are swallowed without effect.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap_) tap_();
  }

 private:
  DesignTry::Swatch swatch_;
  std::function<void()> tap_;
};

void SecondForm(const DesignTry::Neighbours& n, QPointer<QWidget> host, std::string design, QColor accent) {
  if (!host || host->isHidden()) return;
  n.preview(host, 1, design, accent, {});
}
}  // namespace

void DesignTry::ResetGate() { EarliestNext() = std::numeric_limits<int64_t>::min(); }

QWidget* DesignTry::Overlay(QWidget* card, std::function<QWidget*()> host, const std::string& design,
                            const std::string& mode, const Swatch& swatch, Neighbours neighbours) {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(card, 0, 0);
  // The host is asked for at the tap, not while the card is built; with a null host only the
  // splash plays.
  auto* button = new TryButton(swatch, [n = Filled(std::move(neighbours)), host = std::move(host), design, mode, swatch] {
    Run(n, host ? host() : nullptr, design, mode, swatch);
  });
  // Over the card's lower left corner, inside the margins the card keeps around itself.
  const QMargins m = card->contentsMargins();
  auto* corner = new QGridLayout;
  corner->setContentsMargins(ButtonMargin + m.left(), 0, 0, ButtonMargin + m.bottom());
  corner->addWidget(button, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
  // The button becomes a child of the grid here, after the card, and Qt stacks later siblings on
  // top. Adding it before the card would put it underneath.
  layout->addLayout(corner, 0, 0);
  return grid;
}

void DesignTry::Run(const Neighbours& neighbours, QWidget* host, const std::string& design, const std::string& mode,
                    const Swatch& swatch) {
  const int64_t now = Sys::TickMs();
  if (now < EarliestNext()) return;
  // Only an accepted tap moves the gate. One accepted at tick 1000 blocks taps up to 3799, and
  // those do not prolong the wait.
  EarliestNext() = now + GateMs;
  Base::App::Log("Design try-out: " + design + " / " + mode + " started");
  const Neighbours n = Filled(neighbours);
  n.splash(design, swatch, mode);
  QPointer<QWidget> target(host);
  const QColor accent = QColor::fromRgba(swatch[3]);
  auto timer = std::make_shared<UiTimer>();
  // The callback holds the shared pointer to its own timer, which keeps the timer alive after Run
  // returns. Moving the pointer out when it fires breaks that cycle.
  timer->Start(PreviewAfterMs, 0, [timer, n, target, design, accent]() mutable {
    auto keep = std::move(timer);  // the one-shot timer ends with this run
    if (!target || target->isHidden()) return;
    n.preview(target, 0, design, accent, [n, target, design, accent] { SecondForm(n, target, design, accent); });
  });
}

}  // namespace Pylonar::UI
