// The first page of the settings window: how the main window behaves, start-up, the app lock
// with its PIN and the phones that may unlock it, updates and the global shortcuts.
#include "main/ui/settings/pages/general_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/signals2/connection.hpp>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/kit/qt_text.h"
#include "main/releases/release_check.h"
#include "main/security/pin_lock.h"
#include "main/security/unlock_phones.h"
#include "main/ui/desktop/global_hotkey.h"
#include "main/ui/devices/transfer_windows.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/home_shots.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_parts.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/transfers/panel_state.h"
#include "main/ui/transfers/transfer_panel.h"
#include "main/ui/tray/send_to.h"
#include "main/ui/vault/vault_rules.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Base::Prefs;
using Security::AppLock;
using Security::UnlockPhones;

namespace {

// The settings of the readers this page serves.
constexpr const char* CloseToTrayKey = MainWindow::CloseToTrayKey;
// These names are aliases of the readers' own constants, so a key changed at its reader changes
// here too and the page cannot write a setting that the reader does not look at.
constexpr const char* TabsBelowKey = MainWindow::TabsBelowKey;
constexpr const char* KeepSidePanelKey = MainWindow::KeepSidePanelKey;
constexpr const char* ConfirmQuitKey = MainWindow::ConfirmQuitKey;
constexpr const char* HomeLayoutKey = HomePane::LayoutKey;
constexpr const char* HomeLayoutNormal = HomePane::LayoutNormal;
constexpr const char* HomeLayoutWide = HomePane::LayoutWide;
constexpr const char* SnapshotsKey = HomeShots::SettingKey;
constexpr const char* TagBarKey = VaultKeys::TagBar;
constexpr const char* TransferModeKey = TransferPanel::PopupModeKey;
constexpr const char* TransferAuto = PanelState::AutomaticText;
constexpr const char* TransferOpen = PanelState::OpenText;
constexpr const char* TransferManual = PanelState::ManualText;
constexpr const char* TransferPlaceKey = TransferFloat::PositionKey;
constexpr const char* TransferBottom = TransferFloat::Bottom;
constexpr const char* SendToKey = SendTo::SettingKey;
constexpr const char* AutoUpdateKey = Releases::Updater::AutoCheckKey;
const QString LockGlyph(QChar(0x2302));

// The panel of unlock phones follows the phone-unlock list while it exists.
class UnlockPhonesPanel : public QWidget {
 public:
  UnlockPhonesPanel() {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 14, 0, 0);
    v->setSpacing(2);
    Render();
    // The rebuild is posted instead of run inside the signal. It thereby happens on the UI thread,
    // and a button of the panel whose click caused the change is not destroyed in the middle of
    // its own handler. A posted call can still be queued when the panel dies, after the connection
    // is cut, so it checks both the token and the pointer first.
    changed_ = UnlockPhones::Changed.connect([alive = std::weak_ptr<bool>(alive_), self = QPointer<UnlockPhonesPanel>(this)] {
      UiTimer::Post([alive, self] {
        if (!alive.expired() && self) self->Render();
      });
    });
  }
  void Render() { GeneralPage::RenderUnlockPhones(this); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Declared last, so it is destroyed first: no new signal can arrive while the other members go
  // away.
  boost::signals2::scoped_connection changed_;
};

// The app lock's buttons follow the PIN wherever it is set or removed: in another copy of this
// page (the settings search's own) as well.
class LockButtonsPanel : public QWidget {
 public:
  explicit LockButtonsPanel(std::shared_ptr<SettingsServices> services) : services_(std::move(services)) {
    setLayout(new QHBoxLayout);
    layout()->setContentsMargins(0, 14, 0, 0);
    layout()->setSpacing(8);
  }
  // Draws the buttons for the first time and begins to follow the PIN. It is separate from the
  // constructor because the combo of lock modes is made after the panel. The combo is held as a
  // QPointer, since either of the two may be destroyed first; the drawing code accepts null for
  // it.
  void Follow(QComboBox* modes) {
    modes_ = modes;
    GeneralPage::RenderLockButtons(services_, this, modes);
    changed_ = AppLock::PinChanged.connect([alive = std::weak_ptr<bool>(alive_), self = QPointer<LockButtonsPanel>(this)] {
      UiTimer::Post([alive, self] {
        if (!alive.expired() && self) GeneralPage::RenderLockButtons(self->services_, self, self->modes_);
      });
    });
  }

 private:
  std::shared_ptr<SettingsServices> services_;
  QPointer<QComboBox> modes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  boost::signals2::scoped_connection changed_;
};

}  // namespace

// The stored value and the label of each mode. The number strings are minutes, so 60 is the one
// hour entry. AutoLockNever must stay first: SelectLockMode falls back to index 0 when it cannot
// find it.
std::vector<std::pair<std::string, QString>> GeneralPage::LockModes() {
  return {{AppLock::AutoLockNever, Tr("자동으로 잠그지 않음")},
          {AppLock::LockOnHide, Tr("창을 숨기면 잠금")},
          {"5", Tr("5분 동안 입력이 없으면 잠금")},
          {"10", Tr("10분 동안 입력이 없으면 잠금")},
          {"30", Tr("30분 동안 입력이 없으면 잠금")},
          {"60", Tr("1시간 동안 입력이 없으면 잠금")}};
}

// Empties the panel's layout and fills it from the current PIN state, so it can be called as often
// as needed. Without a PIN there is at most the button that sets one; with a PIN come the ones to
// lock now and to remove it. The panel must already have a QHBoxLayout. The handlers hold panel
// and combo as QPointers, because their dialogs run an event loop in which the settings window may
// go away.
void GeneralPage::RenderLockButtons(std::shared_ptr<SettingsServices> services, QWidget* panel, QComboBox* modes) {
  ClearLayout(panel->layout());
  auto* h = qobject_cast<QHBoxLayout*>(panel->layout());
  QPointer<QWidget> self(panel);
  QPointer<QComboBox> combo(modes);
  auto rebuild = [services, self, combo] {
    if (self) RenderLockButtons(services, self, combo);
  };
  h->addStretch(1);
  auto edit = [services, self, rebuild] {
    // Redraws only when editPin reports that a PIN was stored; a cancelled dialog leaves the
    // buttons as they are.
    if (services->editPin && services->editPin(self ? self->window() : nullptr)) rebuild();
  };
  if (services->editPin) {
    auto* set = Ui::Button(AppLock::IsSet() ? Tr("PIN 바꾸기") : Tr("PIN 설정"), false, LockGlyph);
    set->setObjectName("settingsPinEdit");
    QObject::connect(set, &QPushButton::clicked, set, edit);
    h->addWidget(set);
  }
  // Locking and removing make sense only with a PIN, so the row ends here without one.
  if (!AppLock::IsSet()) return;
  auto* lock = Ui::Button(Tr("지금 잠그기"), false);
  QObject::connect(lock, &QPushButton::clicked, lock, [] { AppLock::Lock(); });
  h->addWidget(lock);
  auto* remove = Ui::Button(Tr("PIN 지우기"), false);
  remove->setObjectName("settingsPinRemove");
  QObject::connect(remove, &QPushButton::clicked, remove, [self, combo, rebuild] {
    if (!Dialogs::Ask(self ? self->window() : nullptr, Tr("PIN을 지울까요?"),
                      Tr("앱 잠금이 꺼지고 자동 잠금도 꺼집니다."), Tr("지우기"), true))
      return;
    AppLock::SetPin("");
    // Automatic locking goes off together with the PIN, as the question announced. The combo is
    // then moved to the same value, so the page does not go on showing, say, 5 minutes.
    Prefs::SetString(AppLock::AutoLockKey, AppLock::AutoLockNever);
    if (combo) SelectLockMode(combo);
    rebuild();
  });
  h->addWidget(remove);
}

// Puts the combo on the mode that never locks, without telling its handler. With signals on, the
// handler would take this for a choice by the person, store it and redraw the buttons.
void GeneralPage::SelectLockMode(QComboBox* modes) {
  int i = modes->findData(QString(AppLock::AutoLockNever));
  QSignalBlocker quiet(modes);
  modes->setCurrentIndex(i < 0 ? 0 : i);
}

// Draws the phones in three passes over the approved map and the pending ids. Approved phones come
// first, with a button to withdraw them; then new phones, with a button to allow them; then one
// more button for each approved phone that has asked again. With a and b approved and b and c
// pending, the rows are a, b marked as a new request, c marked with its allow button, and last a
// button that allows b. The handlers change only the list; the redraw comes through its signal.
void GeneralPage::RenderUnlockPhones(QWidget* panel) {
  ClearLayout(panel->layout());
  auto* v = qobject_cast<QVBoxLayout*>(panel->layout());
  v->addWidget(Ui::Text(Tr("앱 잠금을 풀 수 있는 휴대폰"), 12.5, Ui::SubTone));
  auto approved = UnlockPhones::List();
  auto pending = UnlockPhones::Pending();
  if (approved.empty() && pending.empty()) {
    v->addWidget(Ui::Text(Tr("아직 잠금 풀기를 요청한 휴대폰이 없습니다. 휴대폰 앱에서 요청하면 여기에 보입니다."), 13,
                          Ui::SubTone, std::nullopt, true));
    return;
  }
  // Pending requests are a plain list of ids, searched for each approved phone to decide on the
  // mark.
  auto isPending = [&](const std::string& id) { return std::find(pending.begin(), pending.end(), id) != pending.end(); };
  auto row = [&](const QString& label, Tone tone) {
    auto* r = new QWidget;
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* t = Ui::Text(label, 13, tone);
    // A phone's name is free text, so it is shown as it stands and markup in it is not
    // interpreted.
    t->setTextFormat(Qt::PlainText);
    h->addWidget(t, 1);
    v->addWidget(r);
    return h;
  };
  for (const auto& [id, name] : approved) {
    QString label = Q(name);
    if (isPending(id)) label += " " + Tr("(새 요청)");
    auto* h = row(label, Ui::TextTone);
    // The handler outlives the lists read above, so it keeps its own copy of the id.
    std::string phone = id;
    auto* remove = Ui::GlyphButton(QString(QChar(0x2715)), Tr("이 휴대폰의 잠금 풀기를 거둡니다"), 13);
    // Removed outright, so that the phone can ask again and be approved again.
    QObject::connect(remove, &QToolButton::clicked, remove, [phone] { UnlockPhones::Remove(phone); });
    h->addWidget(remove);
  }
  for (const auto& id : pending) {
    // Phones on both lists already have a row from the first pass and get their button in the last
    // one.
    if (approved.count(id)) continue;
    auto name = UnlockPhones::NameOf(id);
    // A phone without a known name is shown by its id, so that the request can still be told from
    // others.
    auto* h = row(Q(name.value_or(id)) + " " + Tr("(새 요청)"), Ui::AccentTone);
    std::string phone = id;
    auto* approve = Ui::Button(Tr("허용"), false);
    QObject::connect(approve, &QPushButton::clicked, approve, [phone] { UnlockPhones::Approve(phone); });
    h->addWidget(approve);
  }
  for (const auto& id : pending) {
    // Only phones on both lists are left here, so the lookup of the name with at() below cannot
    // fail.
    if (!approved.count(id)) continue;
    std::string phone = id;
    auto* b = Ui::Button(Q(Base::Lang::TrFormat("{0}의 요청 허용", approved.at(id))), false);
    QObject::connect(b, &QPushButton::clicked, b, [phone] { UnlockPhones::Approve(phone); });
    auto* r = new QWidget;
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 4, 0, 0);
    h->addStretch(1);
    h->addWidget(b);
    v->addWidget(r);
  }
}

// Three outcomes: no problem means the shortcut is registered, Taken means another program holds
// it, and any other problem gets a general sentence that leaves out the problem's own text.
QString GeneralPage::HotkeyNote(const std::string& label, const std::string& keys, const std::optional<std::string>& problem) {
  if (!problem) return Q(Base::Lang::TrFormat("{0}: {1} (등록됨)", label, keys));
  if (*problem == GlobalHotkey::Taken)
    return Q(Base::Lang::TrFormat("{0}: {1}은(는) 다른 프로그램이 쓰고 있습니다", label, keys));
  return Q(Base::Lang::TrFormat("{0}: {1}을(를) 등록하지 못했습니다", label, keys));
}

namespace {

// Starts a check and shows its outcome in one dialog. The answer may come after the settings
// window is closed, so the window is held as a QPointer and the dialog then has no parent. The
// services are held by the callback for the same reason.
void UpdateCheck(const std::shared_ptr<SettingsServices>& services, QPointer<QWidget> over) {
  if (!services->checkUpdate) return;
  services->checkUpdate([services, over](std::optional<SettingsServices::Release> release, std::optional<std::string> error) {
    QWidget* parent = over.data();
    // The error is tested first, because a failed check brings no release either and would
    // otherwise be reported as being up to date.
    if (error) {
      Dialogs::Info(parent, Tr("업데이트를 확인하지 못했습니다"), Q(*error), QString(QChar(0x26A0)));
      return;
    }
    if (!release) {
      Dialogs::Info(parent, Tr("최신 버전입니다"), Q(Base::Lang::TrFormat("지금 쓰는 버전 {0}이(가) 최신입니다.", Prefs::Version())));
      return;
    }
    // The notes go above the question with a blank line between; a release without notes leaves
    // just the question.
    QString notes = release->notes.empty() ? QString() : Q(release->notes) + "\n\n";
    bool portable = Base::Storage::Portable();
    QString title = Q(Base::Lang::TrFormat("새 버전 {0}", release->version));
    // A portable copy is not updated in place: the question offers the download page instead.
    if (portable) {
      if (Dialogs::Ask(parent, title, notes + Tr("내려받기 페이지를 열까요?"), Tr("열기")))
        SettingsHelpers::ShellOpen(Releases::Updater::DownloadPage);
      return;
    }
    if (Dialogs::Ask(parent, title, notes + Tr("지금 업데이트할까요?"), Tr("업데이트")) && services->installUpdate)
      services->installUpdate(*release);
  });
}

}  // namespace

QWidget* GeneralPage::Build(const SettingsPageContext& context) {
  // The handlers below capture `held` by value, so the services live as long as the rows that use
  // them. The plain reference on the next line is for use during Build only and must not be
  // captured.
  const std::shared_ptr<SettingsServices> held = SettingsPagesSetup::Of(context);
  const SettingsServices& services = *held;
  QWidget* page = SettingRows::PageHead(Tr("일반"), Tr("창의 동작, 시작, 앱 잠금, 업데이트와 단축키입니다."));
  // A service may be left out, and calling an empty std::function throws, so the optional notices
  // go through here. The handlers pass the member at the time of the click.
  auto call = [](const std::function<void()>& fn) {
    if (fn) fn();
  };

  // ---- Behaviour and appearance ----
  QWidget* s = SettingRows::Section(page, Tr("동작과 모양"));
  SettingRows::ToggleRow(s, Tr("닫으면 알림 영역으로"), Tr("창을 닫아도 프로그램은 알림 영역에서 계속 실행됩니다. 끄면 닫을 때 종료합니다."),
                         Prefs::GetBool(CloseToTrayKey, true), [](bool v) { Prefs::SetBool(CloseToTrayKey, v); });
  // The description promises an immediate change only when the program supplies a function for
  // moving the strip; otherwise it says that a restart is needed.
  SettingRows::ToggleRow(s, Tr("탭을 제목 표시줄 아래 줄에"),
                         services.tabStripMoved ? Tr("탭 줄이 제목 표시줄 아래에 따로 놓입니다.")
                                                : Tr("탭 줄이 제목 표시줄 아래에 따로 놓입니다. 프로그램을 다시 시작하면 바뀝니다."),
                         Prefs::GetBool(TabsBelowKey, false), [call, held](bool v) {
                           // The setting is stored before the notice, because the listener may
                           // read it again at once. The other rows that notify keep the same
                           // order.
                           Prefs::SetBool(TabsBelowKey, v);
                           call(held->tabStripMoved);
                         });
  {
    // Following the system comes first, ahead of the languages the program has.
    std::vector<std::pair<std::string, QString>> languages = {{Base::Lang::SettingDefault, Tr("시스템 언어 따르기")}};
    for (const auto& [code, name] : Base::Lang::Languages()) languages.push_back({code, Q(name)});
    std::string current = Prefs::GetString(Base::Lang::SettingKey, Base::Lang::SettingDefault);
    QPointer<QWidget> self(page);
    SettingRows::ChoiceRow(s, Tr("언어"), Tr("바꾼 언어는 프로그램을 다시 시작하면 쓰입니다."), languages, current,
                           [held, self](const std::string& code) {
                             // Picking the language already stored must not bring up the restart
                             // question.
                             if (code == Prefs::GetString(Base::Lang::SettingKey, Base::Lang::SettingDefault)) return;
                             Prefs::SetString(Base::Lang::SettingKey, code);
                             auto& sv = *held;
                             // Without a restart service the language is still stored and takes
                             // effect at the next start; only the question is left out.
                             if (!sv.restart) return;
                             if (SettingsPagesSetup::AskRestart(sv, self ? self->window() : nullptr, Tr("지금 다시 시작할까요?"),
                                                                Tr("언어를 바꾸려면 프로그램을 다시 시작해야 합니다.")))
                               sv.restart();
                           });
  }
  SettingRows::ChoiceRow(s, Tr("홈 화면 배치"), Tr("넓은 배치는 홈 화면이 900픽셀 이상일 때 쓰입니다."),
                         {{HomeLayoutNormal, Q(Base::Lang::TrContext("보통#layout"))}, {HomeLayoutWide, Tr("넓게")}},
                         Prefs::GetString(HomeLayoutKey, HomeLayoutNormal), [call, held](const std::string& k) {
                           Prefs::SetString(HomeLayoutKey, k);
                           call(held->homeChanged);
                         });
  SettingRows::ToggleRow(s, Tr("컴퓨터 미리 보기 저장"), Tr("세션을 닫을 때 화면을 저장해 카드에 보입니다. 끄면 저장한 미리 보기를 모두 지웁니다."),
                         Prefs::GetBool(SnapshotsKey, true), [call, held](bool v) {
                           // Switching off deletes the stored pictures.
                           HomeShots::SetEnabled(v);
                           call(held->homeChanged);
                         });
  SettingRows::ToggleRow(s, Tr("태그 줄 늘 보이기"), Tr("끄면 태그 거르기를 고른 동안에만 보입니다."),
                         Prefs::GetBool(TagBarKey, true), [call, held](bool v) {
                           Prefs::SetBool(TagBarKey, v);
                           call(held->vaultChanged);
                         });
  SettingRows::ChoiceRow(s, Tr("전송 창"), Tr("자동: 전송이 끝나고 잠시 뒤 접힙니다. 늘: 열어 둡니다. 끔: 스스로 열지 않습니다."),
                         {{TransferAuto, Tr("자동")}, {TransferOpen, Tr("늘 열기")}, {TransferManual, Tr("끔")}},
                         Prefs::GetString(TransferModeKey, TransferAuto),
                         [](const std::string& k) { Prefs::SetString(TransferModeKey, k); });
  SettingRows::ChoiceRow(s, Tr("전송 창 위치"), {}, {{"top", Tr("오른쪽 위")}, {TransferBottom, Tr("오른쪽 아래")}},
                         Prefs::GetString(TransferPlaceKey, "top"), [call, held](const std::string& k) {
                           Prefs::SetString(TransferPlaceKey, k);
                           call(held->transferPanelMoved);
                         });
  // The row appears only when the program supplies the function that applies the change; storing
  // the setting alone would not alter the file manager's menu.
  if (services.sendToChanged)
    SettingRows::ToggleRow(s, Tr("파일 관리자의 보내기 메뉴"), Tr("파일 관리자에서 파일을 열린 원격 세션으로 보낼 수 있습니다."),
                           Prefs::GetBool(SendToKey, true), [call, held](bool v) {
                             Prefs::SetBool(SendToKey, v);
                             call(held->sendToChanged);
                           });
  SettingRows::ToggleRow(s, Tr("좁은 창에서도 옆 패널 두기"), Tr("창이 좁아도 옆 패널을 접지 않습니다."),
                         Prefs::GetBool(KeepSidePanelKey, false), [call, held](bool v) {
                           Prefs::SetBool(KeepSidePanelKey, v);
                           call(held->sidePanelChanged);
                         });
  SettingRows::ToggleRow(s, Tr("화면 가장자리에서 목록 보기"), Tr("세션을 보는 동안 옆 목록을 숨기고, 포인터가 왼쪽 가장자리에 닿으면 꺼내 보입니다."),
                         Prefs::GetBool(MainWindow::EdgePeekKey, false), [call, held](bool v) {
                           Prefs::SetBool(MainWindow::EdgePeekKey, v);
                           // Uses the same notice as the row above, since both settings decide how
                           // the side panel is shown.
                           call(held->sidePanelChanged);
                         });

  // ---- Start-up ----
  QWidget* start = SettingRows::Section(page, Tr("시작"));
  // A portable copy gets a note in place of the switch.
  if (Base::Storage::Portable()) {
    SettingRows::NoteRow(start, Tr("휴대용으로 실행 중이라 로그인할 때 자동으로 시작할 수 없습니다."));
  } else {
    // The switch shows what IsAutoStart reports, not a stored yes or no of this page.
    SettingRows::ToggleRow(start, Tr("로그인하면 시작"), Tr("데스크톱에 로그인하면 알림 영역에서 시작합니다."), Prefs::IsAutoStart(),
                           [](bool v) { Prefs::SetAutoStart(v); });
  }
  SettingRows::ToggleRow(start, Tr("지난 세션 다시 열기"), Tr("시작할 때 지난번에 열려 있던 탭을 묻지 않고 다시 엽니다. 끄면 먼저 묻습니다."),
                         Prefs::GetBool(MainWindow::ReopenLastSessionsKey, false),
                         [](bool v) { Prefs::SetBool(MainWindow::ReopenLastSessionsKey, v); });
  SettingRows::ToggleRow(start, Tr("종료하기 전에 묻기"), {}, Prefs::GetBool(ConfirmQuitKey, true),
                         [](bool v) { Prefs::SetBool(ConfirmQuitKey, v); });

  // ---- App lock (never tracked) ----
  QWidget* lockSection = SettingRows::Section(page, SettingRows::UntrackedSectionTitle());
  SettingRows::NoteRow(lockSection, Tr("앱 PIN으로 프로그램을 잠급니다.") + " · " + Tr("잠긴 동안에는 저장된 비밀번호와 세션이 보이지 않습니다."));
  auto* buttons = new LockButtonsPanel(held);
  // A search for the app PIN finds its buttons, whose words say only "PIN".
  buttons->setProperty("settingsTag", Tr("앱 PIN"));
  std::string mode = Prefs::GetString(AppLock::AutoLockKey, AppLock::AutoLockNever);
  // Without a PIN the row shows that nothing locks, whatever mode is stored. Only the display
  // changes here; the setting itself is not written.
  if (!AppLock::IsSet()) mode = AppLock::AutoLockNever;
  QPointer<QWidget> buttonsPtr(buttons);
  QComboBox* modes = nullptr;
  modes = SettingRows::ChoiceRow(lockSection, Tr("자동 잠금"), Tr("PIN이 없으면 먼저 PIN을 정합니다."), LockModes(), mode,
                                 [held, buttonsPtr, page](const std::string& key) {
                                   // The combo does not exist yet when this handler is made, as
                                   // ChoiceRow returns it only afterwards. It is therefore looked
                                   // up by the object name given below, and the two names must
                                   // stay equal.
                                   QComboBox* combo = page->findChild<QComboBox*>("settingsLockMode");
                                   // A mode that locks needs a PIN. Picking 5 minutes without one
                                   // opens the PIN dialog first; if it is cancelled, the combo
                                   // goes back to never and the setting stays untouched, and if a
                                   // PIN is stored, the 5 is written below.
                                   if (key != AppLock::AutoLockNever && !AppLock::IsSet()) {
                                     auto& sv = *held;
                                     bool stored = sv.editPin && sv.editPin(page->window());
                                     // Checks the lock itself as well as the dialog's answer, so a
                                     // locking mode is not stored while no PIN exists.
                                     if (!stored || !AppLock::IsSet()) {
                                       if (combo) SelectLockMode(combo);
                                       return;
                                     }
                                   }
                                   Prefs::SetString(AppLock::AutoLockKey, key);
                                   // The choice may just have brought the first PIN, and then the
                                   // buttons to lock and to remove it have to appear.
                                   if (buttonsPtr) RenderLockButtons(held, buttonsPtr, combo);
                                 });
  modes->setObjectName("settingsLockMode");
  qobject_cast<QVBoxLayout*>(lockSection->layout())->addWidget(buttons);
  // Comes after the combo has been made, since the buttons need it to reset the mode when the PIN
  // is removed.
  buttons->Follow(modes);
  // The copy of the page built for the settings search leaves out the list of phones.
  if (!context.forSearch) qobject_cast<QVBoxLayout*>(lockSection->layout())->addWidget(new UnlockPhonesPanel);

  // ---- Updates ----
  if (services.checkUpdate) {
    QWidget* up = SettingRows::Section(page, Tr("업데이트"));
    SettingRows::ToggleRow(up, Tr("업데이트 자동 확인"), Tr("새 버전이 있는지 여섯 시간마다 확인합니다."),
                           Prefs::GetBool(AutoUpdateKey, true), [](bool v) { Prefs::SetBool(AutoUpdateKey, v); });
    bool portable = Base::Storage::Portable();
    // Asks for a release already found earlier; building the page starts no check of its own.
    std::optional<SettingsServices::Release> latest = services.latestRelease ? services.latestRelease() : std::nullopt;
    QString version;
    if (latest)
      version = Q(portable ? Base::Lang::TrFormat("새 버전 {0}을(를) 내려받을 수 있습니다.", latest->version)
                           : Base::Lang::TrFormat("새 버전 {0}을(를) 설치할 수 있습니다.", latest->version));
    else
      version = Q(Base::Lang::TrFormat("지금 버전: {0}", Prefs::Version())) + (portable ? " " + Tr("(휴대용)") : QString());
    // One line for three cases: a known new release reads as something to download in a portable
    // copy and as something to install otherwise, and with no known release the line names the
    // running version.
    SettingRows::NoteRow(up, version);
    QPointer<QWidget> self(page);
    SettingRows::ButtonRow(up, Tr("업데이트 확인"), QString(QChar(0x21BB)), [held, self] { UpdateCheck(held, self ? self->window() : nullptr); });
  }

  // ---- Keyboard shortcuts ----
  QWidget* keys = SettingRows::Section(page, Tr("단축키"));
  // Remembers whether the section got a row, so that it is not left empty.
  bool any = false;
  // Without the global shortcuts running, their rows are left out, as a switch would have nothing
  // to register.
  if (GlobalHotkey::Started()) {
    for (const auto& def : GlobalHotkey::Defs()) {
      std::string bound = services.keysOf ? services.keysOf(def.command) : std::string();
      // Knows two commands: whatever is not the code window is labelled as reading text from the
      // screen. A third command in Defs would need a label of its own here.
      QString label = def.command == std::string(GlobalHotkey::OtpCommand) ? Tr("일회용 코드 창") : Tr("화면 글자 읽기");
      // Copied out of the definition, because the switch's handler runs long after this loop.
      std::string key = def.enabledKey;
      // The line about registration is shown only for an enabled shortcut; for one that is
      // switched off there is nothing to report.
      if (Prefs::GetBool(key, true))
        SettingRows::NoteRow(keys, HotkeyNote(label.toStdString(), bound, GlobalHotkey::Problem(def.command)));
      SettingRows::ToggleRow(keys, Q(Base::Lang::TrFormat("어디서나 {0}", label.toStdString())),
                             Q(Base::Lang::TrFormat("다른 프로그램을 쓰는 중에도 {0}(으)로 엽니다.", bound)),
                             Prefs::GetBool(key, true), [key](bool v) {
                               Prefs::SetBool(key, v);
                               // Registers the shortcuts again from the settings, so it has to
                               // follow the store above.
                               GlobalHotkey::Reload();
                             });
      any = true;
    }
  }
  if (services.showShortcuts) {
    QPointer<QWidget> self(page);
    SettingRows::ButtonRow(keys, Tr("단축키 보기"), QString(QChar(0x2328)), [held, self] {
      if (held->showShortcuts) held->showShortcuts(self ? self->window() : nullptr);
    });
    any = true;
  }
  // Shown when neither the global shortcuts nor the shortcut list gave a row.
  if (!any) SettingRows::NoteRow(keys, Tr("Ctrl+,로 설정을 열고 Ctrl+Q로 종료합니다."));
  return page;
}

}  // namespace Pylonar::UI
