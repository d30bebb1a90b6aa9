/*
 * Turns the live state of an SSH connection into titled rows for the information window. Sections
 * copies the session's details under its lock, combines them with the link's counters, the saved
 * and added forwards and the terminal settings, and formats the result. It also keeps a byte
 * snapshot between calls, from which the next call derives the transfer rates. Show wraps Sections
 * in a callback that maps its tones to the window's colours.
 */
#include "main/ssh/session/ssh_view_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <QString>

#include "main/hosts/term_overrides.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/session/session_forwards.h"
#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/ssh_view_session.h"
#include "main/ssh/text_util.h"
#include "main/kit/conn_info.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Ssh {

using Base::Lang;

namespace {

std::string Dash() { return "-"; }

std::string FormatBytes(double b) { return UI::ConnInfo::FormatBytes(static_cast<int64_t>(b)); }
std::string FormatSince(int64_t ms) { return UI::ConnInfo::FormatSince(ms); }

// A client/server pair once when both are the same.
std::string Pair(const std::string& client, const std::string& server) {
  // Blanks become dashes before the comparison, so two unknown values show as a single "-" and not
  // as a pair.
  std::string c = client.empty() ? Dash() : client, v = server.empty() ? Dash() : server;
  return c == v ? c : Lang::TrFormat("보냄 {0} / 받음 {1}", c, v);
}

// Bytes per second since the last snapshot, saturating.
int64_t Rate(int64_t now, int64_t last, double seconds) {
  // 3000 more bytes over 1.5 seconds give 2000. A counter that went backwards gives 0, and the
  // upper bound lies just under the int64_t limit, keeping the cast defined.
  double r = static_cast<double>(now - last) / seconds;
  if (r <= 0) return 0;
  return r >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(r);
}

}  // namespace

// The host, link and forwards are held by reference and must outlive this object.
SshViewInfo::SshViewInfo(const Hosts::Host& host, const SshLink& link, const SessionForwards& forwards,
                         std::function<Hosts::ForwardStore*()> store)
    : host_(host), link_(link), forwards_(forwards), store_(std::move(store)) {}

std::shared_ptr<Sftp::SshPing> SshViewInfo::Probe() const {
  auto s = link_.Current();
  return s ? s->ping : nullptr;
}

// Not a plain read: each call replaces the rate snapshot and may send a probe, so an extra caller
// shortens the interval that the next rates cover. The first call has no snapshot and shows rates
// of 0.
std::vector<SshViewInfo::InfoSection> SshViewInfo::Sections() {
  int64_t now = Sys::TickMs();
  int64_t in = link_.BytesIn(), out = link_.BytesOut();
  if (rate_.set) {
    // The floor stops two close readings from inflating the rate: 1000 bytes after 10 ms count as
    // 5000 per second, not 100000.
    double seconds = std::max(0.2, static_cast<double>(now - rate_.at) / 1000.0);
    rateIn_ = Rate(in, rate_.in, seconds);
    rateOut_ = Rate(out, rate_.out, seconds);
  }
  rate_ = {in, out, now, true};
  // Holding this pointer keeps the session alive for the whole call, even if the link moves on to
  // another one.
  auto s = link_.Current();
  bool connected = s && link_.State() == UI::ISessionView::Connected;
  if (connected) s->ping->Send(now);

  std::string address, ident, kex, cipherIn, cipherOut, macIn, macOut, hostKey, jumpTitle;
  int port = 0;
  bool utf8 = true, viaPeer = false;
  std::string routeText;
  int64_t since = 0;
  if (s) {
    // Everything is copied in one go so the values belong together, and the lock is released
    // before the formatting and the calls to other objects.
    std::lock_guard<std::mutex> g(s->mu);
    address = s->address, port = s->port, ident = s->ident, kex = s->kex, cipherIn = s->cipherIn, cipherOut = s->cipherOut;
    macIn = s->macIn, macOut = s->macOut, hostKey = s->hostKey, jumpTitle = s->jumpTitle, utf8 = s->utf8, since = s->connectedAt;
    viaPeer = s->viaPeer, routeText = s->routeText;
  }
  std::vector<InfoSection> sections;

  InfoSection conn{Lang::Tr("연결"), {}};
  // An empty address stands for a connection that was never made, which turns the address, route
  // and compression rows into dashes.
  bool everConnected = !address.empty();
  // The session reached a loopback address although the host is saved under a different kind of
  // address, so something local forwards the connection.
  bool tunnelled = everConnected && Text::IsLoopback(address) && !Text::IsLoopback(host_.Address);
  // Behind a jump host or a tunnel the session's own address would mislead, so the host's saved
  // endpoint is shown instead.
  std::string shownAddress = !everConnected                    ? Dash()
                             : (!jumpTitle.empty() || tunnelled) ? host_.Endpoint()
                                                                 : address + ":" + std::to_string(port);
  // The first match wins, so order matters: a jump host is named even when the address is also
  // loopback, and the alternative address is considered only after the jump, peer and tunnel
  // cases.
  std::string route = !everConnected        ? Dash()
                      : !jumpTitle.empty() ? Lang::TrFormat("점프 호스트 {0} 경유", jumpTitle)
                      : viaPeer            ? routeText
                      : tunnelled          ? Lang::Tr("로컬 터널")
                      : (!host_.AltAddress.empty() && host_.AltAddress != host_.Address && address == host_.AltAddress)
                          ? Lang::Tr("보조 주소")
                          : Lang::Tr("직접");
  conn.Rows.push_back({Lang::Tr("주소"), shownAddress});
  conn.Rows.push_back({Lang::Tr("경로"), route});
  conn.Rows.push_back({Lang::Tr("사용자"), host_.User.empty() ? Dash() : host_.User});
  std::string auth = link_.AuthMethodUsed();
  conn.Rows.push_back({Lang::Tr("인증"), auth.empty() ? Dash() : auth});
  // Drops the eight-character protocol prefix, so "SSH-2.0-OpenSSH" shows as "OpenSSH"; an
  // identification with another prefix stays whole.
  if (ident.rfind("SSH-2.0-", 0) == 0) ident = ident.substr(8);
  conn.Rows.push_back({Lang::Tr("서버"), ident.empty() ? Dash() : ident});
  const int st = link_.State();
  const bool up = st == UI::ISessionView::Connected, coming = st == UI::ISessionView::Connecting;
  // Any state other than connected or connecting is shown as ended.
  conn.Rows.push_back({Lang::Tr("상태"), up ? Lang::Tr("연결됨") : coming ? Lang::Tr("연결 중") : Lang::Tr("종료됨"),
                       up ? InfoTone::Connected : coming ? InfoTone::Connecting : InfoTone::Ended});
  if (connected) conn.Rows.push_back({Lang::Tr("연결 시간"), FormatSince(now - since)});
  sections.push_back(conn);

  InfoSection security{Lang::Tr("보안"), {}};
  auto orDash = [](const std::string& v) { return v.empty() ? Dash() : v; };
  security.Rows.push_back({Lang::Tr("키 교환"), orDash(kex)});
  // Outgoing goes first because Pair labels its first value as sent and its second as received.
  security.Rows.push_back({Lang::Tr("암호화"), Pair(cipherOut, cipherIn)});
  security.Rows.push_back({Lang::Tr("MAC"), Pair(macOut, macIn)});
  security.Rows.push_back({Lang::Tr("호스트 키"), orDash(hostKey)});
  // The client offers no compression, so both directions are always uncompressed.
  security.Rows.push_back({Lang::Tr("압축"), everConnected ? Lang::Tr("없음") : Dash()});
  sections.push_back(security);

  InfoSection traffic{Lang::Tr("트래픽"), {}};
  std::string latency = Dash();
  if (connected) {
    // The session cannot be null here, since connected already requires one.
    auto& ping = *s->ping;
    char ms[32];
    snprintf(ms, sizeof ms, "%.1f ms", ping.LastLatencyMs());
    // The formatted number is used only once there is a reading; until then the row says it is
    // measuring, and a server without support is reported first.
    latency = !ping.Supported() ? Lang::Tr("측정할 수 없음") : ping.HasReading() ? std::string(ms) : Lang::Tr("측정 중...");
  }
  traffic.Rows.push_back({Lang::Tr("지연 시간"), latency});
  traffic.Rows.push_back({Lang::Tr("받기 속도"), FormatBytes(static_cast<double>(rateIn_)) + "/s"});
  traffic.Rows.push_back({Lang::Tr("보내기 속도"), FormatBytes(static_cast<double>(rateOut_)) + "/s"});
  traffic.Rows.push_back({Lang::Tr("합계"), FormatBytes(static_cast<double>(in + out)) + " (" + FormatBytes(static_cast<double>(in)) +
                                               " / " + FormatBytes(static_cast<double>(out)) + ")"});
  sections.push_back(traffic);

  InfoSection forwards{Lang::Tr("포트 포워딩"), {}};
  std::vector<SessionForwards::RuleStatus> statuses = forwards_.Statuses();
  // Saved rules are skipped both when no store callback was given and when it returns null.
  if (Hosts::ForwardStore* store = store_ ? store_() : nullptr) {
    for (const auto& rule : store->ForHost(host_.Id)) {
      InfoRow row{"• " + rule.KindLabel() + " · " + rule.Summary(), Lang::Tr("꺼짐"), InfoTone::None};
      if (store->IsEnabled(rule.Id)) {
        auto it = std::find_if(statuses.begin(), statuses.end(), [&](const auto& x) { return x.Rule.Id == rule.Id; });
        // For an enabled rule an error outranks a port. With neither, or with no status for its
        // id, the rule counts as waiting; a disabled rule keeps the "off" value set above.
        if (it != statuses.end() && it->Error) row.Value = *it->Error, row.Tone = InfoTone::Ended;
        else if (it != statuses.end() && it->Port) row.Value = Lang::Tr("실행 중"), row.Tone = InfoTone::Connected;
        else row.Value = Lang::Tr("기다리는 중"), row.Tone = InfoTone::Connecting;
      }
      forwards.Rows.push_back(row);
    }
  }
  // Forwards added to this session have no saved rule to look up, so they are listed as running
  // without a status check.
  for (const auto& f : forwards_.Added()) forwards.Rows.push_back({SessionForwards::Describe(*f), Lang::Tr("실행 중"), InfoTone::Connected});
  if (forwards.Rows.empty()) forwards.Rows.push_back({forwards.Title, Lang::Tr("없음")});
  sections.push_back(forwards);

  InfoSection term{Lang::Tr("터미널"), {}};
  term.Rows.push_back({Lang::Tr("크기"), std::to_string(link_.Cols()) + " × " + std::to_string(link_.Rows())});
  // The host's own override wins, then the general preference, then utf-8.
  std::string charset = Hosts::TermOverrides(host_).Choice(5).value_or(Base::Prefs::GetString(SshView::CharsetKey, "utf-8"));
  // A session flagged as UTF-8 shows that whatever the setting says; otherwise the configured
  // charset is shown.
  term.Rows.push_back({Lang::Tr("문자 집합"), s ? (utf8 ? std::string("UTF-8") : charset) : charset});
  term.Rows.push_back({Lang::Tr("터미널 종류"), Hosts::TermOverrides(host_).Choice(7).value_or(Base::Prefs::GetString(SshView::TermTypeKey, SshView::DefaultTermType))});
  sections.push_back(term);
  return sections;
}

void SshViewInfo::Show(QWidget* owner) {
  // The rows with their tones; the window follows the view while both are open.
  auto sections = [this] {
    std::vector<UI::InfoSection> out;
    for (const auto& section : Sections()) {
      UI::InfoSection shown{section.Title, {}};
      for (const auto& row : section.Rows) {
        // Stays unset for a row without a tone, leaving the colour to the window.
        std::optional<UI::Tone> tone;
        if (row.Tone == InfoTone::Connected) tone = UI::Ui::OkTone;
        if (row.Tone == InfoTone::Connecting) tone = UI::Ui::WarningTone;
        if (row.Tone == InfoTone::Ended) tone = UI::Ui::DangerTone;
        shown.Rows.push_back({row.Label, row.Value, tone});
      }
      out.push_back(std::move(shown));
    }
    return out;
  };
  std::string further;
  // The error is added only after the session has ended, so one left from an earlier attempt stays
  // out of a live session's window. It is read once on opening, unlike the rows.
  if (std::string e = link_.LastError(); !e.empty() && link_.State() == UI::ISessionView::Ended) further = e;
  UI::ConnInfo::Show(owner, host_.Title(), "SSH", sections, further, alive_);
}

}  // namespace Pylonar::Ssh
