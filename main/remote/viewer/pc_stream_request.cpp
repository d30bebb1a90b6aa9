#include "main/remote/viewer/pc_stream_request.h"

#include <algorithm>
#include <cmath>

#include "main/link/messages.h"
#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

int32_t StreamChoices::DefaultBitrate(int32_t width, int32_t height, int32_t fps, bool fastRoute) {
  double e = static_cast<double>(width) * height * std::max(fps, 30) / 124416000.0;
  if (std::isnan(e)) e = 0;
  e = std::clamp(e, 0.6, 2.7);
  double kbps = e * (fastRoute ? 30000 : 12000);
  const int64_t k = std::isnan(kbps) ? 0 : static_cast<int64_t>(kbps);
  return static_cast<int32_t>(fastRoute ? std::clamp<int64_t>(k, 20000, 80000) : std::clamp<int64_t>(k, 8000, 30000));
}

Json StartRequest(const StreamChoices& choice, const StartSizes& s, bool fastRoute,
                  const std::function<bool(const std::string&)>& canDecode, int32_t& kbps) {
  const bool automatic = choice.BitrateKbps <= 0;
  kbps = automatic ? StreamChoices::DefaultBitrate(s.Width, s.Height, s.Fps, fastRoute)
                   : std::clamp(choice.BitrateKbps, 1000, 80000);
  std::string preferred = P::H264;
  if ((choice.Codec == P::Hevc || choice.Codec == P::Av1) && canDecode && canDecode(choice.Codec)) preferred = choice.Codec;
  Json codecs = Json::array({P::H264});
  if (preferred != P::H264) codecs.push_back(preferred);
  const bool sound = choice.Sound != StreamChoices::NoSound;
  // The device link's request server hands a stream request to the stream host by its type.
  Json r = {{P::Type, Link::Msg::Stream},
            {P::Width, s.Width},
            {P::Height, s.Height},
            {P::CaptureWidth, s.ScreenWidth},
            {P::CaptureHeight, s.ScreenHeight},
            {P::Fps, s.Fps},
            {P::MaxBitrate, kbps},
            {P::Codecs, codecs},
            {P::Codec, preferred},
            {P::Monitor, std::max(0, choice.Monitor)},
            {P::SoundOn, sound},
            {P::OpusWish, false},
            {P::Mode, choice.Mode == 2 ? P::GameMode : choice.Mode == 1 ? P::RelaxedMode : ""},
            {P::UdpWish, true},
            {P::LossRecovery, true},
            {P::InvalidationWish, true},
            {P::ClipboardShare, choice.Clipboard},
            // A virtual display made for this view takes the view's whole size, at the
            // baseline density (the PC's scale 100 %).
            {P::DisplayWidth, s.DisplayWidth > 0 ? s.DisplayWidth : s.Width},
            {P::DisplayHeight, s.DisplayHeight > 0 ? s.DisplayHeight : s.Height},
            {P::Density, StreamChoices::BaselineDensity},
            // The PC may ask before it ends a remote desktop session to show its console here.
            {P::RemoteConfirm, true}};
  // The PC stays silent while its sound plays here.
  if (choice.Sound == StreamChoices::OnlyHere) r[P::SoundHere] = false;
  if (!choice.Game.empty())
    r[P::LaunchGame] = choice.Game;
  else if (!choice.AppFirst.empty())
    r[P::App] = choice.AppFirst;
  else if (!choice.AppSecond.empty())
    r[P::AppProcess] = choice.AppSecond;
  Log("start: " + std::to_string(kbps) + " kbit/s" + (automatic ? " (automatic)" : "") + ", " + preferred +
      ", monitor " + std::to_string(std::max(0, choice.Monitor)) + ", sound " + (sound ? "on" : "off") + ", mode " +
      std::to_string(std::clamp(choice.Mode, 0, 2)) + ", clipboard " + (choice.Clipboard ? "shared" : "not shared"));
  return r;
}

}  // namespace Pylonar::Companion
