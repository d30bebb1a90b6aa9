/*
 * Covers a window while the app lock is on, and takes the PIN, the biometric check or a phone's
 * approval to open it again; it also locks after idle time and sets the PIN. None of the ways to
 * unlock hides the overlay: they change AppLock, and its Changed signal drives the overlay, the
 * registered windows and the closing of dialogs. Those listeners go through UiTimer::Post and read
 * Locked() when they run. State common to the overlays sits in S(), while an attempt number in
 * each overlay sorts out late phone answers. Idle locking needs a call to WatchIdle.
 */
#include "main/ui/lock/lock_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/cloud_account.h"
#include "main/kit/qt_text.h"
#include "main/security/pin_lock.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"

namespace Pylonar::UI {

namespace {
using Security::AppLock;

const QString PinChar(QChar(0x25CF));
const QString UnlockGlyph(QChar(0x2192));
const QString HelloGlyph(QChar(0x263A));
const QString PhoneGlyph(QChar(0x260E));
const QString MinimizeGlyph(QChar(0x2013));
const QString CloseGlyph(QChar(0x2715));
const QString PinDialogGlyph(QChar(0x25C8));
constexpr const char* LockTitle = "Pylonar";
constexpr const char* PhoneUnlockReason = "phone approval";
constexpr const char* HelloUnlockReason = "biometric check";

// `helloUsable` goes false when the biometric check reports that it cannot run, and then holds for
// every overlay. `idleReadable` remembers the last idle reading, so that a lasting failure is
// logged once.
struct State {
  bool helloUsable = true;
  bool watching = false;
  bool idleReadable = true;
  LockScreen::IdleSource idle;
  UiTimer idleTimer;
  boost::signals2::scoped_connection closer;
  std::vector<QPointer<QWidget>> hidden;        // windows hidden by the lock, to show again
  std::vector<QPointer<QWidget>> keptHidden;    // windows registered with HideWhileLocked
  boost::signals2::scoped_connection hider;
};

State& S() {
  // Deliberately not freed, so its timer and signal connections are not torn down during static
  // destruction, when what they refer to may already be gone.
  static State* s = new State;
  return *s;
}

QLineEdit* MakePinBox(const QString& watermark) {
  auto* box = new QLineEdit;
  box->setEchoMode(QLineEdit::Password);
  box->setMaxLength(LockScreen::MaxPinLength);
  box->setPlaceholderText(watermark);
  box->setInputMethodHints(Qt::ImhDigitsOnly);
  // The echo character of the password mode is the style's; the lock's is the black circle.
  box->setStyleSheet(QString("lineedit-password-character: %1;").arg(PinChar.at(0).unicode()));
  // The input hint above merely advises an on-screen keyboard; typed or pasted letters still
  // arrive, so each change is filtered. With the box as context, the connection ends with it.
  QObject::connect(box, &QLineEdit::textChanged, box, [box] { LockScreen::FilterDigits(box); });
  return box;
}

// Hides the registered windows on locking, shows them back on unlocking; drops a keyboard grab.
void FollowLockForWindows() {
  // Build and HideWhileLocked both call this. One connection serves all windows; a second would
  // run the hiding and showing twice.
  if (S().hider.connected()) return;
  S().hider = AppLock::Changed.connect([] {
    UiTimer::Post([] {
      // Reads the state when the callback runs, not when the signal fired. If a lock and an unlock
      // are both queued, both callbacks see the unlocked state and nothing is left hidden.
      bool locked = AppLock::Locked();
      if (locked) {
        // A widget that holds the keyboard would otherwise keep receiving the keys meant for the
        // PIN box.
        if (QWidget* grabber = QWidget::keyboardGrabber()) grabber->releaseKeyboard();
        for (auto& w : S().keptHidden)
          if (w && w->isVisible()) {
            // Lists just the windows that were visible, so unlocking does not bring up one that
            // the person had closed before.
            S().hidden.push_back(w);
            w->hide();
          }
      } else {
        for (auto& w : S().hidden)
          if (w) w->show();
        // Without this, the next unlock would show these windows again, even those closed in
        // between.
        S().hidden.clear();
      }
      LockScreen::CaptureSuspended(locked);
    });
  });
}
}  // namespace

bool LockScreen::HelloUsable() { return S().helloUsable; }
bool LockScreen::IdleReadable() { return S().idleReadable; }
bool LockScreen::KeyboardCaptureAllowed() { return !AppLock::Locked(); }

// Clearing `watching` lets the next WatchIdle start over with its own idle source. Overlays that
// still exist keep their own connection to the lock.
void LockScreen::ResetForTests() {
  S().idleTimer.Stop();
  S().closer.disconnect();
  S().hider.disconnect();
  S().watching = false;
  S().idleReadable = true;
  S().helloUsable = true;
  S().hidden.clear();
  S().keptHidden.clear();
}

// Pasting "12a4" leaves "124". setText emits textChanged and so calls this a second time; that
// call finds nothing to remove and returns, which ends the recursion.
void LockScreen::FilterDigits(QLineEdit* box) {
  const QString text = box->text();
  QString digits;
  // Compares with the ASCII range, because QChar's own digit test also accepts the digits of other
  // scripts.
  for (QChar c : text)
    if (c >= '0' && c <= '9') digits += c;
  digits.truncate(MaxPinLength);
  if (digits == text) return;
  box->setText(digits);
  box->setCursorPosition(static_cast<int>(digits.size()));
}

// A window registered while the app is already locked has missed the signal, so it is hidden here
// and put on the list that the next unlock shows again.
void LockScreen::HideWhileLocked(QWidget* window) {
  FollowLockForWindows();
  S().keptHidden.push_back(window);
  if (AppLock::Locked() && window->isVisible()) {
    S().hidden.push_back(window);
    window->hide();
  }
}

// The overlay is a child of `owner`, and Qt deletes it with its parent.
LockOverlay* LockScreen::Build(QWidget* owner, bool windowButtons, Services services) {
  FollowLockForWindows();
  return new LockOverlay(owner, windowButtons, services);
}

void LockScreen::WatchIdle(IdleSource idle) {
  // Later calls are ignored together with their idle source; the first one stays in use until
  // ResetForTests.
  if (S().watching) return;
  S().watching = true;
  S().idle = std::move(idle);
  S().idleTimer.Start(IdleCheckMs, IdleCheckMs, [] {
    if (!AppLock::AutoLockOn() || AppLock::Locked()) return;
    int64_t limit = AppLock::AutoLockMs();
    if (limit <= 0 || !S().idle) return;
    std::optional<uint32_t> ms = S().idle();
    if (!ms) {
      // Logged on the first failed reading. A later success sets the flag again, so a new failure
      // after it is logged once more.
      if (S().idleReadable) Base::App::Log("App lock: the desktop's idle time cannot be read; auto-lock is off");
      S().idleReadable = false;
      return;
    }
    S().idleReadable = true;
    // Reaching the limit is enough: with a limit of 300000 ms, a reading of 299999 does not lock
    // and 300000 does. The cast makes both sides signed 64-bit values.
    if (static_cast<int64_t>(*ms) >= limit) AppLock::Lock();
  });
  // No dialog stays above the lock.
  S().closer = AppLock::Changed.connect([] {
    UiTimer::Post([] {
      if (!AppLock::Locked()) return;
      // Modals are closed with false, so a caller waiting for true, such as EditPin, takes it as
      // not done.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = dynamic_cast<Modal*>(w); m && m->isVisible()) m->Close(false);
    });
  });
}

LockOverlay::LockOverlay(QWidget* owner, bool windowButtons, LockScreen::Services services)
    : QWidget(owner), owner_(owner), services_(services) {
  setObjectName("PylonarLockOverlay");
  // paintEvent fills the background itself, so no style sheet background is wanted.
  setAttribute(Qt::WA_StyledBackground, false);
  // Starts hidden, so that the Follow at the end of the constructor sees a change when the app is
  // already locked and runs the full locking steps.
  hide();

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  column->setMinimumWidth(320);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* logo = new Logo(column);
  logo->tone = Ui::TextTone;
  logo->setFixedSize(64, 64);
  v->addWidget(logo, 0, Qt::AlignHCenter);
  auto centred = [&](TextBlock* t, int top, int bottom = 0) {
    t->setAlignment(Qt::AlignHCenter);
    v->addSpacing(top);
    v->addWidget(t, 0, Qt::AlignHCenter);
    if (bottom) v->addSpacing(bottom);
  };
  centred(Ui::Text(LockTitle, 20, Ui::TextTone, 700), 14);
  centred(Ui::Text(Tr("앱이 잠겨 있습니다"), 14, Ui::MutedTone), 4);
  centred(Ui::Text(Tr("PIN을 입력해 잠금을 해제하세요"), 12.5, Ui::MutedTone), 2, 22);

  pin_ = MakePinBox(Tr("PIN"));
  pin_->setObjectName("LockPin");
  pin_->setFixedWidth(220);
  QFont f = Ui::FontOf(20);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 6);
  pin_->setFont(f);
  pin_->setAlignment(Qt::AlignCenter);
  pin_->installEventFilter(this);
  v->addWidget(pin_, 0, Qt::AlignHCenter);

  auto* buttons = new QWidget(column);
  buttons->setMinimumWidth(220);
  auto* bv = new QVBoxLayout(buttons);
  bv->setContentsMargins(0, 0, 0, 0);
  bv->setSpacing(0);
  unlock_ = Ui::Button(Tr("잠금 해제"), true, UnlockGlyph);
  hello_ = Ui::Button(Tr("생체 인증으로 해제"), false, HelloGlyph);
  phone_ = Ui::Button(Tr("휴대폰으로 승인"), false, PhoneGlyph);
  bv->addSpacing(14);
  bv->addWidget(unlock_);
  bv->addSpacing(8);
  bv->addWidget(hello_);
  bv->addSpacing(8);
  bv->addWidget(phone_);
  v->addWidget(buttons, 0, Qt::AlignHCenter);

  message_ = Ui::Text("", 12.5, Ui::DangerTone);
  message_->setAlignment(Qt::AlignHCenter);
  // A fixed height keeps the column from moving when a message comes or goes.
  message_->setFixedHeight(18);
  message_->setMinimumWidth(320);
  v->addSpacing(10);
  v->addWidget(message_, 0, Qt::AlignHCenter);
  grid->addWidget(column, 0, 0, Qt::AlignCenter);

  if (windowButtons) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto caption = [&](const QString& glyph, const QString& tip, std::function<void()> act) {
      QToolButton* b = Ui::GlyphButton(glyph, tip, 10);
      b->setFixedSize(46, 44);
      QObject::connect(b, &QToolButton::clicked, this, std::move(act));
      h->addWidget(b);
    };
    caption(MinimizeGlyph, Tr("최소화"), [this] {
      // Adds the minimized flag to the present state, so a maximized window comes back maximized.
      if (owner_) owner_->window()->setWindowState(owner_->window()->windowState() | Qt::WindowMinimized);
    });
    caption(CloseGlyph, Tr("닫기"), [this] {
      if (owner_) owner_->window()->close();
    });
    // Shares the grid cell with the column; the alignments keep the buttons in the corner and the
    // column in the middle.
    grid->addWidget(row, 0, 0, Qt::AlignTop | Qt::AlignRight);
  }

  connect(unlock_, &QPushButton::clicked, this, [this] { Submit(); });
  connect(hello_, &QPushButton::clicked, this, [this] { AskHello(); });
  connect(phone_, &QPushButton::clicked, this, [this] { AskPhone(); });

  owner->installEventFilter(this);
  setGeometry(owner->rect());
  std::weak_ptr<bool> alive = alive_;
  changed_ = AppLock::Changed.connect([this, alive] {
    // The callback may run after the overlay is gone. The weak pointer then no longer locks, and
    // `this` is not touched.
    UiTimer::Post([this, alive] {
      if (alive.lock()) Follow();
    });
  });
  Follow();
}

LockOverlay::~LockOverlay() { *alive_ = false; }

void LockOverlay::Follow() {
  bool locked = AppLock::Locked();
  // A repeated signal changes nothing. The second part matters when the owner itself is hidden:
  // the overlay then counts as not visible, which matches the unlocked state, yet the widgets it
  // disabled still have to be enabled again.
  if (locked == isVisible() && (locked || disabled_.empty())) return;
  if (locked) {
    // The owner's other content takes no input while the overlay covers it.
    if (owner_)
      for (QObject* o : owner_->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w != this && w->isEnabled() && !w->isWindow()) {
          w->setEnabled(false);
          // Remembers just the widgets disabled here, so one that was already disabled stays so
          // after unlocking.
          disabled_.push_back(w);
        }
    if (owner_) setGeometry(owner_->rect());
    show();
    // Puts the overlay above siblings added to the owner since the last lock.
    raise();
    OnShown();
  } else {
    hide();
    countdown_.Stop();
    for (auto& w : disabled_)
      if (w) w->setEnabled(true);
    disabled_.clear();
  }
}

void LockOverlay::OnShown() {
  ShowMessage({}, true);
  pin_->clear();
  hello_->setVisible(S().helloUsable && services_.presence);
  // Makes answers to phone requests from before this lock outdated, so an old approval cannot open
  // the new one. Their callbacks no longer enable the button either, which is why it is enabled
  // below.
  ++*attempt_;
  bool signedIn = services_.account && services_.account->IsSignedIn();
  phone_->setEnabled(signedIn);
  phone_->setVisible(signedIn);
  // A lock-out still running from earlier wrong PINs carries over to a newly shown overlay.
  if (AppLock::LockoutRemainingMs() > 0) {
    ShowLockout();
  } else {
    unlock_->setEnabled(true);
    pin_->setEnabled(true);
  }
  QPointer<LockOverlay> self(this);
  UiTimer::Post([self] {
    if (self) self->FocusPin();
  });
}

void LockOverlay::FocusPin() {
  if (!pin_->isEnabled()) return;
  if (window()) window()->activateWindow();
  pin_->setFocus(Qt::OtherFocusReason);
}

void LockOverlay::ShowMessage(const QString& text, bool error) {
  message_->SetFullText(text);
  message_->SetTone(error ? Ui::DangerTone : Ui::MutedTone);
}

// Takes the text and empties the box first, so a wrong PIN does not stay in it. The attempt may
// itself start a lock-out, so that is tested before the number of remaining tries is shown.
void LockOverlay::Submit() {
  QString text = pin_->text();
  pin_->clear();
  if (text.isEmpty() || !pin_->isEnabled()) return;
  if (AppLock::Unlock(text.toStdString())) return;  // the overlay hides on the change event
  if (AppLock::LockoutRemainingMs() > 0) {
    ShowLockout();
    return;
  }
  ShowMessage(Q(Base::Lang::TrFormat("PIN이 맞지 않습니다. 남은 시도: {0}회", AppLock::AttemptsLeft())), true);
  // A click on the button took the focus away; this puts it back for the next try.
  FocusPin();
}

// Serves both as the first display and as each tick of the countdown. When no time remains it
// stops the timer and opens the PIN box again.
void LockOverlay::ShowLockout() {
  int64_t remaining = AppLock::LockoutRemainingMs();
  if (remaining <= 0) {
    countdown_.Stop();
    unlock_->setEnabled(true);
    pin_->setEnabled(true);
    ShowMessage({}, true);
    FocusPin();
    return;
  }
  unlock_->setEnabled(false);
  pin_->setEnabled(false);
  // Rounds up to whole seconds: 1500 ms shows 2 and 1 ms shows 1, so the text does not say 0 while
  // the box is still shut.
  ShowMessage(Q(Base::Lang::TrFormat("PIN이 {0}번 틀렸습니다. {1}초 후에 다시 시도하세요", AppLock::MaxFailures,
                                     (remaining + 999) / 1000)),
              true);
  // The ticks come back here, so a running timer is left alone instead of being restarted. The
  // timer is a member and is cancelled with the overlay, which makes capturing `this` possible.
  if (!countdown_.Running()) countdown_.Start(LockScreen::CountdownMs, LockScreen::CountdownMs, [this] { ShowLockout(); });
}

void LockOverlay::AskPhone() {
  Cloud::CloudAccount* account = services_.account;
  if (!account) return;
  phone_->setEnabled(false);
  // This ask takes the next attempt number. Its callbacks compare it with the counter, and a later
  // ask or a newly shown overlay makes them outdated.
  uint64_t mine = ++*attempt_;
  QPointer<LockOverlay> self(this);
  auto current = [self, mine] { return self && self->attempt_->load() == mine; };
  // Checks the number again, so an outdated answer cannot enable the button while a newer ask is
  // waiting.
  auto reenable = [self, mine] {
    if (self && self->attempt_->load() == mine) self->phone_->setEnabled(true);
  };
  account->AskPhoneUnlock([self, mine, current, reenable, account](Cloud::CloudAccount::PhoneAsk ask) {
    UiTimer::Post([self, mine, current, reenable, account, ask] {
      // Leaves the button disabled on purpose: OnShown enables it at the next lock, and a newer
      // ask looks after its own.
      if (!current() || !AppLock::Locked()) return;
      // The order decides the message: a request that asked no phone is reported as such before a
      // refusal is considered. An empty request id counts as refused, since there would be nothing
      // to wait for.
      if (!ask.sent) {
        self->ShowMessage(Tr("승인 요청을 보내지 못했습니다"), true);
      } else if (ask.devicesAsked == 0) {
        self->ShowMessage(Tr("승인할 수 있는 휴대폰이 없습니다"), true);
      } else if (ask.refused || ask.requestId.empty()) {
        self->ShowMessage(Tr("승인 요청이 거절되었습니다"), true);
      } else {
        self->ShowMessage(Tr("휴대폰에서 승인하세요"), false);
        // The stop test is polled on the account's thread: it reads only atomics.
        auto stop = [attempt = self->attempt_, mine] { return !AppLock::Locked() || attempt->load() != mine; };
        account->WaitPhoneUnlock(ask.requestId, stop, [current, reenable, self](Cloud::CloudAccount::PhoneAnswer a) {
          UiTimer::Post([current, reenable, self, a] {
            // The PIN or the biometric check may have opened the app in the meantime; the phone's
            // answer then has no effect.
            if (!current() || !AppLock::Locked()) return;
            using O = Cloud::CloudAccount::PhoneAnswer::Outcome;
            switch (a.outcome) {
              case O::Approved:
                AppLock::UnlockBy(PhoneUnlockReason);
                break;
              case O::Denied:
                self->ShowMessage(Q(Base::Lang::TrFormat("{0}에서 거절했습니다", a.deviceLabel)), true);
                break;
              case O::DeviceGone:
                self->ShowMessage(Q(Base::Lang::TrFormat("{0}에 연결할 수 없습니다", a.deviceLabel)), true);
                break;
              case O::Expired:
                self->ShowMessage(Tr("승인 시간이 지났습니다"), true);
                break;
              case O::Failed:
                self->ShowMessage(Tr("승인을 받지 못했습니다"), true);
                break;
            }
            reenable();
          });
        });
        // Skips the reenable below: the button stays disabled while the phone is being waited for,
        // and the answer's callback enables it.
        return;
      }
      reenable();
    });
  });
}

void LockOverlay::AskHello() {
  PresenceCheck* check = services_.presence;
  if (!check) return;
  hello_->setEnabled(false);
  QPointer<LockOverlay> self(this);
  check->Hello(window(), Tr("Pylonar 잠금 해제"), [self](std::optional<bool> verified) {
    if (!self) return;
    // An empty answer does not equal true, so it ends up in the other branch together with a
    // refusal.
    if (verified == true) {
      AppLock::UnlockBy(HelloUnlockReason);
    } else {
      // Empty means that this PC cannot make the check: the button goes away, also on later locks,
      // and the person is told. A plain refusal shows no message and returns to the PIN box.
      if (!verified) {
        S().helloUsable = false;
        self->hello_->hide();
        self->ShowMessage(Tr("이 PC에서는 생체 인증을 쓸 수 없습니다"), true);
      }
      self->FocusPin();
    }
    self->hello_->setEnabled(true);
  });
}

bool LockOverlay::eventFilter(QObject* o, QEvent* e) {
  if (o == owner_ && e->type() == QEvent::Resize) {
    setGeometry(owner_->rect());
  } else if (o == pin_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter. Returning true
    // keeps the key from the line edit.
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      Submit();
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

void LockOverlay::mousePressEvent(QMouseEvent* e) {
  // The overlay covers the whole owner, so without this the window could not be dragged while
  // locked.
  if (e->button() == Qt::LeftButton && owner_) WindowDrag::Begin(owner_->window(), e);
  QWidget::mousePressEvent(e);
}

void LockOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::BackgroundTone.Color());
}

// Asks for the current PIN if one is set and for the new one twice. The result is true just when
// the save button's handler got through its checks and closed the window; a cancel or a lock that
// closes the dialog gives false.
bool LockScreen::EditPin(QWidget* owner) {
  bool exists = AppLock::IsSet();
  Modal m(owner, exists ? Tr("PIN 바꾸기") : Tr("PIN 설정"),
          Q(Base::Lang::TrFormat("숫자 {0}~{1}자리", 4, MaxPinLength)), PinDialogGlyph, std::nullopt, 440);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // Stays null when no PIN is set. The save handler tests `exists` before it reads this box.
  QLineEdit* current = nullptr;
  if (exists) {
    current = MakePinBox({});
    current->setObjectName("CurrentPin");
    v->addWidget(Ui::Field(Tr("현재 PIN"), current));
  }
  QLineEdit* fresh = MakePinBox({});
  fresh->setObjectName("NewPin");
  QLineEdit* again = MakePinBox({});
  again->setObjectName("ConfirmPin");
  v->addWidget(Ui::Field(Tr("새 PIN"), fresh));
  v->addWidget(Ui::Field(Tr("새 PIN 확인"), again));
  TextBlock* error = Ui::Text("", 12.5, Ui::DangerTone, std::nullopt, true);
  error->setObjectName("PinError");
  v->addWidget(error);
  m.SetContent(content);
  m.AddButton(Tr("취소"), false);
  // The checks run in order: the current PIN, the form of the new one, then whether both entries
  // agree. Each failure shows its line and returns with the window open and the stored PIN
  // unchanged. The locals captured by reference stay valid because ShowModal runs within this
  // function.
  QPushButton* save = m.AddButton(Tr("저장"), true, [&] {
    if (exists && !AppLock::Verify(current->text().toStdString())) {
      error->SetFullText(Tr("현재 PIN이 맞지 않습니다"));
      return;
    }
    if (!AppLock::IsValidPin(fresh->text().toStdString())) {
      error->SetFullText(Q(Base::Lang::TrFormat("PIN은 숫자 {0}~{1}자리여야 합니다", 4, MaxPinLength)));
      return;
    }
    if (fresh->text() != again->text()) {
      error->SetFullText(Tr("두 PIN이 다릅니다"));
      return;
    }
    AppLock::SetPin(fresh->text().toStdString());
    m.Close(true);
  }, std::nullopt, false);
  save->setObjectName("PinSave");
  // The first box to fill in: the current PIN if there is one, else the new one. The guarded
  // pointer covers a callback that runs after the dialog has gone.
  QPointer<QLineEdit> first = current ? current : fresh;
  UiTimer::Post([first] {
    if (first) first->setFocus();
  });
  return m.ShowModal() == true;
}

}  // namespace Pylonar::UI
