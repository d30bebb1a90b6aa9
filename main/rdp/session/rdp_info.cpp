#include "main/rdp/session/rdp_info.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "main/base/lang.h"
#include "main/rdp/session/rdp_errors.h"
#include "main/rdp/view_helpers.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

using Base::Lang;

namespace {
std::string StatusName(RdpInfo::Phase s) {
  switch (s) {
    case RdpInfo::Phase::Connecting: return Lang::Tr("연결 중");
    case RdpInfo::Phase::Connected: return Lang::Tr("연결됨");
    case RdpInfo::Phase::Closed: break;
  }
  return Lang::Tr("끊김");
}
std::string NoValue() { return Lang::Tr("없음"); }
std::string FormatBytes(int64_t b) { return UI::ConnInfo::FormatBytes(b); }
std::string FormatRate(int64_t bps) { return UI::ConnInfo::FormatRate(bps); }
std::string OnOff(bool on) { return UI::ConnInfo::OnOff(on); }
const char* CodecNames[8] = {"Uncompressed", "RemoteFX", "ClearCodec", "Progressive", "Planar", "H.264 AVC420",
                             "H.264 AVC444", "Other"};
}  // namespace

int64_t RdpInfo::Rate(int64_t now, int64_t before, int64_t elapsedMs) {
  double dt = std::max(0.2, elapsedMs / 1000.0);
  double r = (now - before) / dt;
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int32_t RdpInfo::CodecGroup(int64_t id) {
  switch (id) {
    case 0: return 0;
    case 3: return 1;
    case 8: return 2;
    case 9: case 13: return 3;
    case 10: return 4;
    case 11: return 5;
    case 14: case 15: return 6;
    default: return id < 0 ? -1 : 7;
  }
}

RdpInfo::RdpInfo(PhoneRelay relay) : relay_(std::move(relay)) {}

std::string RdpInfo::StatsText(const Reading& r) {
  if (r.status != Phase::Connected) return "";
  const auto& st = r.stats;
  if (!st) return "";
  const auto& v = *st;
  int64_t now = Sys::TickMs();
  if (statusPrev_) statusRate_ = Rate(v[5], (*statusPrev_)[5], now - statusPrevMs_);
  statusPrev_ = v, statusPrevMs_ = now;
  std::string transport = v[1] == 2 ? "UDP" : v[1] == 1 ? Lang::Tr("UDP 터널") : "TCP";
  std::string first = r.route ? r.route->KindText() + " · " + transport : transport;
  if (v[2] > 0) first += " · " + std::to_string(v[2]) + " ms";
  return first + " · ↓ " + FormatRate(statusRate_) + " · " + Lang::TrFormat("합계 {0}", FormatBytes(v[5] + v[6]));
}

std::vector<RdpInfo::Section> RdpInfo::Sections(const Reading& r) {
  const auto& st = r.stats;
  const Hosts::Host& host_ = r.host;
  const std::optional<Routes::Route>& route_ = r.route;
  int64_t now = Sys::TickMs();
  bool sampled = infoPrev_.has_value();
  if (st) {
    const auto& v = *st;
    if (infoPrev_) {
      int64_t dt = now - infoPrevMs_;
      infoFps_ = Rate(r.frames, infoPrevFrames_, dt);
      infoDown_ = Rate(v[5], (*infoPrev_)[5], dt);
      infoUp_ = Rate(v[6], (*infoPrev_)[6], dt);
      int64_t best = 0;
      infoCodec_ = -1;
      for (int i = 23; i <= 30; ++i) {
        int64_t inc = v[i] - (*infoPrev_)[i];
        if (inc > best) best = inc, infoCodec_ = i - 23;
      }
    }
    infoPrev_ = v, infoPrevMs_ = now, infoPrevFrames_ = r.frames;
  }
  std::vector<int64_t> v = st ? *st : std::vector<int64_t>(RdpStats::Count, 0);
  bool connected = r.status == Phase::Connected;
  std::vector<Section> out(4);
  out[0].Title = Lang::Tr("연결");
  out[0].Rows.push_back({Lang::Tr("프로토콜"), "RDP"});
  std::string address = NoValue(), path = NoValue();
  if (route_) {
    bool relay = route_->Kind == Routes::Kind::Link && !RdpErrors::NamesThisPc(host_.Address);
    address = relay ? host_.Endpoint() : route_->Address + Routes::Separator + std::to_string(route_->Port);
    if (relay) {
      auto pc = relay_.Find(host_.Address);
      if (!pc && !host_.AltAddress.empty()) pc = relay_.Find(host_.AltAddress);
      path = pc ? Lang::TrFormat("{0}을(를) 거쳐", pc->Name) : Lang::Tr("거쳐 갈 PC를 찾지 못함");
    } else if (!host_.Gateway.empty()) {
      path = Lang::TrFormat("게이트웨이 {0} 경유", host_.Gateway);
    } else if (route_->Address == host_.AltAddress && host_.AltAddress != host_.Address) {
      path = Lang::Tr("대체 주소로 직접");
    } else {
      path = Lang::Tr("직접");
    }
  }
  out[0].Rows.push_back({Lang::Tr("주소"), address});
  out[0].Rows.push_back({Lang::Tr("경로"), path});
  std::string user = host_.User.empty() ? NoValue()
                     : host_.Domain.empty() || host_.User.find_first_of("\\@") != std::string::npos
                         ? host_.User : host_.Domain + "\\" + host_.User;
  out[0].Rows.push_back({Lang::Tr("사용자"), user});
  out[0].Rows.push_back({Lang::Tr("상태"), StatusName(r.status)});
  out[0].Rows.push_back({Lang::Tr("연결 시간"), connected && r.connectedSinceMs
                                                  ? UI::ConnInfo::FormatSince(Sys::UnixMs() - r.connectedSinceMs)
                                                  : NoValue()});
  if (r.securityFallback) out[0].Rows.push_back({Lang::Tr("보안"), Lang::Tr("이전 보안 방식 사용 중")});

  out[1].Title = Lang::Tr("화면");
  QSize d = r.frame;
  out[1].Rows.push_back({Lang::Tr("데스크톱 크기"), d.isEmpty() ? NoValue() : std::to_string(d.width()) + " × " +
                                                                          std::to_string(d.height())});
  out[1].Rows.push_back({Lang::Tr("배율"), std::to_string(r.zoomPercent) + "%"});
  out[1].Rows.push_back({Lang::Tr("색 깊이"), v[12] >= 1 ? Lang::TrFormat("{0}비트", v[12]) : NoValue()});
  out[1].Rows.push_back({Lang::Tr("모니터"), Lang::TrFormat("{0}대", std::max<int64_t>(1, v[19]))});
  out[1].Rows.push_back({Lang::Tr("초당 화면"), connected && sampled ? std::to_string(infoFps_) : NoValue()});
  out[1].Rows.push_back({"H.264", v[7] ? OnOff(true) + (v[8] ? " 4:4:4" : "") : OnOff(false)});
  std::string codec;
  if (v[11]) {
    int32_t g = infoCodec_ >= 0 ? infoCodec_ : CodecGroup(v[22]);
    codec = g >= 0 ? CodecNames[g] : NoValue();
  } else {
    codec = Lang::Tr("그래픽 파이프라인 없음");
  }
  out[1].Rows.push_back({Lang::Tr("코덱"), codec});
  std::string features;
  if (v[9]) features = "RemoteFX";
  if (v[10]) features += std::string(features.empty() ? "" : " · ") + "Progressive";
  out[1].Rows.push_back({Lang::Tr("기능"), features.empty() ? NoValue() : features});

  out[2].Title = Lang::Tr("네트워크");
  std::string transport = v[1] == 2 ? Lang::Tr("UDP") : v[1] == 1 ? Lang::Tr("UDP 터널")
                          : route_ && Routes::IsLoopback(route_->Address) && !relay_.IsRelay(route_->Port)
                              ? Lang::Tr("로컬 터널") : Lang::Tr("TCP");
  out[2].Rows.push_back({Lang::Tr("전송"), transport});
  out[2].Rows.push_back({Lang::Tr("왕복 시간"), v[2] < 1 ? Lang::Tr("측정 중")
                                                         : Lang::TrFormat("{0} ms (최근 {1} ms)", v[2], v[3] >= 1 ? v[3] : v[2])});
  out[2].Rows.push_back({Lang::Tr("대역폭"), v[4] < 1 ? Lang::Tr("측정 중") : UI::ConnInfo::FormatKbps(v[4])});
  out[2].Rows.push_back({Lang::Tr("현재 속도"), connected && sampled ? "↓ " + FormatRate(infoDown_) + " ↑ " +
                                                                           FormatRate(infoUp_) : NoValue()});
  out[2].Rows.push_back({Lang::Tr("합계"), st ? Lang::TrFormat("{0} (받음 {1}, 보냄 {2})", FormatBytes(v[5] + v[6]),
                                                               FormatBytes(v[5]), FormatBytes(v[6])) : NoValue()});

  out[3].Title = Lang::Tr("기능");
  out[3].Rows.push_back({Lang::Tr("클립보드"), OnOff(v[14] != 0)});
  out[3].Rows.push_back({Lang::Tr("소리"), r.audioMode == "local" ? Lang::Tr("이 PC에서 재생")
                                           : r.audioMode == "remote" ? Lang::Tr("원격 PC에서 재생") : Lang::Tr("끔")});
  out[3].Rows.push_back({Lang::Tr("마이크"), OnOff(v[16] != 0)});
  return out;
}

void RdpInfo::Show(QWidget* owner, const std::string& title, std::function<std::vector<Section>()> sections,
                   std::weak_ptr<int> alive) {
  UI::ConnInfo::Show(owner, title, Lang::Tr("원격 데스크톱 연결 정보"), std::move(sections), {}, alive);
}

}  // namespace Pylonar::Rdp
