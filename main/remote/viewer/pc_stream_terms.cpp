#include "main/remote/viewer/pc_stream_terms.h"

#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

StreamTerms::Acceptance StreamTerms::Read(const Json& a) {
  Acceptance r;
  r.Width = Field<int32_t>(a, P::Width, 0);
  r.Height = Field<int32_t>(a, P::Height, 0);
  r.Codec = Field<std::string>(a, P::Codec, P::H264);
  const auto monitors = a.find(P::Monitors);
  r.Monitors = monitors != a.end() && monitors->is_array() ? monitors->size() : 0;
  (void)Field<int32_t>(a, P::Monitor, 0);
  r.MaxFps = Field<int32_t>(a, P::MaxFps, 120);
  r.Pads = Field<bool>(a, "pads", false);
  r.ExtraButtons = Field<bool>(a, P::ExtraButtons, false);
  r.Clipboard = Field<bool>(a, P::ClipboardShare, false);
  r.AllMonitors = Field<bool>(a, P::AllMonitors, false);
  return r;
}

bool StreamTerms::SizeFits(int32_t w, int32_t h) { return w >= 2 && w <= 8192 && h >= 2 && h <= 8192; }

void StreamTerms::SetRoute(const std::string& route) {
  std::lock_guard<std::mutex> hold(textLock_);
  route_ = route;
}

void StreamTerms::Ask(int32_t kbps, int32_t fps) {
  bitrate_ = kbps;
  startFps_ = fps;
}

void StreamTerms::Take(const Acceptance& a) {
  width_ = a.Width;
  height_ = a.Height;
  maxFps_ = a.MaxFps;
  monitorCount_ = static_cast<int32_t>(a.Monitors);
  padsOk_ = a.Pads;
  extraButtons_ = a.ExtraButtons;
  clipboardOk_ = a.Clipboard;
  allMonitors_ = a.AllMonitors;
  std::lock_guard<std::mutex> hold(textLock_);
  codec_ = a.Codec;
}

void StreamTerms::SetSize(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
}

std::string StreamTerms::Route() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return route_;
}

std::string StreamTerms::Codec() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return codec_;
}

}  // namespace Pylonar::Companion
