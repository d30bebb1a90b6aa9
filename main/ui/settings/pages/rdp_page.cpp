// The remote desktop page: session defaults, then login protection and route keeping.
#include "main/ui/settings/pages/rdp_page.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <QPointer>
#include <QScreen>
#include <QStorageInfo>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/kit/qt_text.h"
#include "main/network/vpn_keep.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/keyboard_capture.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_sizing.h"
#include "main/rdp/session/rdp_view.h"
#include "main/service_link/secure_service.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/components.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/start/session_bar.h"

namespace Pylonar::UI {

using Base::Prefs;

namespace {
using Items = std::vector<std::pair<std::string, QString>>;

// The folders a session may share: none, the root of every mounted disk this PC can write to,
// and the stored folder when it is none of those (a folder picked by hand stays choosable).
Items ShareChoices(const std::string& stored) {
  // The empty key stands for no sharing and equals the default of the stored setting, so a fresh
  // setup selects this entry.
  Items items{{"", Tr("공유 안 함")}};
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    // The device test drops file systems without a disk behind them, such as tmpfs or proc, whose
    // device name does not begin with "/dev/".
    if (!v.isValid() || !v.isReady() || v.isReadOnly() || !v.device().startsWith("/dev/")) continue;
    std::string root = v.rootPath().toStdString();
    // One root can be listed more than once; the row needs distinct keys, so the first entry wins.
    if (std::none_of(items.begin(), items.end(), [&](const auto& i) { return i.first == root; }))
      items.push_back({root, Q(Base::Lang::TrFormat("디스크 {0}", root))});
  }
  // An empty setting matches the first entry and adds nothing. A stored "/home/me/share" that is
  // no disk root is appended last and stays selectable, even if the folder is not there at the
  // moment.
  if (std::none_of(items.begin(), items.end(), [&](const auto& i) { return i.first == stored; }))
    items.push_back({stored, Q(stored)});
  return items;
}

void Notify(const SettingsServices& services, const QString& text, bool ok, int ms) {
  if (services.notify) services.notify(text, ok, ms);
}
// Gives dialogs a parent window; a page already deleted yields null.
QWidget* Top(QWidget* page) { return page ? page->window() : nullptr; }
}  // namespace

// ---- The page ----

QWidget* RdpPage::Build(const SettingsPageContext& context) {
  QWidget* page = SettingRows::PageHead(Tr("원격 데스크톱"), Tr("새 RDP 연결의 기본값입니다. 열린 세션은 다음 연결부터 따릅니다."));
  // These two build change handlers that write the preference at once, so the page has no save
  // step. They capture the key as a bare pointer, which has to outlive the page: pass constants,
  // not the text of a temporary string.
  auto text = [](const char* key) { return [key](const std::string& k) { Prefs::SetString(key, k); }; };
  auto flag = [](const char* key) { return [key](bool v) { Prefs::SetBool(key, v); }; };

  QWidget* display = SettingRows::Section(page, Tr("연결과 화면"));
  SettingRows::ChoiceRow(display, Tr("화면 해상도"), Tr("창에 맞추면 창 크기가 바뀔 때 원격 화면도 바뀝니다."),
                         {{Rdp::RdpSizing::ResolutionFollow, Tr("창에 맞추기")}, {"720", "720p"}, {"1080", "1080p"}, {"1440", "1440p"}},
                         Prefs::GetString(Rdp::RdpSizing::ResolutionKey, Rdp::RdpSizing::ResolutionFollow),
                         text(Rdp::RdpSizing::ResolutionKey));
  {
    // Choice rows work with text keys while this setting is a number, so it is converted both
    // ways: 125 selects the key "125", and choosing that entry stores 125 again. 0 means following
    // this PC's scale.
    Items zoom{{"0", Tr("이 PC의 배율 따르기")}};
    for (int z : {100, 125, 150, 175, 200}) zoom.push_back({std::to_string(z), QString::number(z) + "%"});
    SettingRows::ChoiceRow(display, Tr("화면 배율"), {}, zoom, std::to_string(Prefs::RdpIntOption()), [](const std::string& k) {
      Prefs::SetRdpIntOption(std::atoi(k.c_str()));
    });
  }
  SettingRows::ChoiceRow(display, Tr("영상 압축"), Tr("서버가 지원하면 움직이는 화면을 동영상처럼 보냅니다."),
                         {{"auto", Tr("자동")}, {"always", Tr("늘 쓰기")}, {"off", Tr("끄기")}},
                         Prefs::GetString(Rdp::RdpView::GraphicsKey, "auto"), text(Rdp::RdpView::GraphicsKey));
  SettingRows::ChoiceRow(display, Tr("가벼운 연결"), Tr("원격 화면의 배경 그림, 테마와 움직임 효과를 끄고 연결합니다."),
                         {{Rdp::RdpView::LeanAlways, Tr("늘")},
                          {Rdp::RdpView::LeanMetered, Tr("데이터 요금제 네트워크에서만")},
                          {Rdp::RdpView::LeanOff, Tr("끄기")}},
                         Prefs::RdpTextOption(), text(Rdp::RdpView::LeanKey));

  QWidget* full = SettingRows::Section(page, Tr("전체 화면"));
  // Counted once, while the page is built, and used only in the description. A monitor plugged in
  // later does not change the text.
  int screens = static_cast<int>(QGuiApplication::screens().size());
  SettingRows::ToggleRow(full, Tr("모든 모니터 쓰기"), Q(Base::Lang::TrFormat("이 PC의 모니터 {0}개에 원격 화면을 펼칩니다.", screens)),
                         Prefs::GetBool(SessionBar::AllScreensKey, false), flag(SessionBar::AllScreensKey));

  QWidget* local = SettingRows::Section(page, Tr("로컬 자원"));
  SettingRows::ToggleRow(local, Tr("클립보드 나누기"), Tr("컴퓨터마다 따로 정한 값이 먼저 쓰입니다."),
                         Prefs::GetBool(Rdp::RdpView::ClipboardKey, true), flag(Rdp::RdpView::ClipboardKey));
  SettingRows::ChoiceRow(local, Tr("소리"), {}, {{"local", Tr("이 PC에서 재생")}, {"remote", Tr("원격 PC에서 재생")}, {"off", Tr("끄기")}},
                         Prefs::GetString(Rdp::RdpView::AudioKey, "local"), text(Rdp::RdpView::AudioKey));
  SettingRows::ToggleRow(local, Tr("마이크 보내기"), {}, Prefs::GetBool(Rdp::RdpView::MicrophoneKey, false),
                         flag(Rdp::RdpView::MicrophoneKey));
  {
    // Read once and used twice: ShareChoices makes sure the list contains this folder, and the row
    // then selects it.
    std::string shared = Prefs::GetString(Rdp::RdpView::SharedFolderKey, "");
    SettingRows::ChoiceRow(local, Tr("폴더 공유"), Tr("원격 PC에서 이 폴더가 드라이브로 보입니다."), ShareChoices(shared), shared,
                           text(Rdp::RdpView::SharedFolderKey), Tr("컴퓨터마다 폴더 공유를 끌 수 있습니다."));
  }

  QWidget* keys = SettingRows::Section(page, Tr("키보드"));
  SettingRows::ChoiceRow(keys, Tr("특수 키 조합 보내기"), Tr("Alt+Tab 같은 조합을 원격 PC로 보냅니다."),
                         {{Rdp::KeyboardCapture::Always, Tr("늘")},
                          {Rdp::KeyboardCapture::FullScreenOnly, Tr("전체 화면일 때만")},
                          {Rdp::KeyboardCapture::Never, Tr("보내지 않음")}},
                         Prefs::GetString(Rdp::KeyboardCapture::SettingKey, Rdp::KeyboardCapture::Default),
                         text(Rdp::KeyboardCapture::SettingKey));

  QWidget* net = SettingRows::Section(page, Tr("다시 연결과 네트워크"));
  SettingRows::ToggleRow(net, Tr("끊기면 다시 연결"), {}, Prefs::GetBool(Rdp::RdpView::AutoReconnectKey, true),
                         flag(Rdp::RdpView::AutoReconnectKey));
  {
    // The frame rates are stored as text, so unlike the scale they need no conversion. "0" stands
    // for no limit.
    Items fps{{"0", Tr("제한 없음")}};
    for (int f : {30, 20, 15}) fps.push_back({std::to_string(f), Q(Base::Lang::TrFormat("초당 {0}장", f))});
    SettingRows::ChoiceRow(net, Tr("데이터 요금제 네트워크의 화면 빈도"), {}, fps,
                           Prefs::GetString(Rdp::MeteredNet::FrameCapKey, Rdp::MeteredNet::FrameCapDefault),
                           text(Rdp::MeteredNet::FrameCapKey), Tr("휴대폰 테더링처럼 요금이 붙는 네트워크에서만 씁니다."));
  }
  // The button's handler outlives this function, so it keeps a pointer that turns null with the
  // page instead of a bare one.
  QPointer<QWidget> self(page);
  SettingRows::ButtonRow(net, Tr("믿은 서버 잊기"), QString(QChar(0x2715)), [self] {
    // Declining leaves the file untouched.
    if (!Dialogs::Ask(Top(self), Tr("믿은 서버를 잊을까요?"), Tr("다음 연결 때 서버 인증서를 다시 묻습니다."), Tr("잊기"), true)) return;
    std::error_code ec;
    // With an error code the call does not throw for a file system error, and a file that is
    // already missing is no error at all.
    std::filesystem::remove(Base::Storage::DataFolder() / Rdp::CertTrust::FileName, ec);
  });

  // Sections are added in the order of these calls, so the two closing ones have to follow the
  // rows above.
  ProtectSection::Build(page, context);
  RouteKeepSection(page, context);
  return page;
}

// ---- Route keeping ----

void RdpPage::SetRouteKeep(const std::shared_ptr<SettingsServices>& services, bool on) {
  // The preference is stored before the thread starts, so anything Refresh reads from it there is
  // already the new value. Refresh has its own thread to keep the UI free. The toast reports the
  // stored choice and does not wait for Refresh.
  Prefs::SetBool(Network::VpnKeep::EnabledKey, on);
  Base::App::Log(std::string("Settings: route keeping") + (on ? " on" : " off"));
  std::thread([] { Network::VpnKeep::Refresh(); }).detach();
  Notify(*services, on ? Tr("VPN을 켜도 내 기기로 가는 길을 지킵니다.") : Tr("경로 유지를 껐습니다."), true, 4500);
}

void RdpPage::RouteKeepSection(QWidget* page, const SettingsPageContext& context) {
  // Shared with the switch's handler and its thread, so a toast can still be asked for after the
  // page is gone.
  const std::shared_ptr<SettingsServices> services = SettingsPagesSetup::Of(context);
  SettingsOpener* opener = context.opener;
  QWidget* s = SettingRows::Section(page, Tr("경로 유지"), false,
                                    std::make_pair(Tr("경로 유지"), Tr("VPN이 모든 연결을 가져가도 내 다른 기기와 계정으로 가는 연결은 실제 네트워크로 나갑니다. 이 일은 Pylonar 서비스가 합니다.")));
  // Keeping routes takes both the user's preference and the service's own switch. With the
  // preference on and the service's switch off, the row shows off, and turning it on goes through
  // the service step below.
  bool stored = Prefs::GetBool(Network::VpnKeep::EnabledKey, false);
  bool serviceOn = Network::VpnKeep::ServiceSwitchOn();
  // Set while the code itself moves the switch, so the handler ignores that change. It is shared
  // because the handler and the helper inside it each hold a copy of the pointer.
  auto applying = std::make_shared<bool>(false);
  // The handler needs the switch, which exists only once ToggleRow returns. This shared slot
  // starts empty, is filled right after the call, and becomes null again when the switch is
  // deleted.
  auto holder = std::make_shared<QPointer<Switch>>();
  Switch* sw = SettingRows::ToggleRow(s, Tr("VPN 밖으로 내 기기 경로 지키기"), Tr("VPN을 쓰는 동안에도 다른 기기에 바로 연결됩니다."),
                                      stored && serviceOn, [services, applying, holder, opener](bool on) {
    if (*applying) return;
    // Moves the switch without running the handler's work, and does nothing once the switch is
    // gone.
    auto put = [applying, holder](bool v) {
      if (!*holder) return;
      *applying = true;
      (*holder)->SetOn(v);
      *applying = false;
    };
    // Switching off needs nothing of the service.
    if (!on) {
      SetRouteKeep(services, false);
      return;
    }
    // Switching on needs a current service. Otherwise the switch goes back to off, the preference
    // stays as it was, and the components open at the service if that is available.
    bool installed = ServiceLink::SecureService::IsInstalled();
    if (!installed || ServiceLink::SecureService::IsOutdated()) {
      put(false);
      Notify(*services, installed ? Tr("경로 유지에는 새 Pylonar 서비스가 필요합니다. 먼저 업데이트하세요.")
                       : Tr("경로 유지에는 Pylonar 서비스가 필요합니다. 먼저 설치하세요."),
             false, 8000);
      if (services->components)
        ComponentsPage::OpenComponents(*holder ? (*holder)->window() : nullptr, {Components::Service}, opener);
      return;
    }
    // The service's switch is off, so the row returns to off while the request runs and goes on
    // only when it succeeds. A failure or a declined start therefore leaves nothing to undo.
    if (!Network::VpnKeep::ServiceSwitchOn()) {
      put(false);
      // The service's own switch is set by an elevated start; the page may be gone by its end.
      std::thread([services, put] {
        bool ok = Network::VpnKeep::SwitchOnInService(services->routeKeepSwitch);
        // Back to the UI thread, where the switch may be touched. On success the handler is kept
        // quiet by put, so SetRouteKeep is called explicitly; it stores the choice even if the
        // page has closed meanwhile.
        UiTimer::Post([services, ok, put] {
          if (ok) {
            put(true);
            SetRouteKeep(services, true);
          } else {
            Notify(*services, Tr("서비스에서 경로 유지를 켜지 못했습니다."), false, 6000);
          }
        });
      }).detach();
      // The rest of this path runs in the posted callback; falling through would store the
      // preference before the service agreed.
      return;
    }
    // Service and its switch are both ready, so the preference is all that is left to set.
    SetRouteKeep(services, true);
  });
  *holder = sw;
  // At most one note is shown, the first that fits: routes being kept now, ready but with nothing
  // to keep, or no service installed. An installed service whose switch is off gets none while
  // nothing is active. The choice is made when the page is built, so using the switch afterwards
  // does not change the note.
  if (stored && Network::VpnKeep::Active())
    SettingRows::NoteRow(s, Tr("지금 내 기기로 가는 길을 실제 네트워크로 보내고 있습니다."));
  else if (stored && serviceOn)
    SettingRows::NoteRow(s, Tr("지금은 지킬 경로가 없습니다. VPN이 기본 경로를 가져가면 시작합니다."));
  else if (!ServiceLink::SecureService::IsInstalled())
    SettingRows::NoteRow(s, Tr("경로 유지에는 Pylonar 서비스가 필요합니다."));
}

}  // namespace Pylonar::UI
