#include "main/ui/tray/tray_menu_rows.h"

#include <algorithm>

#include "main/base/lang.h"
#include "main/base/lang_count.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::LangCount;

namespace {
bool Is(const std::function<bool()>& f) { return f && f(); }

constexpr const char* SessionGlyph = "\u25A3";
constexpr const char* TerminalGlyph = "\u276F";
constexpr const char* FavouriteGlyph = "\u2605";
constexpr const char* HostGlyphDesktop = "\u25A3";
constexpr const char* HostGlyphShell = "\u276F";
constexpr const char* GeneralGlyph = "\u25C7";
}  // namespace

std::vector<Hosts::Host> TrayMenuRows::RecentHosts(std::vector<Hosts::Host> hosts,
                                                   const std::function<bool(const std::string&)>& hasTab) {
  std::vector<Hosts::Host> kept;
  for (auto& h : hosts)
    if (!h.HasSourceHost() && !(hasTab && hasTab(h.Id))) kept.push_back(std::move(h));
  std::stable_sort(kept.begin(), kept.end(), [](const Hosts::Host& a, const Hosts::Host& b) {
    if (a.Favourite != b.Favourite) return a.Favourite;
    return a.LastConnected > b.LastConnected;
  });
  if (kept.size() > MaxHosts) kept.resize(MaxHosts);
  return kept;
}

std::vector<TrayMenuRows::Entry> TrayMenuRows::Build(const Source& s) {
  std::vector<Entry> out;
  auto separator = [&] { out.push_back({Kind::Separator}); };
  auto section = [&](std::string text) {
    Entry e{Kind::Section};
    e.label = std::move(text);
    out.push_back(std::move(e));
  };
  auto row = [&](std::string id, std::string glyph, std::string label, std::string sub, std::function<void()> action,
                 std::optional<int> tone = std::nullopt, Dots dots = Dots::None) {
    Entry e{Kind::Row, std::move(id), std::move(glyph), std::move(label), std::move(sub), tone, dots, std::move(action)};
    out.push_back(std::move(e));
  };

  // 1. The header with the account line.
  Entry header{Kind::Header};
  header.label = "Pylonar";
  if (Is(s.signedIn)) {
    header.sub = s.accountName ? s.accountName() : std::string();
    if (Is(s.waitingApproval)) header.sub += " " + Lang::Tr("(승인 대기 중)");
  } else {
    header.sub = Lang::Tr("로그인하지 않았습니다");
  }
  out.push_back(header);
  separator();

  // 2. The way back to the main window while its gate is up.
  const bool gated = Is(s.gated);
  if (gated) {
    row("return", "\u21A9", Lang::Tr("Pylonar로 돌아가기"), Lang::Tr("창에서 계정 단계를 마치세요"), s.bringToFront);
    separator();
  }

  // 3. Open sessions.
  std::vector<Session> sessions = (!gated && s.sessions) ? s.sessions() : std::vector<Session>{};
  bool listed = false;
  if (!sessions.empty()) {
    section(LangCount::Tr("열린 세션 {0}개", static_cast<int64_t>(sessions.size())));
    for (size_t i = 0; i < sessions.size() && i < MaxSessions; ++i) {
      auto activate = sessions[i].activate;
      auto front = s.bringToFront;
      row("session", sessions[i].ssh ? TerminalGlyph : SessionGlyph, sessions[i].title, "",
          [front, activate] {
            if (front) front();
            if (activate) activate();
          },
          std::nullopt, sessions[i].connected ? Dots::Connected : Dots::Unknown);
    }
    listed = true;
  }

  // 4. A browser watching this PC.
  if (auto viewer = s.webViewer ? s.webViewer() : std::nullopt) {
    row("web", "\u25C9", Lang::Tr("브라우저 원격이 연결되어 있습니다"), Lang::TrFormat("보는 사람: {0}", *viewer), s.pokeWeb,
        12);
    separator();
  }

  // 5. Recently used saved computers.
  if (!gated && s.hosts) {
    auto hosts = RecentHosts(s.hosts(), s.hasTab);
    if (!hosts.empty()) {
      section(Lang::Tr("최근 컴퓨터"));
      for (const auto& h : hosts) {
        std::optional<bool> reach = s.reachable ? s.reachable(h) : std::nullopt;
        Dots dots = !reach ? Dots::Unknown : (*reach ? Dots::Reachable : Dots::Unreachable);
        std::string glyph = h.Favourite ? FavouriteGlyph
                                        : (h.Protocol == Hosts::Protocol::SSH ? HostGlyphShell : HostGlyphDesktop);
        auto front = s.bringToFront;
        auto connect = s.connect;
        row("host", glyph, h.Title(), h.Endpoint(),
            [front, connect, h] {
              if (front) front();
              if (connect) connect(h);
            },
            h.Favourite ? std::optional<int>(11) : std::nullopt, dots);
      }
      listed = true;
    }
  }
  if (listed) separator();

  // 7. Quick tiles.
  if (!gated) {
    auto front = s.bringToFront;
    // A tile whose feature is not part of the program is left out; the settings tile always
    // shows (the window comes forward even before a settings window is joined to it).
    auto tile = [&](std::string id, std::string glyph, std::string label, std::function<void()> action, bool toFront) {
      if (!action) return;
      Entry e{Kind::Tile, std::move(id), std::move(glyph), std::move(label)};
      e.action = [front, action, toFront] {
        if (toFront && front) front();
        if (action) action();
      };
      out.push_back(std::move(e));
    };
    tile("quick", "\u26B2", Lang::Tr("빠른 연결"), s.quickOpen, true);
    // The tray's narrow tile takes the short form where a language has one.
    tile("add", "\u002B", Lang::TrContext("컴퓨터 추가#tray"), s.addHost, true);
    tile("codes", "\u25F7", "OTP", s.openCodes, false);
    tile("read", "\u2B1A", Lang::Tr("화면 읽기"), s.readScreen, false);
    auto settings = s.openSettings;
    tile("settings", "\u2699", Lang::Tr("설정"),
         [settings] {
           if (settings) settings(SettingsPage);
         },
         true);
    separator();
  }

  // 8. Action rows.
  row("support", GeneralGlyph, Lang::Tr("원격 지원 받기"), Lang::Tr("지원하는 사람에게 이 PC를 보여 줍니다"), s.startSupportMode);
  const bool signedIn = Is(s.signedIn);
  if (!gated && signedIn)
    row("help", "\u2661", Lang::Tr("원격 지원 돕기"), Lang::Tr("다른 사람의 PC에 연결해 돕습니다"), s.helpSomeone);
  if (!gated && signedIn && Is(s.playFriendOn))
    row("play", "\u25B7", Lang::Tr("친구와 게임하기"), Lang::Tr("브라우저로 친구를 초대합니다"), s.playFriend);
  if (Is(s.wallpaperOn))
    row("wallpaper", GeneralGlyph, Lang::Tr("움직이는 배경 끄기"), Lang::Tr("바탕 화면의 움직이는 배경을 멈춥니다"), s.wallpaperOff);
  if (Is(s.displaysRestorable))
    row("displays", GeneralGlyph, Lang::Tr("디스플레이 되돌리기"), Lang::Tr("가상 디스플레이를 끄고 저장된 배치로 돌아갑니다"),
        s.restoreDisplays);
  if (Is(s.windowHidden)) row("show", "\u25A2", Lang::Tr("창 열기"), "", s.bringToFront);
  auto confirm = s.confirmQuit;
  auto quit = s.quit;
  row("quit", "\u25C9", Lang::Tr("종료"), "",
      [confirm, quit] {
        if (confirm && !confirm()) return;
        if (quit) quit();
      },
      12);
  return out;
}

}  // namespace Pylonar::UI
