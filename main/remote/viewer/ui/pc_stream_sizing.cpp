/*
 * Works out the picture size to ask the PC for and sends it once the panel has settled. Wanted
 * collects the widget sizes and the height setting for WantedSizeOf, which holds the rule; Resized
 * arms the timer, and Quiet compares the result with sent_ before it sends.
 */
#include "main/remote/viewer/ui/pc_stream_sizing.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QScreen>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_view.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& line) { Base::App::Log("Stream view: " + line); }
}  // namespace

PcStreamSizing::Size PcStreamSizing::WantedSizeOf(double surfaceW, double surfaceH, double scaling,
                                                  std::optional<Size> fullScreenClient, int heightLimit) {
  Size s{static_cast<int32_t>(surfaceW * scaling), static_cast<int32_t>(surfaceH * scaling)};
  // A panel this small, or one not laid out yet, asks for 1920 x 1080. Otherwise the lowest bit is
  // cleared to make both sides even: 1367 becomes 1366.
  if (s.w < 320 || s.h < 240)
    s = {1920, 1080};
  else
    s = {s.w & ~1, s.h & ~1};
  if (fullScreenClient && fullScreenClient->w > 318 && fullScreenClient->h > 238)
    s = {fullScreenClient->w & ~1, fullScreenClient->h & ~1};
  // The limit only shrinks and keeps the shape: 2560 x 1440 under a limit of 1080 gives 1920 x
  // 1080.
  if (heightLimit > 0 && heightLimit < s.h) {
    const double x = static_cast<double>(heightLimit) / s.h * s.w;
    // Converting a double beyond the int32 range is undefined, so the largest even int32 stands
    // in.
    s.w = x >= 2147483648.0 ? 2147483646 : static_cast<int32_t>(x) & ~1;
    s.h = heightLimit & ~1;
  }
  return s;
}

int32_t PcStreamSizing::FpsOfRefresh(double hz) {
  int d = static_cast<int>(std::lround(hz));
  // An unknown rate of 0 also gives 60. 59.4 rounds to 59 and is raised to 60, 75 stays, and 360
  // is cut to 240.
  if (d <= 49) return 60;
  if (d == 59 || d == 119 || d == 143 || d == 164 || d == 239) ++d;
  return std::min(d, 240);
}

PcStreamSizing::Size PcStreamSizing::Wanted() const {
  const double scaling = view_->devicePixelRatioF();
  QWidget* top = view_->window();
  std::optional<Size> full;
  if (view_->FullScreen() && top) {
    auto side = [&](int v) {
      const double d = v * scaling;
      return d >= 2147483648.0 ? 2147483646 : static_cast<int32_t>(d) & ~1;
    };
    full = Size{side(top->width()), side(top->height())};
  }
  return WantedSizeOf(view_->Surface()->width(), view_->Surface()->height(), scaling, full,
                      Base::Prefs::GetInt(PcStreamChoices::HeightKey, 0));
}

PcStreamSizing::Mode PcStreamSizing::Monitor() const {
  Mode m;
  QWidget* top = view_->window();
  QScreen* screen = top && top->screen() ? top->screen() : QGuiApplication::primaryScreen();
  if (!screen) return m;
  const double dpr = screen->devicePixelRatio();
  m.w = static_cast<int32_t>(screen->geometry().width() * dpr) & ~1;
  m.h = static_cast<int32_t>(screen->geometry().height() * dpr) & ~1;
  m.fps = FpsOfRefresh(screen->refreshRate());
  Log("monitor " + screen->name().toStdString() + " at " + std::to_string(screen->refreshRate()) + " Hz");
  return m;
}

void PcStreamSizing::Resized() {
  if (view_->Running()) quiet_.Start(ResizeQuietMs, 0, [this] { Quiet(); });
}

void PcStreamSizing::Quiet() {
  quiet_.Stop();
  if (!view_->Running()) return;
  const Size s = Wanted();
  // Measured against the last size asked for, so small steps add up until one side is 16 or more
  // away.
  if (std::abs(s.w - sent_.w) < ResizeStep && std::abs(s.h - sent_.h) < ResizeStep) return;
  const Mode m = Monitor();
  Log("stream size " + std::to_string(sent_.w) + "x" + std::to_string(sent_.h) + " -> " + std::to_string(s.w) + "x" +
      std::to_string(s.h));
  sent_ = s;
  view_->Client()->Controls().Resize(s.w, s.h, m.w, m.h);
}

}  // namespace Pylonar::Companion
