// The connection information of an RDP view: the status-line text, the route badge and the
// sections of the information window, made from the session's counters; the rates are taken
// between two calls. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSize>

#include "main/hosts/host.h"
#include "main/rdp/session/routes.h"
#include "main/kit/conn_info.h"

class QWidget;

namespace Pylonar::Rdp {

class RdpInfo {
 public:
  using Row = UI::InfoRow;
  using Section = UI::InfoSection;
  enum class Phase { Connecting, Connected, Closed };
  // `relay`: the phone link's relays, which name the PC a relayed session goes through.
  explicit RdpInfo(PhoneRelay relay);
  // What the view is at the moment of a call.
  struct Reading {
    const Hosts::Host& host;
    const std::optional<Routes::Route>& route;
    std::optional<std::vector<int64_t>> stats;  // the session's counters (RdpStats), none without a session
    int64_t frames = 0;
    QSize frame;
    Phase status = Phase::Connecting;
    int64_t connectedSinceMs = 0;  // Unix ms
    bool securityFallback = false;
    int zoomPercent = 100;
    std::string audioMode;
  };

  // The status line: route, transport, round trip, receive rate and total (empty unless connected).
  std::string StatsText(const Reading& r);
  std::vector<Section> Sections(const Reading& r);
  // The information window over `owner`; its values follow `sections` once a second while
  // `alive` lives and the window is open.
  static void Show(QWidget* owner, const std::string& title, std::function<std::vector<Section>()> sections,
                   std::weak_ptr<int> alive);

  static int32_t CodecGroup(int64_t codecId);
  // Bytes per second between two samples; the time is taken as at least 0.2 s.
  static int64_t Rate(int64_t now, int64_t before, int64_t elapsedMs);

 private:
  const PhoneRelay relay_;
  // Sampling of the status line and of the window.
  std::optional<std::vector<int64_t>> statusPrev_;
  int64_t statusPrevMs_ = 0, statusRate_ = 0;
  std::optional<std::vector<int64_t>> infoPrev_;
  int64_t infoPrevMs_ = 0, infoPrevFrames_ = 0, infoFps_ = 0, infoDown_ = 0, infoUp_ = 0;
  int32_t infoCodec_ = -1;
};

}  // namespace Pylonar::Rdp
