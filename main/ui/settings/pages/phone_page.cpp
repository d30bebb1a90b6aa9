// The phone and devices page: the sections in their order, this PC's name, access with the
// phone link's outside access (port and address applied 1500 ms after the last key), the USB
// receive rules, paired devices, the sealed OBS password, clipboard and phone content, received
// files.
#include "main/ui/settings/pages/phone_page.h"

#include <charconv>
#include <filesystem>
#include <memory>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/network/this_pc.h"
#include "main/phone/link/phone_link_prefs.h"
#include "main/serve/listener/host.h"
#include "main/serve/panels/obs_client.h"
#include "main/serve/phone/phone_receiver.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"
#include "main/usb/ui/usb_recv_dialog.h"

namespace Pylonar::UI {

using Base::Prefs;
using Link::PhoneReceiver;
namespace PhoneLinkPrefs = Link::PhoneLinkPrefs;

namespace {
using Held = std::shared_ptr<SettingsServices>;
// Gives null when the section's layout is not a vertical box; callers use the result unchecked, so
// they must pass a widget that has one.
QVBoxLayout* Rows(QWidget* section) { return qobject_cast<QVBoxLayout*>(section->layout()); }

// The outside-access inputs and their status line.
struct LinkInputs {
  Held sv;
  // These pointers turn null when the widgets are destroyed, and the functions below test them,
  // since a timer can still hold this state or its label then.
  QPointer<QLineEdit> port, address;
  QPointer<QLabel> statusLine;
  // The first timer waits for a pause in typing before the inputs are applied; the second waits
  // after a restart before the link's status is read.
  UiTimer debounce, status;
};

// Restarts the link after a setting changed. Callers must store the new value first, because the
// restart and the fallback below work from what is stored.
void ApplyLinkChanges(const std::shared_ptr<LinkInputs>& in) {
  auto& p = in->sv->phone;
  // The service's own answer wins; the stored switch is used only when no such service is set.
  const bool enabled = p.linkEnabled ? p.linkEnabled() : Prefs::GetBool(PhoneLinkPrefs::OutsideAccessKey, false);
  // With outside access off the status line is emptied at once instead of announcing a restart.
  if (in->statusLine) in->statusLine->setText(enabled ? Tr("연결을 다시 시작하는 중입니다…") : QString());
  // Called even when access was just turned off, so that the link picks up that change too.
  if (p.restartLink) p.restartLink();
  QPointer<QLabel> status = in->statusLine;
  // The timer belongs to the inputs, so its callback holds the services and the label but not the
  // inputs themselves; holding them would make the state keep itself alive.
  in->status.Start(PhonePage::StatusAfterMs, 0, [sv = in->sv, status] {
    if (status && sv->phone.linkStatus) status->setText(Q(sv->phone.linkStatus()));
  });
}

// Each input applies only a value that differs from the stored one.
bool ApplyPort(const std::shared_ptr<LinkInputs>& in) {
  if (!in->port) return false;
  // Gives nothing for an invalid port as well as for an unchanged one, so neither leads to a
  // restart.
  auto port = PhonePage::PortToStore(in->port->text(), Prefs::LinkPort());
  if (!port) return false;
  Prefs::SetLinkPort(*port);
  return true;
}
bool ApplyAddress(const std::shared_ptr<LinkInputs>& in) {
  if (!in->address) return false;
  const std::string text = in->address->text().trimmed().toStdString();
  // An empty address is a valid value and is stored like any other when it differs.
  if (text == Prefs::GetString(PhoneLinkPrefs::PublicHostKey, "")) return false;
  Prefs::SetString(PhoneLinkPrefs::PublicHostKey, text);
  return true;
}
void ApplyBoth(const std::shared_ptr<LinkInputs>& in) {
  // Enter can arrive while the typing timer still runs; stopping it avoids a needless second pass.
  in->debounce.Stop();
  // Both results are computed before they are combined, so a changed port can't cause the address
  // to be skipped, and changing both restarts the link once.
  const bool port = ApplyPort(in), address = ApplyAddress(in);
  if (port || address) ApplyLinkChanges(in);
}

void ThisPcSection(QWidget* page) {
  QWidget* s = SettingRows::Section(page, Tr("이 PC"));
  auto* name = Ui::Input(Q(Prefs::GetString(PhonePage::DeviceNameKey, "")), Q(Network::ThisPc::ComputerName()));
  name->setObjectName("phoneDeviceName");
  // This signal comes on Enter and on loss of focus, changed or not, so the text is compared with
  // the stored name before writing.
  QObject::connect(name, &QLineEdit::editingFinished, name, [name] {
    const std::string text = name->text().trimmed().toStdString();
    if (text != Prefs::GetString(PhonePage::DeviceNameKey, "")) Prefs::SetString(PhonePage::DeviceNameKey, text);
  });
  Rows(s)->addWidget(Ui::Field(Tr("다른 기기에 보이는 이름"), name, Tr("비워 두면 이 컴퓨터의 이름을 씁니다.")));
}

void AccessSection(QWidget* page, const std::shared_ptr<LinkInputs>& in) {
  QWidget* s = SettingRows::Section(page, Tr("연결 방법"));
  SettingRows::ToggleRow(s, Tr("알던 기기에 먼저 연결"), Tr("같은 네트워크에서 찾은 휴대폰에 이 PC가 먼저 연결합니다."),
                         Prefs::GetBool(PhoneLinkPrefs::DialPhonesKey, true), [](bool v) { Prefs::SetBool(PhoneLinkPrefs::DialPhonesKey, v); });
  SettingRows::ToggleRow(s, Tr("중계 서버로 연결"), Tr("같은 네트워크에 없는 기기와 중계 서버를 거쳐 연결합니다."),
                         Prefs::GetBool(PhoneLinkPrefs::RemoteLinesKey, true), [](bool v) { Prefs::SetBool(PhoneLinkPrefs::RemoteLinesKey, v); });
  SettingRows::ToggleRow(s, Tr("내 다른 기기에 이 PC 내주기"), Tr("끄면 휴대폰과 다른 PC가 이 PC의 화면, USB, 드라이브를 쓰지 못합니다."),
                         Prefs::GetBool(PhonePage::CompanionAccessKey, true), [](bool v) { Prefs::SetBool(PhonePage::CompanionAccessKey, v); });

  // The stored switch sets three things at build time: the arrow on the button, whether the
  // advanced panel starts open, and whether the port and address fields show.
  const bool outside = Prefs::GetBool(PhoneLinkPrefs::OutsideAccessKey, false);
  auto* more = Ui::Button(Tr("고급"), false, QString(QChar(outside ? 0x25B4 : 0x25BE)));
  more->setObjectName("phoneAdvanced");
  auto* moreRow = new QWidget;
  auto* mh = new QHBoxLayout(moreRow);
  mh->setContentsMargins(0, 12, 0, 0);
  mh->addWidget(more);
  mh->addStretch(1);
  Rows(s)->addWidget(moreRow);

  auto* advanced = new QWidget;
  advanced->setObjectName("phoneAdvancedPanel");
  auto* av = new QVBoxLayout(advanced);
  av->setContentsMargins(0, 0, 0, 0);
  av->setSpacing(0);
  Rows(s)->addWidget(advanced);
  // Created before the switch row so that its callback can refer to the fields, but added to the
  // panel after it so that they appear below.
  auto* fields = new QWidget;
  fields->setObjectName("phonePortFields");
  QPointer<QWidget> f(fields);
  SettingRows::ToggleRow(advanced, Tr("밖에서 이 PC로 직접 연결 받기"),
                         Tr("공유기 밖의 내 기기가 아래 포트로 이 PC에 바로 연결합니다.") + "\n" +
                             Tr("공유기가 포트를 열어 주지 않으면 공유기에서 직접 열어야 합니다."),
                         outside, [f, in](bool v) {
    // The switch is stored before the link restarts, because ApplyLinkChanges may read it back.
    Prefs::SetBool(PhoneLinkPrefs::OutsideAccessKey, v);
    if (f) f->setVisible(v);
    ApplyLinkChanges(in);
  });
  auto* fv = new QVBoxLayout(fields);
  fv->setContentsMargins(0, 6, 0, 0);
  fv->setSpacing(8);
  auto* port = Ui::Input(QString::number(Prefs::LinkPort()), {});
  port->setObjectName("phoneLinkPort");
  port->setFixedWidth(90);
  auto* address = Ui::Input(Q(Prefs::GetString(PhoneLinkPrefs::PublicHostKey, "")), Tr("예: home.example.net"));
  address->setObjectName("phoneLinkAddress");
  in->port = port;
  in->address = address;
  fv->addWidget(Ui::Field(Tr("포트"), port));
  fv->addWidget(Ui::Field(Tr("밖에서 부르는 주소"), address, Tr("비워 두면 공유기나 주소 확인 서비스에서 알아냅니다.")));
  // Read once while building; later text comes from ApplyLinkChanges.
  auto* status = Ui::Text(in->sv->phone.linkStatus ? Q(in->sv->phone.linkStatus()) : QString(), 12, Ui::SubTone, std::nullopt, true);
  status->setObjectName("phoneLinkStatus");
  status->setTextFormat(Qt::PlainText);
  in->statusLine = status;
  fv->addWidget(status);
  advanced->layout()->addWidget(fields);
  // Set only after the fields have a parent, as showing a parentless widget would open it as a
  // window.
  fields->setVisible(outside);

  // The typing timer lives inside the inputs, so a callback holding them strongly would form a
  // cycle and they would never be freed.
  std::weak_ptr<LinkInputs> weak = in;
  // Run on each keystroke. Typing 8, 80, 808 and 8080 without a pause leads to one apply with 8080
  // instead of four link restarts.
  auto restart = [weak] {
    if (auto i = weak.lock()) i->debounce.Start(PhonePage::DebounceMs, 0, [weak] {
        if (auto j = weak.lock()) ApplyBoth(j);
      });
  };
  for (QLineEdit* box : {port, address}) {
    // Fires for the user's edits only, so text set by code doesn't start the timer.
    QObject::connect(box, &QLineEdit::textEdited, box, [restart](const QString&) { restart(); });
    // Enter applies both boxes at once. The editingFinished that Qt sends right after it finds the
    // values already stored and does nothing more.
    QObject::connect(box, &QLineEdit::returnPressed, box, [weak] {
      if (auto i = weak.lock()) ApplyBoth(i);
    });
  }
  // Leaving the box applies its value without waiting for the timer. When the timer fires later,
  // the port no longer differs, so it causes no second restart.
  QObject::connect(port, &QLineEdit::editingFinished, port, [weak] {
    if (auto i = weak.lock(); i && ApplyPort(i)) ApplyLinkChanges(i);
  });
  QObject::connect(address, &QLineEdit::editingFinished, address, [weak] {
    if (auto i = weak.lock(); i && ApplyAddress(i)) ApplyLinkChanges(i);
  });

  advanced->setVisible(outside);
  QPointer<QWidget> a(advanced);
  QObject::connect(more, &QPushButton::clicked, more, [a, more] {
    if (!a) return;
    // Uses the panel's own hidden flag. isVisible would also be false while a parent is hidden,
    // and the toggle would then go wrong.
    a->setVisible(a->isHidden());
    // The arrow first comes as the button's icon; from the first click on it is part of the text,
    // so the icon is cleared to avoid showing two.
    more->setIcon({});
    // Read after the flip, so it matches the new state: down for closed, up for open.
    more->setText(Tr("고급") + " " + QString(QChar(a->isHidden() ? 0x25BE : 0x25B4)));
  });
}

void PairedSection(QWidget* page, const Held& sv) {
  QWidget* s = SettingRows::Section(page, Tr("짝지은 기기"));
  auto& p = sv->phone;
  using Companion::CompanionHost;
  SettingRows::ToggleRow(s, Tr("같은 네트워크의 기기와 짝짓기"),
                         Tr("같은 네트워크의 휴대폰이 계정 없이 이 PC를 찾아 짝지을 수 있습니다.") + "\n" + Tr("짝지을 때 이 PC에 보이는 숫자를 넣습니다."),
                         Prefs::GetBool(CompanionHost::HostSwitchKey, false), [sv](bool v) {
    Prefs::SetBool(CompanionHost::HostSwitchKey, v);
    // The switch is stored before the host is told to refresh.
    if (sv->phone.refreshHost) sv->phone.refreshHost();
  });
  if (p.paired) {
    // The rows are built once with the page; a device paired or connected later doesn't change
    // them.
    for (const auto& [id, name] : p.paired()) {
      auto* row = new QWidget;
      row->setObjectName("phonePairedRow");
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 8, 0, 0);
      h->addWidget(Ui::IconText(QString(QChar(0x25AF)), 14, Ui::SubTone), 0, Qt::AlignVCenter);
      h->addSpacing(8);
      const bool live = p.connected && p.connected(id);
      // A device without a name shows the first eight characters of its id, so 0123456789ab
      // appears as 01234567; a shorter id is shown whole.
      auto* label = Ui::Text(Q(name.empty() ? id.substr(0, 8) : name) + (live ? " · " + Tr("연결됨") : QString()), 13);
      label->setTextFormat(Qt::PlainText);
      h->addWidget(label, 1, Qt::AlignVCenter);
      auto* forget = Ui::Button(Tr("잊기"), false);
      forget->setObjectName("phonePairedForget");
      QPointer<QWidget> r(row);
      // Copies for the click handler, because the list being looped over is gone by the time the
      // button is pressed.
      std::string deviceId = id, deviceName = name;
      QObject::connect(forget, &QPushButton::clicked, forget, [sv, r, deviceId, deviceName] {
        if (!Dialogs::Ask(r ? r->window() : nullptr, Q(Base::Lang::TrFormat("{0}을(를) 잊을까요?", deviceName)),
                          Tr("이 기기는 다시 짝지어야 이 PC에 들어올 수 있고, 지금 열린 연결은 끝납니다."), Tr("잊기"), true))
          return;
        if (sv->phone.forget) sv->phone.forget(deviceId);
        // Hidden, not deleted, since the button whose click is being handled sits inside this row.
        if (r) r->hide();
      });
      h->addWidget(forget, 0, Qt::AlignVCenter);
      Rows(s)->addWidget(row);
    }
  }
  if (p.helpLink) {
    SettingRows::ButtonRow(s, Tr("짝짓기 도움말"), QString("?"), [sv] {
      // Tested again at the click because the services are shared and may have changed since the
      // row was built.
      if (sv->phone.helpLink) SettingsHelpers::ShellOpen(sv->phone.helpLink());
    });
  }
}

void ObsSection(QWidget* page) {
  QWidget* s = SettingRows::Section(page, Tr("OBS"));
  SettingRows::NoteRow(s, Tr("휴대폰에서 이 PC의 OBS 방송과 녹화를 다룰 수 있습니다.") + "\n" +
                              Tr("OBS의 WebSocket 서버 설정에 있는 비밀번호를 넣으세요."));
  auto* box = Ui::Input(Q(PhonePage::ObsPassword()), Tr("WebSocket 서버 비밀번호"));
  box->setObjectName("phoneObsPassword");
  box->setEchoMode(QLineEdit::Password);
  // The style sheet wants the character's code in decimal: 0x2022 is written as 8226, the bullet.
  box->setStyleSheet(QString("lineedit-password-character: %1;").arg(0x2022));
  QObject::connect(box, &QLineEdit::editingFinished, box, [box] {
    // Not trimmed, unlike the name and address boxes, because spaces can be part of a password.
    // Clearing the box passes on an empty string.
    const std::string clear = box->text().toStdString();
    if (clear != PhonePage::ObsPassword()) PhonePage::StoreObsPassword(clear);
  });
  Rows(s)->addWidget(Ui::Field(Tr("비밀번호"), box));
}

void ContentSections(QWidget* page) {
  QWidget* clip = SettingRows::Section(page, Tr("클립보드"));
  SettingRows::ToggleRow(clip, Tr("휴대폰과 클립보드 나누기"),
                         Tr("같은 네트워크의 휴대폰과 복사한 글을 주고받습니다.") + "\n" + Tr("비밀번호처럼 보이는 글은 보내지 않습니다."),
                         Prefs::GetBool(PhoneReceiver::ClipboardSyncKey, false),
                         [](bool v) { Prefs::SetBool(PhoneReceiver::ClipboardSyncKey, v); });
  QWidget* content = SettingRows::Section(page, Tr("휴대폰이 보낸 것"));
  const QString hint = Tr("받으면 이 PC의 클립보드에 넣습니다.");
  SettingRows::ToggleRow(content, Tr("글 받기"), hint, Prefs::GetBool(PhoneReceiver::TextToClipboardKey, true),
                         [](bool v) { Prefs::SetBool(PhoneReceiver::TextToClipboardKey, v); });
  SettingRows::ToggleRow(content, Tr("사진 받기"), hint, Prefs::GetBool(PhoneReceiver::PictureToClipboardKey, true),
                         [](bool v) { Prefs::SetBool(PhoneReceiver::PictureToClipboardKey, v); });
}

// Which devices may lend USB devices to this PC, in their own dialog.
void UsbSection(QWidget* page, const Held& sv) {
  QWidget* s = SettingRows::Section(page, Tr("USB 받기"));
  auto* b = SettingRows::ButtonRow(s, Tr("USB 받기 규칙…"), QString(QChar(0x2301)), [sv, page] {
    // The receiving service is read at the click, so the dialog gets the one set at that time.
    Usb::UsbRecvDialog::Open(page->window(), sv->phone.usbReceiving);
  });
  b->setObjectName("phoneUsbReceiveRules");
  SettingRows::NoteRow(s, Tr("내 다른 기기가 빌려준 USB 장치를 받을지 기기와 장치마다 정합니다."));
}

void ReceivedSection(QWidget* page, const Held& sv) {
  QWidget* s = SettingRows::Section(page, Tr("받은 파일"));
  auto* folder = Ui::Text(Q(Prefs::DownloadFolder().string()), 13);
  folder->setObjectName("phoneDownloadFolder");
  folder->setTextFormat(Qt::PlainText);
  folder->setMinimumWidth(0);
  // With its width ignored by the layout, a long path is cut off instead of widening the page; the
  // tip then shows it in full.
  folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The tip reads the setting each time it is asked, so it stays right after the folder is
  // changed.
  Ui::TipWhenTrimmed(folder, [] { return Q(Prefs::DownloadFolder().string()); }, {folder});
  Rows(s)->addWidget(folder);
  SettingRows::ToggleRow(s, Tr("받은 뒤 폴더 열기"), {}, Prefs::GetBool(PhoneReceiver::OpenDownloadsKey, false),
                         [](bool v) { Prefs::SetBool(PhoneReceiver::OpenDownloadsKey, v); });
  auto* bar = new QWidget;
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 14, 0, 0);
  h->setSpacing(8);
  h->addStretch(1);
  auto* change = Ui::Button(Tr("폴더 바꾸기"), false);
  change->setObjectName("phoneChangeFolder");
  auto* open = Ui::Button(Tr("열기"), false);
  open->setObjectName("phoneOpenFolder");
  QPointer<QLabel> shown(folder);
  QObject::connect(change, &QPushButton::clicked, change, [sv, shown, change] {
    auto& pick = sv->phone.pickFolders;
    if (!pick) return;
    std::error_code ec;
    const auto current = Prefs::DownloadFolder();
    auto chosen = pick(change->window(), Tr("받은 파일을 둘 폴더"), false,
                       std::filesystem::is_directory(current, ec) ? current.string() : std::string());
    // Ends here when the dialog was cancelled or the choice is not an absolute local path; only
    // the first chosen folder is used.
    if (chosen.empty() || chosen.front().empty() || chosen.front()[0] != '/') return;
    Prefs::SetDownloadFolder(chosen.front());
    if (shown) shown->setText(Q(chosen.front()));
  });
  QObject::connect(open, &QPushButton::clicked, open, [] {
    const auto folderPath = Prefs::DownloadFolder();
    std::error_code ec;
    // The folder may not exist yet, so it is created before opening. An error is collected in the
    // code instead of being thrown.
    std::filesystem::create_directories(folderPath, ec);
    SettingsHelpers::ShellOpen(folderPath.string());
  });
  h->addWidget(change);
  h->addWidget(open);
  Rows(s)->addWidget(bar);
}

}  // namespace

// Returns the port to store, or nothing when there is nothing to change. With 8000 stored, " 8001
// " gives 8001, while "8000", "0" and "70000" give nothing.
std::optional<int32_t> PhonePage::PortToStore(const QString& text, int32_t stored) {
  const std::string t = text.trimmed().toStdString();
  int32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number: "80a" stops at the letter, before the end, and is refused. So
  // are "+80", since from_chars takes no plus sign, and numbers too large for 32 bits.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (v < 1 || v > 65535 || v == stored) return std::nullopt;
  return v;
}

void PhonePage::StoreObsPassword(const std::string& clear) {
  // A failed store is only logged, and the message leaves the password out.
  if (!Companion::ObsClient::StorePassword(clear)) Base::App::Log("Settings: the OBS password is not stored: no vault is open");
}

std::string PhonePage::ObsPassword() { return Companion::ObsClient::StoredPassword(); }

QWidget* PhonePage::Build(const SettingsPageContext& context) {
  QWidget* page = SettingRows::PageHead(Tr("휴대폰과 기기"), Tr("내 휴대폰과 다른 PC가 이 PC를 찾고 쓰는 방법입니다."));
  const Held sv = SettingsPagesSetup::Of(context);
  auto inputs = std::make_shared<LinkInputs>();
  // Must be set before the sections are built, because AccessSection reads the link status through
  // it.
  inputs->sv = sv;
  // The page holds its inputs' state while it lives.
  auto* keeper = new QObject(page);
  // The connection owns a strong reference to the inputs. When the page is destroyed it deletes
  // the keeper, which stops both timers and then lets go of this reference, so no apply or status
  // update runs afterwards.
  QObject::connect(keeper, &QObject::destroyed, [inputs] {
    inputs->debounce.Stop();
    inputs->status.Stop();
  });
  // The order of these calls is the order of the sections on the page.
  ThisPcSection(page);
  AccessSection(page, inputs);
  UsbSection(page, sv);
  PhoneFilesSection::Build(page, sv, context.forSearch);
  PcManageSection::Build(page);
  RemoteControlSections::Build(page, sv);
  PairedSection(page, sv);
  ObsSection(page);
  ContentSections(page);
  ReceivedSection(page, sv);
  QWidget* last = SettingRows::Section(page, Tr("알아 둘 것"));
  SettingRows::NoteRow(last, Tr("휴대폰 앱은 이 PC와 같은 계정으로 로그인해야 찾을 수 있습니다.") + "\n" +
                                 Tr("같은 네트워크에 없으면 중계 서버나 직접 연결로 이어집니다."));
  return page;
}

}  // namespace Pylonar::UI
