/*
 * Paints the current weather over a rectangle and keeps the picture moving while a control shows
 * it. The drawing side works everything out from the weather value and one shared millisecond
 * clock, so equal inputs give equal frames. The watching side follows weather, look and visibility
 * changes; its timer writes the clock and asks the control to repaint, and the next paint that
 * calls DrawWeather picks up the new time. Weather changes are posted to the UI thread before they
 * reach a widget.
 */
#include "main/designs/art/sky_weather.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "main/base/lang.h"
#include "main/designs/art/bug_pixel.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/art/sky_model.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

using Weather::Wx;

namespace {
// One clock for every animated control, so they all draw the same moment. Zero, the starting
// value, gives a still picture without drift or storm flash.
int64_t clockMs = 0;

// CloudTones blends each 0 colour with its 1 counterpart by the weather's strength.
struct CloudSet {
  uint32_t body0, body1, shade0, shade1;
};
const CloudSet& CloudsFor(bool light) {
  static const CloudSet dark{BugPixel::ParseColor("#E8EEF6"), BugPixel::ParseColor("#8C96A6"),
                             BugPixel::ParseColor("#B8C4D6"), BugPixel::ParseColor("#5E6878")};
  static const CloudSet bright{BugPixel::ParseColor("#FFFFFF"), BugPixel::ParseColor("#B9C1CC"),
                               BugPixel::ParseColor("#D6DEEA"), BugPixel::ParseColor("#8E98A6")};
  return light ? bright : dark;
}
// The light mode's fog is its first cloud body colour.
uint32_t FogColour(bool light) { return light ? CloudsFor(true).body0 : BugPixel::ParseColor("#C9D1DC"); }
uint32_t RainColour(bool light) { return BugPixel::ParseColor(light ? "#5B82B0" : "#9FC3EA"); }
uint32_t LabelColour(bool light) { return BugPixel::ParseColor(light ? "#44506A" : "#C8D2E4"); }
// Has zero alpha, so the fog bands fade out at their top and bottom edges.
constexpr uint32_t ClearWhite = 0x00FFFFFFu;
constexpr const char* Separator = " \u00B7 ";

// The clamp matters because a value above 255 would lose its high bits in the shift: 300 would
// come out as 44.
uint32_t WithAlpha(uint32_t argb, int alpha) { return (argb & 0x00FFFFFFu) | (uint32_t(std::clamp(alpha, 0, 255)) << 24); }

// Strong weather gets full rows of overlapping clouds, drawn back to front; weaker weather gets
// three single clouds, and only for the two cloud kinds.
void DrawClouds(Canvas& c, const QRectF& r, const Wx& w, double s, double t, uint32_t body, uint32_t shade,
                double opacity) {
  double L = r.left(), T = r.top(), width = r.width(), h = r.height();
  if (s >= SkyModel::Overcast) {
    // Strength 0.45 gives 0.55 and strength 1 gives 1, before the caller's opacity is applied.
    double a = std::clamp((s - 0.45) / 0.55 * 0.45 + 0.55, 0.0, 1.0) * opacity;
    bool tall = h > 260;
    double scale = tall ? 1.35 : 1;
    // J is the index of the front row, so a tall area gets three rows and others two. It is also a
    // divisor below and must stay above zero.
    int J = tall ? 2 : 1;
    for (int i = 0; i <= J; ++i) {
      double W = (i == J ? 118 : 92 + 10 * i) * scale;
      double step = 0.78 * W;
      double drift = std::fmod((3 + 3.0 * i / J) * t, step);
      // The back row is blended 0.35 towards the shade colour and drawn at 0.85 of the opacity;
      // the front row has F = 0 and keeps both in full.
      double F = (J - i) * 0.35 / J;
      double rowOpacity = (1 - F * 0.15 / 0.35) * a;
      uint32_t rowBody = SkyModel::Blend(body, shade, F);
      int n = 3 * i;
      for (double x = L - W + drift + i * step * 0.5; x < L + width + W; x += step, ++n) {
        // The row height follows the area but is capped in pixels, so clouds stay near the top of
        // a tall one. The index n then shifts each cloud by -3 to 3 and sets its width to 0.85 to
        // 1.15 of W, with no random state to keep.
        double y = T + std::min((0.2 + 0.12 * i) * h, (34 + 24 * i) * scale) + (((n * 37) % 5) * 0.25 - 0.5) * 6;
        double cw = (((n * 53) % 7) / 6.0 * 0.3 + 0.85) * W;
        SkyWeatherArt::DrawCloud(c, x, y, cw, rowBody, shade, rowOpacity, n);
      }
    }
    return;
  }
  auto kind = SkyWeatherArt::KindOf(w.Condition);
  if (kind != SkyWeatherArt::Kind::LightCloud && kind != SkyWeatherArt::Kind::HeavyCloud) return;
  static constexpr std::array<double, 3> f = {0.45, 0.72, 0.97};
  for (int i = 0; i < 3; ++i) {
    // x is the cloud's centre. It runs one cloud width past the right edge before it starts again
    // at the left.
    double x = L + std::fmod(width * f[size_t(i)] + 4 * t, width + 78);
    double y = T + (0.2 + 0.08 * (i % 2)) * h;
    SkyWeatherArt::DrawCloud(c, x, y, 78, body, shade, (w.LevelA * 0.4 + 0.6) * opacity, i);
  }
}

void DrawFog(Canvas& c, const QRectF& r, double t, bool light, double opacity) {
  uint32_t fog = WithAlpha(FogColour(light), int(255 * std::min(1.0, 0.32 * opacity)));
  for (int i = 0; i < 3; ++i) {
    // The bands are centred at 45, 62 and 79 percent of the height. Each bobs by up to 3 pixels,
    // and adding i to the angle keeps them out of step.
    QRectF band(r.left(), r.top() + (0.45 + 0.17 * i) * r.height() + 3 * std::sin(0.6 * t + i) - 12, r.width(), 24);
    c.Fill(band, Brush::Vertical({{0, ClearWhite}, {0.5, fog}, {1, ClearWhite}}));
  }
}

void DrawFalling(Canvas& c, const QRectF& r, const Wx& w, double t, bool light, double opacity) {
  double L = r.left(), T = r.top(), width = r.width(), h = r.height();
  auto kind = SkyWeatherArt::KindOf(w.Condition);
  // The fixed seed replays the same numbers each frame, so particle i keeps its column, phase and
  // speed while only t moves it. Changing the order or number of draws in the loop rearranges the
  // whole picture.
  SeededRandom random(23);
  // A 400 by 240 area gives 80 particles at LevelB 1 and 28 at LevelB 0. The limits keep small
  // areas from looking empty and bound the work on large ones.
  int n = std::clamp(int(width * h / 1200 * (w.LevelB * 0.65 + 0.35)), 12, 280);
  Pen drop = Pen::Of(RainColour(light), 1.1, Pen::Cap::Round, (w.LevelB * 0.3 + 0.35) * opacity);
  Brush flake = Brush::Solid(0xFFFFFFFFu, 0.85 * opacity);
  for (int i = 0; i < n; ++i) {
    bool isFlake = kind == SkyWeatherArt::Kind::Snow || (kind == SkyWeatherArt::Kind::Mixed && i % 2 == 0);
    double x = random.NextDouble(), phase = random.NextDouble(), speed = random.NextDouble();
    double v = 0.4 * speed + 0.8;
    if (isFlake) {
      double size = random.NextDouble();
      double y = std::fmod(22 * v * t + phase * h, h);
      c.Disc({L + x * width + 5 * std::sin(1.3 * t + i), T + y}, 1.1 + 1.1 * size, flake);
    } else {
      // Drops start 14 above the top edge, so the 10 high streak slides into view instead of
      // appearing whole.
      double y = std::fmod(220 * v * t + (h + 14) * phase, h + 14) + T - 14;
      double u = std::fmod((y - T) / h * 0.04 + x, 1.0);
      // Above the top edge y - T is negative and fmod keeps the sign. With h = 280, y - T = -14
      // and x = 0.001, u is -0.001 and wraps to 0.999.
      if (u < 0) u += 1;
      c.Line({L + u * width, y}, {L + u * width - 2.2, y + 10}, drop);
    }
  }
}
}  // namespace

// An unknown condition falls through to Clear, so it also gets the clear label from LabelOf.
SkyWeatherArt::Kind SkyWeatherArt::KindOf(const std::string& condition) {
  if (condition == Wx::Fog) return Kind::Fog;
  if (condition == Wx::Rain) return Kind::Rain;
  if (condition == Wx::Snow) return Kind::Snow;
  if (condition == Wx::Sleet) return Kind::Mixed;
  if (condition == Wx::Partly) return Kind::LightCloud;
  if (condition == Wx::Cloudy) return Kind::HeavyCloud;
  if (condition == Wx::Storm) return Kind::Storm;
  return Kind::Clear;
}

int64_t SkyWeatherArt::ClockMs() { return clockMs; }
void SkyWeatherArt::SetClockMs(int64_t ms) { clockMs = ms; }

std::pair<uint32_t, uint32_t> SkyWeatherArt::CloudTones(bool light, double strength) {
  const CloudSet& s = CloudsFor(light);
  return {SkyModel::Blend(s.body0, s.body1, strength), SkyModel::Blend(s.shade0, s.shade1, strength)};
}

// Clouds go first so that fog, rain and snow lie over them. Missing weather or near-zero opacity
// draws nothing.
void SkyWeatherArt::DrawWeather(Canvas& c, const QRectF& rect, const std::optional<Wx>& weather, bool light,
                                double opacity) {
  if (!weather || opacity <= 0.01) return;
  double t = double(clockMs) / 1000;
  double s = weather->Strength();
  auto [body, shade] = CloudTones(light, s);
  DrawClouds(c, rect, *weather, s, t, body, shade, opacity);
  Kind kind = KindOf(weather->Condition);
  if (kind == Kind::Fog) DrawFog(c, rect, t, light, opacity);
  if (weather->AnyGroup()) DrawFalling(c, rect, *weather, t, light, opacity);
  // The flash fills the first 0.012 of each 23 second cycle, about 0.28 seconds, fading from 0.35
  // to nothing. Without the clock test a still picture, at time zero, would be stuck at the
  // brightest point.
  if (kind == Kind::Storm && clockMs >= 1) {
    double p = std::fmod(t, 23.0) / 23;
    if (p < 0.012) c.Fill(rect, Brush::Solid(0xFFFFFFFFu, (1 - p / 0.012) * 0.35 * opacity));
  }
}

void SkyWeatherArt::DrawCloud(Canvas& c, double x, double y, double W, uint32_t body, uint32_t shade, double opacity,
                              int seed) {
  if (opacity <= 0.01) return;
  static constexpr std::array<double, 5> offsets = {-0.38, -0.2, 0, 0.19, 0.36};
  static constexpr std::array<double, 5> radii = {0.15, 0.22, 0.27, 0.21, 0.14};
  // Maps any seed, negative ones included, to -0.5 to 0.5. Seed 1 gives about -0.33, which makes
  // the odd puffs 4 percent larger and the even ones 4 percent smaller.
  double j = (((seed * 29) % 7 + 7) % 7) / 6.0 - 0.5;
  std::array<QPointF, 5> centres;
  std::array<double, 5> r{};
  for (size_t i = 0; i < 5; ++i) {
    r[i] = W * radii[i] * (1 + 0.12 * j * (i % 2 == 1 ? -1 : 1));
    // Lifting each puff by 0.7 of its own radius lines the puffs up along a common base near y,
    // whatever their size.
    centres[i] = {x + W * offsets[i], y - 0.7 * r[i]};
  }
  Brush shadeBrush = Brush::Solid(shade, opacity);
  // The shade discs sit lower and are slightly larger than the lit ones drawn afterwards, which
  // leaves a darker rim along the underside.
  for (size_t i = 0; i < 5; ++i) c.Disc({centres[i].x(), centres[i].y() + 0.18 * r[i]}, r[i], shadeBrush);
  c.Fill(QRectF(x - 0.46 * W, y - 0.1 * W, 0.92 * W, 0.12 * W), shadeBrush, 0.06 * W);
  Brush lit = Brush::Vertical({{0, body}, {0.45, body}, {1, SkyModel::Blend(body, shade, 0.55)}});
  lit.opacity = opacity;
  for (size_t i = 0; i < 5; ++i) c.Disc(centres[i], 0.94 * r[i], lit);
}

QString SkyWeatherArt::LabelOf(const std::string& condition) {
  using Base::Lang;
  switch (KindOf(condition)) {
    case Kind::Fog: return QString::fromStdString(Lang::TrContext("안개#weather"));
    case Kind::Rain: return QString::fromStdString(Lang::TrContext("비#weather"));
    case Kind::Snow: return QString::fromStdString(Lang::TrContext("눈#weather"));
    case Kind::Mixed: return QString::fromStdString(Lang::TrContext("진눈깨비#weather"));
    case Kind::LightCloud: return QString::fromStdString(Lang::TrContext("구름 조금#weather"));
    case Kind::HeavyCloud: return QString::fromStdString(Lang::TrContext("흐림#weather"));
    case Kind::Storm: return QString::fromStdString(Lang::TrContext("뇌우#weather"));
    case Kind::Clear: break;
  }
  return QString::fromStdString(Lang::TrContext("맑음#weather"));
}

// The label is returned without a parent, so the caller must give it one or delete it.
QLabel* SkyWeatherArt::MakeLabel(bool light) {
  auto* label = new QLabel;
  label->setObjectName("skyWeatherLabel");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  QFont f = label->font();
  f.setPixelSize(11);
  label->setFont(f);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(LabelColour(light)));
  label->setPalette(pal);
  label->setContentsMargins(4, 0, 0, 12);
  label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  UpdateLabel(label);
  return label;
}

// Without weather the label is hidden and keeps its old text. A non-empty Label goes in front of
// the condition, joined by the separator.
void SkyWeatherArt::UpdateLabel(QLabel* label) {
  if (!label) return;
  std::optional<Wx> w = Wx::Current();
  label->setVisible(w.has_value());
  if (!w) return;
  QString text = LabelOf(w->Condition);
  if (!w->Label.empty()) text = QString::fromStdString(w->Label) + Separator + text;
  label->setText(text);
}

namespace {
// Posts work to the UI thread for a weather change raised on any thread; the work does nothing
// once its object is gone. The pointer is made and read on the UI thread only.
template <class T>
std::function<void()> PostTo(T* object, std::function<void(T&)> work) {
  // Copies of the closure share this one QPointer, so copying them on another thread only touches
  // the shared count.
  auto target = std::make_shared<QPointer<T>>(object);
  return [target, work = std::move(work)] {
    UI::UiTimer::Post([target, work] {
      if (*target) work(**target);
    });
  };
}

// Subscribes to weather changes while its control is shown.
class WeatherWatch final : public QObject {
 public:
  // The control owns the watch as its parent. A control that is already visible will send no Show
  // event, hence the direct Attach.
  WeatherWatch(QWidget* control, std::function<void()> action) : QObject(control), action_(std::move(action)) {
    control->installEventFilter(this);
    if (control->isVisible()) Attach();
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) Attach();
    else if (e->type() == QEvent::Hide) changed_.disconnect();
    return false;
  }

 private:
  // Showing only connects: a change that happened while the control was hidden does not run the
  // action later.
  void Attach() {
    if (changed_.connected()) return;
    changed_ = Wx::Changed().connect(PostTo<WeatherWatch>(this, [](WeatherWatch& w) { w.action_(); }));
  }
  std::function<void()> action_;
  boost::signals2::scoped_connection changed_;
};

// Repaints a control on a timer while its weather has something to animate. Show and Hide of the
// control attach and detach it; while attached, window, weather and look changes lead to Refresh,
// which starts or stops the timer.
class Animator final : public QObject {
 public:
  explicit Animator(QWidget* control) : QObject(control), control_(control) {
    setObjectName("skyWeatherAnimator");
    control->installEventFilter(this);
    if (control->isVisible()) Attach();
  }
  bool Running() const { return timer_.Running(); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // The control is tested before the window because they can be the same widget, and then Show
    // and Hide must attach and detach rather than just refresh.
    if (o == control_ && e->type() == QEvent::Show) Attach();
    else if (o == control_ && e->type() == QEvent::Hide) Detach();
    else if (o == window_ && attached_ && e->type() == QEvent::WindowStateChange) Refresh();
    else if (o == window_ && attached_ && (e->type() == QEvent::Show || e->type() == QEvent::Hide)) Refresh();
    return false;
  }

 private:
  // Clouds alone do not start the timer, although they move with the clock; it takes fog or
  // AnyGroup.
  bool ShouldRun() const {
    if (UI::Look::Current()->Design() != DesignTable::Sky) return false;
    std::optional<Wx> w = Wx::Current();
    if (!w || !(w->AnyGroup() || SkyWeatherArt::KindOf(w->Condition) == SkyWeatherArt::Kind::Fog)) return false;
    if (!window_ || !window_->isVisible() || (window_->windowState() & Qt::WindowMinimized)) return false;
    return UI::Motion::Enabled();
  }
  void Refresh() {
    if (ShouldRun()) {
      // A running timer is left alone, so repeated refreshes do not restart its interval.
      if (!timer_.Running()) timer_.Start(SkyWeatherArt::FrameMs, SkyWeatherArt::FrameMs, [this] { Tick(); });
    } else {
      timer_.Stop();
    }
    // Repaints even when the timer has stopped, so that new weather without motion still appears.
    if (UI::Look::Current()->Design() == DesignTable::Sky) control_->update();
  }
  void Tick() {
    // Checked again on each tick because nothing here subscribes to the motion setting; turning it
    // off takes effect at the next tick.
    if (!ShouldRun()) return timer_.Stop();
    SkyWeatherArt::SetClockMs(Sys::TickMs());
    control_->update();
  }
  void Attach() {
    if (attached_) return;
    attached_ = true;
    QWidget* top = control_->window();
    window_ = top && top->isWindow() ? top : nullptr;
    // When the control is its own window the filter is already installed. Detach makes the same
    // test, since removing it there would lose the Show event needed to attach again.
    if (window_ && window_ != control_) window_->installEventFilter(this);
    weather_ = Wx::Changed().connect(PostTo<Animator>(this, [](Animator& a) { a.Refresh(); }));
    // Unlike the weather handler this runs directly on the raising thread, so look changes must be
    // raised on the UI thread.
    look_ = UI::Look::Changed().connect([this] { Refresh(); });
    Refresh();
  }
  void Detach() {
    attached_ = false;
    timer_.Stop();
    if (window_ && window_ != control_) window_->removeEventFilter(this);
    window_ = nullptr;
    weather_.disconnect();
    look_.disconnect();
  }

  QWidget* control_;
  QPointer<QWidget> window_;
  bool attached_ = false;
  UI::UiTimer timer_;
  boost::signals2::scoped_connection weather_, look_;
};
}  // namespace

// Each call adds another watch, owned by the control, so repeated calls run their actions side by
// side.
void SkyWeatherArt::OnWeatherChange(QWidget* control, std::function<void()> action) {
  if (control) new WeatherWatch(control, std::move(action));
}

namespace {
Animator* AnimatorOf(QWidget* control) {
  if (!control) return nullptr;
  // Animator has no Q_OBJECT macro, so qobject_cast could not pick it out; dynamic_cast can.
  for (QObject* child : control->children())
    if (auto* a = dynamic_cast<Animator*>(child)) return a;
  return nullptr;
}
}  // namespace

// Repeated calls are harmless, as a control keeps a single animator.
void SkyWeatherArt::Animate(QWidget* control) {
  if (control && !AnimatorOf(control)) new Animator(control);
}

// False also when an animator exists but its timer is stopped, for example while the window is
// minimized.
bool SkyWeatherArt::Animating(QWidget* control) {
  Animator* a = AnimatorOf(control);
  return a && a->Running();
}

}  // namespace Pylonar::Designs
