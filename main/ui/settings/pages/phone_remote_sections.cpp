// The sections of the phone page about managing and controlling this PC from the person's other
// devices: PC management rights, the built-in remote desktop host with its virtual display, the
// remote-control permissions and remote window control with the devices already decided.
#include <algorithm>
#include <memory>
#include <thread>

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/panels/pc_manage.h"
#include "main/service_link/secure_service.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_parts.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/phone_page.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"
#include "main/ui/settings/settings_window.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Base::Prefs;
using Rdp = RdpHost::PylonarRdp;

namespace {
using Held = std::shared_ptr<SettingsServices>;

// Moves a switch without its handler acting on the change.
void Quietly(const std::shared_ptr<bool>& quiet, Switch* sw, bool on) {
  if (!sw) return;
  *quiet = true;
  sw->SetOn(on);
  *quiet = false;
}

void WorkThenPost(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Settings: phone page background work failed: ") + e.what());
    }
  }).detach();
}

void Announce(const SettingsServices& services) {
  if (auto fn = services.phone.announce) WorkThenPost(fn);
}

// The remote desktop host: its switches, the virtual display (installing its driver when it is
// switched on without one) and the error line of a failed installation.
void RdpHostSection(QWidget* page, const Held& sv) {
  QWidget* s = SettingRows::Section(page, Tr("내 기기용 원격 데스크톱"));
  SettingRows::ToggleRow(s, Tr("원격 데스크톱으로 이 PC 열기"), Tr("짝지은 기기와 계정의 기기가 이 PC에 원격 데스크톱으로 들어올 수 있습니다."),
                         Prefs::GetBool(Rdp::HostSetting, true), [](bool v) { Prefs::SetBool(Rdp::HostSetting, v); });
  SettingRows::ToggleRow(s, Tr("끝나면 이 PC 잠그기"), Tr("원격 세션이 끝나면 이 PC의 화면을 잠급니다."),
                         Prefs::GetBool(Rdp::LockAfterSetting, true), [](bool v) { Prefs::SetBool(Rdp::LockAfterSetting, v); });
  const bool available = sv->phone.displayAvailable && sv->phone.displayAvailable();
  auto busy = std::make_shared<bool>(false), quiet = std::make_shared<bool>(false);
  auto sw = std::make_shared<QPointer<Switch>>();
  auto* error = Ui::Text({}, 12, Ui::WarningTone, std::nullopt, true);
  error->setObjectName("phoneDisplayError");
  error->setTextFormat(Qt::PlainText);
  error->hide();
  QPointer<QLabel> err(error);
  const bool stored = Prefs::GetBool(Rdp::VirtualDisplaySetting, true);
  *sw = SettingRows::ToggleRow(s, Tr("가상 화면에 세션 띄우기"), Tr("원격 세션을 이 PC의 모니터 대신 가상 모니터에 띄웁니다."),
                               stored && available, [sv, busy, quiet, sw, err](bool on) {
    if (*quiet || *busy) return;
    if (err) err->hide();
    const bool have = sv->phone.displayAvailable && sv->phone.displayAvailable();
    if (!on || have || !sv->phone.installDisplay) {
      Prefs::SetBool(Rdp::VirtualDisplaySetting, on);
      return;
    }
    *busy = true;
    if (*sw) (*sw)->setEnabled(false);
    auto install = sv->phone.installDisplay;
    std::thread([install, busy, quiet, sw, err] {
      std::optional<std::string> problem;
      try {
        problem = install();
      } catch (const std::exception& e) {
        problem = Base::Lang::Tr("가상 화면 드라이버를 설치하지 못했습니다.");
        Base::App::Log(std::string("Settings: virtual display install failed: ") + e.what());
      }
      UiTimer::Post([problem, busy, quiet, sw, err] {
        // The result is stored also when the page is gone by now.
        Prefs::SetBool(Rdp::VirtualDisplaySetting, !problem);
        if (problem && err) {
          err->setText(Q(*problem));
          err->show();
        }
        if (*sw) {
          if (problem) Quietly(quiet, *sw, false);
          (*sw)->setEnabled(true);
        }
        *busy = false;
      });
    }).detach();
  });
  (*sw)->setObjectName("phoneVirtualDisplay");
  s->layout()->addWidget(error);
}

// The remote-control permissions: browser sessions (when the program serves them), the
// privileged service and the guard of the local console.
void RemoteControlSection(QWidget* page, const Held& sv) {
  QWidget* s = SettingRows::Section(page, Tr("원격 조종 허용"), true);
  auto& p = sv->phone;
  // The browser-session switches differ in the kind of session and what switching off does.
  struct WebRow {
    const char* key;
    QString label, hint;
    std::function<void()> off;
  };
  for (const WebRow& row : {WebRow{"webRemoteAllowed", Tr("브라우저에서 이 PC 조종"),
                                   Tr("내 계정으로 로그인한 브라우저가 이 PC를 보고 조종할 수 있습니다.") + "\n" + Tr("끄면 열린 브라우저 세션이 끝납니다."),
                                   p.endWebSession},
                            WebRow{"webRemoteAllowedOther", Tr("다른 사람의 브라우저 도움"),
                                   Tr("도움을 주는 사람의 브라우저가 이 PC를 조종할 수 있습니다.") + "\n" + Tr("끄면 열린 세션에 알립니다."),
                                   p.pokeWebSession},
                            WebRow{"webSshGateway", Tr("브라우저에서 SSH 게이트웨이"),
                                   Tr("내 계정으로 로그인한 브라우저가 이 PC를 거쳐 저장된 호스트의 터미널과 파일을 엽니다. 호스트 키가 이 PC에 기록된 서버만 열립니다.") + "\n" + Tr("끄면 열린 게이트웨이 세션이 끝납니다."),
                                   p.pokeWebSession}}) {
    if (!row.off) continue;
    const std::string key = row.key;
    auto off = row.off;
    SettingRows::ToggleRow(s, row.label, row.hint, Prefs::GetBool(key, false), [sv, key, off](bool v) {
      Prefs::SetBool(key, v);
      if (!v) off();
      Announce(*sv);
    });
  }
  if (p.serviceUsable) {
    auto quiet = std::make_shared<bool>(false);
    auto sw = std::make_shared<QPointer<Switch>>();
    Prefs::GetBool(ServiceLink::SecureService::UseSetting, true);
    *sw = SettingRows::ToggleRow(s, Tr("Pylonar 서비스 쓰기"),
                                 Tr("잠금 화면과 관리자 창도 원격에서 다룰 수 있게 합니다.") + QString(SettingRows::HelpSeparator) +
                                     Tr("서비스는 root로 돌면서 로그인 화면, 관리자 권한 창, USB 나누기를 맡습니다. 끄면 지금 로그인한 화면만 다룹니다."),
                                 p.serviceUsable(), [sv, quiet, sw](bool on) {
      if (*quiet) return;
      Prefs::SetBool(ServiceLink::SecureService::UseSetting, on);
      auto& svc = sv->phone;
      // The driver of the virtual display needs the service: switched off, it stays for it.
      const bool remove = !on && !(svc.displayAvailable && svc.displayAvailable());
      auto install = svc.installService;
      if (*sw) (*sw)->setEnabled(false);
      std::thread([sv, install, on, remove, quiet, sw] {
        try {
          if (install && (on || remove)) install(on);
        } catch (const std::exception& e) {
          Base::App::Log(std::string("Settings: service install failed: ") + e.what());
        }
        UiTimer::Post([sv, quiet, sw] {
          if (!*sw) return;
          (*sw)->setEnabled(true);
          Quietly(quiet, *sw, sv->phone.serviceUsable && sv->phone.serviceUsable());
        });
      }).detach();
    });
    (*sw)->setObjectName("phoneUseService");
  }
  SettingRows::ToggleRow(s, Tr("원격 조종 중에 이 PC의 입력 막기"),
                         Tr("누가 원격으로 조종하는 동안 이 PC의 키보드와 마우스가 듣지 않습니다.") + "\n" + Tr("원격 세션이 끝나면 다시 풀립니다."),
                         Prefs::GetBool(Rdp::GuardBlockSetting, true), [](bool v) { Prefs::SetBool(Rdp::GuardBlockSetting, v); });
  SettingRows::ToggleRow(s, Tr("원격 조종 중에 이 PC의 화면 가리기"),
                         Tr("옆 사람이 원격 작업을 볼 수 없게 모니터를 검게 합니다.") + "\n" + Tr("원격 세션이 끝나면 다시 보입니다."),
                         Prefs::GetBool(Rdp::GuardHideSetting, false), [](bool v) { Prefs::SetBool(Rdp::GuardHideSetting, v); });
}

struct Decided {
  Held sv;
  QPointer<QWidget> panel;
};

void DrawDecided(const std::shared_ptr<Decided>& d) {
  if (!d->panel) return;
  auto* v = qobject_cast<QVBoxLayout*>(d->panel->layout());
  ClearLayout(v);
  const auto allowed = Prefs::ListA(), refused = Prefs::ListB();
  if (allowed.empty() && refused.empty()) {
    auto* none = Ui::Text(Tr("아직 허용하거나 거절한 기기가 없습니다."), 12.5, Ui::SubTone, std::nullopt, true);
    none->setObjectName("phoneDecidedNone");
    v->addWidget(none);
    return;
  }
  const auto& devicesOf = d->sv->phone.devices;
  const auto devices = devicesOf ? devicesOf() : std::vector<Cloud::CloudDevice>{};
  auto row = [&](const std::string& id, bool allow) {
    auto* r = new QWidget;
    r->setObjectName("phoneDecidedRow");
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    auto* text = Ui::Text(SettingsHelpers::DeviceLabel(id, devices) + " · " + (allow ? Tr("늘 허용") : Tr("늘 거절")), 13,
                          allow ? Ui::TextTone : Ui::WarningTone, std::nullopt, true);
    text->setTextFormat(Qt::PlainText);
    h->addWidget(text, 1);
    auto* remove = Ui::GlyphButton(QString(QChar(0x2715)), Tr("다음에 다시 묻기"), 13);
    remove->setObjectName("phoneDecidedRemove");
    QObject::connect(remove, &QToolButton::clicked, remove, [d, id, allow] {
      auto list = allow ? Prefs::ListA() : Prefs::ListB();
      list.erase(std::remove(list.begin(), list.end(), id), list.end());
      allow ? Prefs::SetListA(list) : Prefs::SetListB(list);
      DrawDecided(d);
    });
    h->addWidget(remove, 0, Qt::AlignVCenter);
    v->addWidget(r);
  };
  for (const auto& id : allowed) row(id, true);
  for (const auto& id : refused) row(id, false);
}

// Remote window control is switched on only after the person at the PC proved to be the user:
// the biometric check, else the login password (never a bare yes).
void UiaSection(QWidget* page, const Held& sv) {
  QWidget* s = SettingRows::Section(page, Tr("다른 PC에서 창 조작"), true);
  using Companion::UiaHost;
  auto quiet = std::make_shared<bool>(false);
  auto sw = std::make_shared<QPointer<Switch>>();
  *sw = SettingRows::ToggleRow(s, Tr("내 다른 PC가 이 PC의 창을 읽고 누르기"),
                               Tr("요청마다 이 PC에서 허용할지 묻습니다. 늘 허용하거나 거절한 기기는 아래에 있습니다."),
                               Prefs::GetBool(UiaHost::SettingKey, false), [sv, quiet, sw](bool on) {
    if (*quiet) return;
    if (!on) {
      Prefs::SetBool(UiaHost::SettingKey, false);
      return;
    }
    if (Prefs::GetBool(UiaHost::SettingKey, false)) return;
    Quietly(quiet, *sw, false);
    PresenceCheck* check = sv->phone.presence;
    QWidget* window = *sw ? (*sw)->window() : nullptr;
    const QString reason = Tr("다른 PC의 창 조작을 켜려면 본인인지 확인합니다.");
    auto grant = [quiet, sw](const char* how) {
      Base::App::Log(std::string("Settings: remote window control ") + how);
      Prefs::SetBool(UiaHost::SettingKey, true);
      Quietly(quiet, *sw, true);
    };
    if (!check) {
      Base::App::Log("Settings: remote window control not switched on: no check of the person here");
      return;
    }
    QPointer<QWidget> win(window);
    check->Hello(window, reason, [check, win, reason, grant](std::optional<bool> hello) {
      if (hello == true) return grant("on after the biometric check");
      if (hello == false) {
        Base::App::Log("Settings: remote window control refused by the biometric check");
        return;
      }
      Base::App::Log("Settings: no biometric check here; asking for the login password");
      check->Password(win, reason, [grant](std::optional<bool> password) {
        if (password == true) return grant("on after the login password");
        Base::App::Log(password == false ? "Settings: remote window control refused by the password check"
                                         : "Settings: remote window control not switched on: no password check here");
      });
    });
  });
  (*sw)->setObjectName("phoneUia");
  auto d = std::make_shared<Decided>();
  d->sv = sv;
  QWidget* panel = RowsPanel("phoneDecided", 6, 2);
  d->panel = panel;
  DrawDecided(d);
  s->layout()->addWidget(panel);
}

}  // namespace

void PcManageSection::Build(QWidget* page) {
  using Companion::PcManage;
  QWidget* s = SettingRows::Section(page, Tr("PC 관리"));
  auto second = std::make_shared<QPointer<Switch>>();
  const bool allowed = Prefs::GetBool(PcManage::ManagementKey, true);
  SettingRows::ToggleRow(s, Tr("내 기기에서 이 PC 관리"), Tr("휴대폰과 다른 PC가 이 PC의 앱, 프로세스, 전원을 다룰 수 있습니다."), allowed,
                         [second](bool v) {
    Prefs::SetBool(PcManage::ManagementKey, v);
    if (*second) (*second)->setEnabled(v);
  });
  *second = SettingRows::ToggleRow(
      s, Tr("민감한 관리도 허용"),
      Tr("프로세스 끝내기, 명령 실행 같은 일도 허용합니다.") + QString(SettingRows::HelpSeparator) +
          Tr("민감한 관리는 이 PC의 파일과 프로그램을 바꿀 수 있는 일입니다. 잃어버린 휴대폰으로도 할 수 있으니 필요할 때만 켜세요."),
      Prefs::GetBool(PcManage::ExtraKey, false), [](bool v) { Prefs::SetBool(PcManage::ExtraKey, v); });
  (*second)->setObjectName("phoneManageSensitive");
  (*second)->setEnabled(allowed);
}

void RemoteControlSections::Build(QWidget* page, const std::shared_ptr<SettingsServices>& services) {
  RdpHostSection(page, services);
  RemoteControlSection(page, services);
  UiaSection(page, services);
}

}  // namespace Pylonar::UI
