/*
 * Runs the single window that shows one-time codes behind a lock. The first show calls Lock, which
 * either goes straight to ShowList or builds a panel whose biometric, phone, password and PIN
 * paths end in ShowList when they succeed. ShowList builds the page and starts the timer; Render
 * rebuilds the rows from the store and records their labels in entries_, and Tick refreshes those
 * labels and locks again when OtpLock demands it. Lock and ShowList each null the other's widget
 * pointers, so late callbacks must test unlocked_ or a guarded pointer before touching widgets.
 */
#include "main/ui/tools/otp/otp_window.h"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "main/base/app.h"
#include "main/text/korean_search.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/codes/otp_import.h"
#include "main/security/pin_lock.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/tools/otp/otp_lock.h"
#include "main/ui/tools/otp/otp_scan.h"
#include "main/ui/tools/otp/otp_marks.h"
#include "main/ui/tools/otp/otp_widgets.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using namespace OtpMarks;

namespace {

// Returned by reference so that the constructor can register the window and closing can clear the
// slot. Null means the next Open creates a new window.
OtpWindow*& Instance() {
  static OtpWindow* w = nullptr;
  return w;
}

// The clipboard clear after a copy outlives the window.
struct ClipboardClear {
  UiTimer timer;
  // Holds the copied text while a clear is pending and is empty otherwise.
  std::optional<QString> code;
};
// Allocated once and not freed, so the timer is not torn down among the other statics at exit.
ClipboardClear& Clear() {
  static ClipboardClear* c = new ClipboardClear;
  return *c;
}

}  // namespace

namespace {

// The grip of a card: pressing it starts a drag of the card.
class DragHandle : public QWidget {
 public:
  DragHandle(OtpWindow* window, CodeCard* card) : window_(window), card_(card) {
    setFixedWidth(22);
    setCursor(Qt::SizeVerCursor);
    setToolTip(Tr("끌어서 순서를 바꿉니다"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(Ui::IconText(G(GripGlyph), 13, Ui::SubTone));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Keeps the moves coming to the grip while the card changes place under the pointer.
    grabMouse();
    window_->DragStart(card_, int(e->globalPosition().y()));
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    window_->DragMove(int(e->globalPosition().y()));
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    releaseMouse();
    // Also reached after a press of another button alone; DragEnd then finds no dragged card and
    // returns.
    window_->DragEnd();
    e->accept();
  }

 private:
  OtpWindow* window_;
  CodeCard* card_;
};

// The order matters: BadgeColor picks by index, so moving an entry changes the colour of existing
// titles.
const std::array<QColor, 8>& BadgeColours() {
  static const std::array<QColor, 8> c = {QColor(0x3B, 0x82, 0xF6), QColor(0x10, 0xB9, 0x81), QColor(0xF5, 0x9E, 0x0B),
                                          QColor(0xEF, 0x44, 0x44), QColor(0x8B, 0x5C, 0xF6), QColor(0xEC, 0x48, 0x99),
                                          QColor(0x14, 0xB8, 0xA6), QColor(0x63, 0x66, 0xF1)};
  return c;
}

QString GroupLabel(const std::string& name) { return name.empty() ? Tr("그룹 없음") : Q(name); }

}  // namespace

// ---- Pure helpers ----

QString OtpWindow::Grouped(const std::string& code) {
  QString c = Q(code);
  // Eight digits split in the middle, other lengths after the third: 12345678 becomes 1234 5678
  // and 123456 becomes 123 456. A code no longer than the cut is returned unchanged.
  int cut = c.size() == 8 ? 4 : 3;
  if (c.size() <= cut) return c;
  return c.left(cut) + " " + c.mid(cut);
}

// The colour depends only on the upper-cased title, so it stays the same between runs and ignores
// case. The title A gives h = 65, and 65 & 7 = 1 picks the second colour. The mask works because
// the table has eight entries; another size needs another way to limit the index.
QColor OtpWindow::BadgeColor(const QString& title) {
  uint32_t h = 0;
  for (QChar c : title.toUpper()) h = h * 31 + c.unicode();
  return BadgeColours()[h & 7];
}

// Reads one group per line. Lines that do not start with the marker are ignored, and what follows
// the marker is the name, which may be empty for the codes without a group.
std::set<std::string> OtpWindow::CollapsedGroups() {
  std::set<std::string> out;
  std::string text = Base::Prefs::GetString(CollapsedKey, "");
  std::string marker = CollapsedMarker;
  size_t at = 0;
  // at may equal the size, after a final newline or for an empty preference; substr then yields an
  // empty line and the search finds no further newline, which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(marker, 0) == 0) out.insert(line.substr(marker.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Replaces the whole stored set, so callers start from CollapsedGroups and change that. The set
// with the empty name and Work is written as the bare marker, a newline, then the marker followed
// by Work.
void OtpWindow::SaveCollapsed(const std::set<std::string>& groups) {
  std::string text;
  for (const auto& g : groups) {
    if (!text.empty()) text += '\n';
    text += std::string(CollapsedMarker) + g;
  }
  Base::Prefs::SetString(CollapsedKey, text);
}

std::optional<QString> OtpWindow::PendingClear() { return Clear().code; }

// ---- Opening ----

OtpWindow* OtpWindow::Open(const OtpWindowNeighbours& neighbours) {
  // While the app is locked no code window is opened or raised; the main window comes forward
  // instead. Callers must expect null here.
  if ((neighbours.LockScreenUp && neighbours.LockScreenUp()) || Security::AppLock::Locked()) {
    if (neighbours.BringMainToFront) neighbours.BringMainToFront();
    return nullptr;
  }
  // An existing window is reused and keeps the neighbours it was built with; the ones passed now
  // are ignored.
  if (OtpWindow* w = Instance()) {
    w->show();
    // Only the minimized bit is removed, so a maximized window comes back maximized.
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->raise();
    w->activateWindow();
    return w;
  }
  auto* w = new OtpWindow(neighbours);
  w->show();
  w->activateWindow();
  return w;
}

// Works as a toggle: an active code window is closed, while one that is behind others or minimized
// is brought back by Open.
void OtpWindow::OpenFromSession(const OtpWindowNeighbours& neighbours) {
  if (OtpWindow* w = Instance(); w && w->isActiveWindow()) {
    w->close();
    return;
  }
  Open(neighbours);
}

OtpWindow::OtpWindow(const OtpWindowNeighbours& neighbours) : neighbours_(neighbours), inactiveSince_(OtpLock::Never) {
  Instance() = this;
  // The window owns itself: it is deleted after closing, which is why callbacks that may come
  // later hold a QPointer or the alive token.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Tr("일회용 코드"));
  setObjectName("OtpWindow");
  setAutoFillBackground(true);
  resize(430, 600);
  setMinimumSize(360, 380);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  host_ = new QWidget;
  auto* hl = new QVBoxLayout(host_);
  hl->setContentsMargins(0, 0, 0, 0);
  root->addWidget(host_);
  Ui::FitWindow(this);

  std::weak_ptr<int> alive = alive_;
  QPointer<OtpWindow> self(this);
  // The signal handlers only queue work. The window may be gone by the time it runs, so both
  // checks are made inside the posted function, not when it is queued.
  auto post = [alive, self](std::function<void(OtpWindow*)> fn) {
    UiTimer::Post([alive, self, fn] {
      if (!alive.expired() && self) fn(self);
    });
  };
  if (neighbours_.Store)
    storeChanged_ = neighbours_.Store->Changed.connect([post] {
      post([](OtpWindow* w) {
        // Nothing is redrawn while locked; the next ShowList reads the store afresh.
        if (w->unlocked_) w->Render();
      });
    });
  appLockChanged_ = Security::AppLock::Changed.connect([post] {
    post([](OtpWindow* w) {
      // The state is read again because the app may have been unlocked between the signal and this
      // call.
      if (!Security::AppLock::Locked()) return;
      // The period and the trusted phone are dropped even when this window already shows its lock
      // panel. Otherwise the next automatic Lock could open the list on the strength of an unlock
      // made before the app was locked.
      OtpLock::EndPeriod();
      OtpLock::ForgetPhone();
      if (w->unlocked_) w->Lock(false);
    });
  });
}

OtpWindow::~OtpWindow() {
  CancelApproval();
  // closeEvent already empties the slot, and a new window may have registered before this one is
  // deleted. The comparison keeps the old window from erasing the new one.
  if (Instance() == this) Instance() = nullptr;
}

void OtpWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Show events come again after a restore or after the stay-on-top switch shows the window anew;
  // only the first one may start the lock.
  if (opened_) return;
  opened_ = true;
  Base::App::Log("Code window: opening");
  Lock(true);
  Base::App::Log(unlocked_ ? "Code window: opened with the list" : "Code window: opened locked");
}

void OtpWindow::closeEvent(QCloseEvent* e) {
  // The window lives on for a moment after closing, so the timer, the signals and the phone
  // request are stopped here rather than left to the destructor.
  timer_.Stop();
  if (Instance() == this) Instance() = nullptr;
  storeChanged_.disconnect();
  appLockChanged_.disconnect();
  CancelApproval();
  QWidget::closeEvent(e);
}

void OtpWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && unlocked_) {
    // Ending the period matters for the next window: without it, closing this one and opening
    // again would show the list without asking.
    OtpLock::EndPeriod();
    Lock(false);
  } else if (e->type() == QEvent::ActivationChange) {
    // Remembers when the window lost focus, or Never while it is active. Tick hands the value to
    // OtpLock::MustLock.
    inactiveSince_ = isActiveWindow() ? OtpLock::Never : Sys::TickMs();
  }
}

void OtpWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void OtpWindow::SetContent(QWidget* content) {
  // The old content goes through deleteLater because this is often reached from a handler of one
  // of its own widgets, such as the PIN field or a button on the lock panel.
  if (content_) content_->deleteLater();
  content_ = content;
  host_->layout()->addWidget(content);
}

QWidget* OtpWindow::ChipPanel() const { return chips_; }

void OtpWindow::CancelApproval() {
  // The flag is shared with the requests passed to Approve, so setting it reaches them after this
  // window has dropped its own pointer. With nothing pending, both lines do nothing.
  if (pendingApproval_) pendingApproval_->store(true);
  pendingApproval_.reset();
}

// ---- The lock panel ----

void OtpWindow::Lock(bool automatic) {
  // Only an automatic lock, made on first showing, may be skipped by a running unlock period.
  // Lock(false), used on minimizing and by Tick, goes past this and the trusted phone.
  if (automatic && !Security::AppLock::Locked() && OtpLock::InUnlockPeriod()) {
    ShowList();
    return;
  }
  if (automatic && OtpLock::PhoneTrusted()) {
    Base::App::Log("Code window: the trusted phone is present; no unlock asked");
    ShowList();
    return;
  }
  // With the code lock switched off and the app unlocked there is nothing to ask for, so even
  // Lock(false) just builds the list again.
  if (!OtpLock::Enabled() && !Security::AppLock::Locked()) {
    ShowList();
    return;
  }
  // The list page is about to be deleted by SetContent. Clearing entries_ and these pointers first
  // makes Render, Tick and the drag methods return early instead of using dead widgets.
  unlocked_ = false;
  timer_.Stop();
  entries_.clear();
  list_ = nullptr;
  search_ = nullptr;
  chips_ = nullptr;
  countLine_ = nullptr;
  topmost_ = nullptr;

  auto* outer = new QWidget;
  auto* ov = new QVBoxLayout(outer);
  auto* panel = Column(12);
  panel->setFixedWidth(300);
  ov->addStretch(1);
  ov->addWidget(panel, 0, Qt::AlignHCenter);
  ov->addStretch(1);
  auto* v = static_cast<QVBoxLayout*>(panel->layout());

  auto* badge = new CardFrame(36);
  badge->fill = Ui::Brush(Ui::AccentTone, 0x33);
  badge->border = Ui::Brush(Ui::AccentTone, 0);
  badge->setFixedSize(72, 72);
  auto* bl = new QVBoxLayout(badge);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(Ui::IconText(G(LockGlyph), 30, Ui::HighlightTone));
  v->addWidget(badge, 0, Qt::AlignHCenter);
  auto* title = Ui::Text(Tr("코드 목록이 잠겨 있습니다"), 18, Ui::TextTone, 600);
  title->setAlignment(Qt::AlignCenter);
  v->addWidget(title);
  auto* message = Ui::Text(Tr("일회용 코드를 보려면 본인임을 확인하세요."), 13, Ui::SubTone, 400, true);
  message->setAlignment(Qt::AlignCenter);
  v->addWidget(message);

  auto* ways = Column(8);
  ways->layout()->setContentsMargins(0, 6, 0, 0);
  helloButton_ = Ui::Button(Tr("생체 인증으로 열기"), true, G(KeyGlyph));
  ways->layout()->addWidget(helloButton_);
  phoneButton_ = Ui::Button(Tr("휴대폰으로 승인"), false, G(PhoneGlyph));
  phoneButton_->setVisible(neighbours_.Phones && !neighbours_.Phones->Peers().empty());
  ways->layout()->addWidget(phoneButton_);
  pinBox_ = Ui::Input("", Tr("앱 PIN"));
  pinBox_->setEchoMode(QLineEdit::Password);
  pinBox_->setMaxLength(8);
  pinBox_->setVisible(Security::AppLock::IsSet());
  ways->layout()->addWidget(pinBox_);
  // Without a phone and a PIN the login password is the way in when the biometric check is
  // missing, so the lock never leaves the person outside.
  passwordButton_ = Ui::Button(Tr("로그인 암호로 열기"), false, G(KeyGlyph));
  // isHidden reads the flag set on the widget itself. isVisible would be false for these widgets
  // at this point, because the panel around them has not been shown yet.
  passwordButton_->setVisible(neighbours_.Presence && phoneButton_->isHidden() && pinBox_->isHidden());
  ways->layout()->addWidget(passwordButton_);
  v->addWidget(ways);

  status_ = Ui::Text("", 12.5, Ui::WarningTone, 400, true);
  status_->setAlignment(Qt::AlignCenter);
  v->addWidget(status_);
  if (phoneButton_->isHidden() && pinBox_->isHidden()) {
    auto* hint = Ui::Text(Tr("휴대폰을 연결하거나 앱 PIN을 설정하면 다른 방법으로도 열 수 있습니다."), 12, Ui::SubTone, 400, true);
    hint->setAlignment(Qt::AlignCenter);
    v->addWidget(hint);
  }
  SetContent(outer);

  QObject::connect(helloButton_, &QPushButton::clicked, this, [this] { ByHello(false); });
  QObject::connect(phoneButton_, &QPushButton::clicked, this, [this] { ByPhone(); });
  QObject::connect(passwordButton_, &QPushButton::clicked, this, [this] { ByPassword(); });
  QObject::connect(pinBox_, &QLineEdit::returnPressed, this, [this] { PinEntered(); });
  // Comes last because Hello may answer inside the call, and the answer uses status_ and the
  // buttons or replaces the panel at once.
  if (automatic) ByHello(true);
}

void OtpWindow::ByHello(bool automatic) {
  status_->SetFullText("");
  QPointer<OtpWindow> self(this);
  QPointer<QPushButton> button(helloButton_);
  auto done = [self, button, automatic](std::optional<bool> answer) {
    // An answer is dropped when the window is gone, when its panel was replaced and the button
    // with it, or when another way has already opened the list.
    if (!self || !button || self->unlocked_) return;
    if (answer == true) {
      self->ShowList();
    } else if (!answer) {
      // No answer means the check cannot be used, so its button goes away; a plain false leaves
      // the button for another try. Only the automatic attempt moves on to the phones, so pressing
      // the biometric button does not send a request to them.
      button->hide();
      self->status_->SetFullText(Tr("이 PC에서는 생체 인증을 쓸 수 없습니다."));
      if (automatic && !self->phoneButton_->isHidden()) self->ByPhone();
    }
  };
  // A missing presence checker takes the same path as one that reports itself unavailable.
  if (!neighbours_.Presence) {
    done(std::nullopt);
    return;
  }
  neighbours_.Presence->Hello(this, Tr("일회용 코드 목록 열기"), done);
}

void OtpWindow::ByPassword() {
  if (!neighbours_.Presence) return;
  status_->SetFullText("");
  QPointer<OtpWindow> self(this);
  neighbours_.Presence->Password(this, Tr("일회용 코드 목록 열기"), [self](std::optional<bool> answer) {
    // status_ is null once the list has been built, so it is tested along with unlocked_.
    if (!self || self->unlocked_ || !self->status_) return;
    if (answer == true) self->ShowList();
    else if (!answer) self->status_->SetFullText(Tr("암호 확인을 쓸 수 없습니다."));
  });
}

// Asks all linked phones at once, and the first yes or no decides. An empty answer only lowers the
// count: with three phones, two empty answers bring left from 3 to 1, and an approval from the
// third still opens the list. Only when left reaches 0 does the window report that no phone
// approved.
void OtpWindow::ByPhone() {
  if (!neighbours_.Phones) return;
  Base::App::Log("Code window: asking the phones to approve");
  status_->SetFullText("");
  QPointer<QPushButton> button(phoneButton_);
  QString label = button->text();
  // Disabled until finish restores it, so a second click cannot start another round.
  button->setEnabled(false);
  button->setText(Tr("휴대폰의 승인을 기다리는 중..."));
  auto phones = neighbours_.Phones->Peers();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Kept in the window so that ShowList, closing and destruction can withdraw the request through
  // CancelApproval.
  pendingApproval_ = cancel;

  // Shared by the callbacks of one round: left counts the phones that have not replied, and over
  // makes replies after the decision count for nothing.
  struct Wait {
    size_t left;
    bool over = false;
    std::vector<std::string> names;
  };
  auto wait = std::make_shared<Wait>(Wait{phones.size()});
  for (const auto& p : phones) wait->names.push_back(p.Name);
  QPointer<OtpWindow> self(this);
  // outcome is 1 for approved, 0 for refused and -1 for no answer; by is null only for -1.
  // Cancelling the other requests and logging happen even when the window is gone, and everything
  // after the test of self needs the window.
  auto finish = [self, button, label, cancel, wait](int outcome, const Link::PhoneApproval::Phone* by) {
    wait->over = true;
    cancel->store(true);
    std::string names;
    for (const auto& n : wait->names) names += (names.empty() ? "" : ", ") + n;
    Base::App::Log("Code window: asked " + std::to_string(wait->names.size()) + " phone(s) (" + names + "): " +
             (outcome > 0 ? "approved by " + by->Name : outcome == 0 ? "refused by " + by->Name : "no answer"));
    if (!self) return;
    // A later round may have stored its own flag here, so only the flag of this round is removed.
    if (self->pendingApproval_ == cancel) self->pendingApproval_.reset();
    if (button) {
      button->setText(label);
      button->setEnabled(true);
    }
    if (self->unlocked_) return;
    if (outcome > 0) {
      // Trusting the phone lets a later automatic Lock skip the question for as long as
      // OtpLock::PhoneTrusted holds.
      OtpLock::TrustPhone(by->Id, self->neighbours_.Phones);
      self->ShowList();
    } else if (outcome == 0) {
      self->status_->SetFullText(Q(Base::Lang::TrFormat("{0}에서 거절했습니다.", by->Name)));
    } else {
      self->status_->SetFullText(Tr("승인한 휴대폰이 없습니다."));
    }
  };
  // With no phones no callback would ever come, and the button would stay disabled, so the round
  // is finished here.
  if (phones.empty()) {
    finish(-1, nullptr);
    return;
  }
  for (const auto& p : phones) {
    // The reply usually comes after this method has returned and its local list is gone, so each
    // callback owns a copy of its phone.
    auto phone = std::make_shared<Link::PhoneApproval::Phone>(p);
    neighbours_.Phones->Approve(p.Id, ApprovalKind, cancel, [wait, phone, finish](std::optional<bool> answer) {
      if (wait->over) return;
      --wait->left;
      if (answer) finish(*answer ? 1 : 0, phone.get());
      else if (wait->left == 0) finish(-1, nullptr);
    });
  }
}

void OtpWindow::PinEntered() {
  int64_t lockout = Security::AppLock::LockoutRemainingMs();
  // During a lockout the PIN is not tried at all. The remaining time is rounded up to whole
  // seconds: 1500 ms shows 2 and 1 ms shows 1, so the message does not say 0 while the lockout
  // still runs.
  if (lockout > 0) {
    status_->SetFullText(Q(Base::Lang::TrFormat("잠시 후 다시 시도하세요 ({0}초).", (lockout + 999) / 1000)));
    pinBox_->clear();
    return;
  }
  std::string pin = pinBox_->text().toStdString();
  // Emptied before the check because success replaces the panel and nulls pinBox_, while failure
  // leaves a blank field for the next try.
  pinBox_->clear();
  if (Security::AppLock::TryUnlock(pin)) {
    pin.assign(pin.size(), '\0');
    Security::AppLock::UnlockBy("code window PIN");
    ShowList();
    return;
  }
  pin.assign(pin.size(), '\0');
  // Read again because the failed try may itself have started a lockout; that decides between the
  // two messages.
  lockout = Security::AppLock::LockoutRemainingMs();
  if (lockout <= 0) status_->SetFullText(Tr("PIN이 맞지 않습니다."));
  else
    status_->SetFullText(Q(Base::Lang::TrFormat("PIN이 {0}번 틀렸습니다. {1}초 후에 다시 시도하세요.", Security::AppLock::MaxFailures,
                             (lockout + 999) / 1000)));
}

// ---- The list ----

void OtpWindow::ShowList() {
  // The list may open by PIN or biometrics while phones are still being asked, so that request is
  // withdrawn.
  CancelApproval();
  // Must be set before Render, whose closing Tick returns at once while locked and would leave the
  // code labels blank until the timer fires.
  unlocked_ = true;
  // Runs on each opening of the list, including one allowed by a running period, so that period
  // starts over.
  OtpLock::StartPeriod();
  // Set afresh because a time kept from before the lock could make the Tick inside Render lock the
  // list again immediately.
  inactiveSince_ = isActiveWindow() ? OtpLock::Never : Sys::TickMs();
  status_ = nullptr;
  helloButton_ = phoneButton_ = passwordButton_ = nullptr;
  pinBox_ = nullptr;

  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(18, 16, 6, 12);
  v->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 12, 12);
  auto* titles = Column(2);
  titles->layout()->addWidget(Ui::Text(Tr("일회용 코드"), 18, Ui::TextTone, 700));
  countLine_ = Ui::Text("", 12, Ui::SubTone);
  titles->layout()->addWidget(countLine_);
  header->addWidget(titles, 1);
  topmost_ = Ui::GlyphButton(G(TopGlyph), Tr("항상 위에 표시"), 15, Ui::SubTone);
  auto* settings = Ui::GlyphButton(G(GearGlyph), Tr("설정"), 15, Ui::SubTone);
  auto* add = Ui::Button(Tr("추가"), true, G(PlusGlyph));
  header->addWidget(topmost_);
  header->addWidget(settings);
  header->addWidget(add);
  v->addLayout(header);

  search_ = Ui::Input("", Tr("이름으로 찾기 (초성도 됩니다)"));
  auto* searchWrap = new QWidget;
  auto* sw = new QVBoxLayout(searchWrap);
  sw->setContentsMargins(0, 0, 12, 10);
  sw->addWidget(search_);
  v->addWidget(searchWrap);
  // Render uses this property to hide the wrapper rather than just the field, so the margins
  // around the field disappear too.
  search_->setProperty("wrap", QVariant::fromValue<QObject*>(searchWrap));

  chips_ = new WrapRow;
  chips_->setContentsMargins(0, 0, 12, 8);
  v->addWidget(chips_);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 0, 12, 0);
  list_->setSpacing(8);
  scroll->setWidget(inner);
  v->addWidget(scroll, 1);
  SetContent(page);

  QObject::connect(add, &QPushButton::clicked, this, [this, add] { Ui::Menu(AddMenu(), add, Ui::BelowRight); });
  QObject::connect(settings, &QToolButton::clicked, this,
                   [this, settings] { Ui::Menu(SettingsMenu(), settings, Ui::BelowRight); });
  QObject::connect(topmost_, &QToolButton::clicked, this, [this] {
    bool on = !(windowFlags() & Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag hides the window in Qt, so it has to be shown again. The resulting
    // show event does not lock, thanks to opened_.
    show();
    topmost_->setToolTip(on ? Tr("항상 위에 표시 끄기") : Tr("항상 위에 표시"));
    topmost_->setProperty("active", on);
    // A style sheet does not notice a changed property by itself; unpolish and polish make it
    // evaluate active again.
    topmost_->style()->unpolish(topmost_);
    topmost_->style()->polish(topmost_);
  });
  QObject::connect(search_, &QLineEdit::textChanged, this, [this] { Render(); });

  Render();
  std::weak_ptr<int> alive = alive_;
  timer_.Start(TickMs, TickMs, [this, alive] {
    if (!alive.expired()) Tick();
  });
}

void OtpWindow::Render() {
  if (!list_ || !neighbours_.Store) return;
  // The records point at labels of the rows deleted below, so they go first. Dropping dragCard_
  // ends a drag whose card is about to be deleted; later drag events then do nothing.
  entries_.clear();
  dragCard_ = nullptr;
  // takeAt hands over the layout item but not its widget, so both are released here.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  QString query = search_->text().trimmed();
  bool searching = !query.isEmpty();
  std::vector<Codes::OtpEntry> all = neighbours_.Store->All(), shown;
  if (!searching) shown = all;
  else {
    auto matches = Text::Hangul::MatcherFor(query.toStdString());
    for (const auto& e : all)
      if (matches(e.Issuer) || matches(e.Account)) shown.push_back(e);
  }

  // Groups are taken from all codes, not from the search result, so the chips and the choice to
  // show headers do not depend on the query.
  auto groups = Codes::OtpGroups::Grouped(all);
  // A selected group that was renamed or lost its last code no longer exists; the view falls back
  // to all codes instead of staying empty.
  if (SelectedGroup && std::none_of(groups.begin(), groups.end(), [&](auto& g) { return g.first == *SelectedGroup; }))
    SelectedGroup.reset();
  FillChips(groups, searching);
  bool grouping = std::any_of(groups.begin(), groups.end(), [](auto& g) { return !g.first.empty(); });
  auto shownGroups = Codes::OtpGroups::Grouped(shown);
  if (!searching && SelectedGroup)
    std::erase_if(shownGroups, [&](auto& g) { return g.first != *SelectedGroup; });
  auto collapsed = CollapsedGroups();
  // Folding applies only to the full view. A search or a selected group shows its codes expanded,
  // whatever is stored as collapsed.
  bool collapsible = !searching && !SelectedGroup;
  multiGroups_.clear();
  size_t shownCount = 0;
  for (auto& g : shownGroups) {
    // Cards move only within their own group, so a group with a single code gets no grip.
    if (g.second.size() > 1) multiGroups_.insert(g.first);
    shownCount += g.second.size();
  }
  // A search may leave out cards in between, so there is no reordering while a query is active.
  reorderAllowed_ = !searching && shownCount > 1;

  // Counts all codes, not the matches; otherwise a narrow search would hide the field being typed
  // in.
  if (auto* wrap = qobject_cast<QWidget*>(search_->property("wrap").value<QObject*>()))
    wrap->setVisible(int(all.size()) > SearchAbove);

  if (all.empty()) {
    auto* empty = Column(10);
    empty->layout()->setContentsMargins(10, 60, 10, 0);
    auto* t = Ui::Text(Tr("아직 코드가 없습니다"), 16, Ui::TextTone, 600);
    t->setAlignment(Qt::AlignCenter);
    bool signedIn = neighbours_.SignedIn && neighbours_.SignedIn();
    auto* h = Ui::Text(signedIn ? Tr("추가 단추로 QR 코드를 읽거나 직접 입력하세요. 계정에 저장된 코드는 동기화되면 여기에 나타납니다.")
                                : Tr("추가 단추로 화면의 QR 코드를 읽거나, 붙여 넣거나, 직접 입력하세요."),
                       13, Ui::SubTone, 400, true);
    h->setAlignment(Qt::AlignCenter);
    empty->layout()->addWidget(t);
    empty->layout()->addWidget(h);
    list_->addWidget(empty);
  }
  for (auto& [name, codes] : shownGroups) {
    bool expanded = !grouping || searching || SelectedGroup || !collapsed.count(name);
    if (grouping) list_->addWidget(GroupHeader(name, int(codes.size()), expanded, collapsible));
    if (!expanded) continue;
    for (const auto& e : codes) list_->addWidget(Row(e, reorderAllowed_ && multiGroups_.count(e.Group)));
  }
  list_->addStretch(1);
  countLine_->SetFullText(Q(Base::LangCount::Tr("코드 {0}개", all.size())));
  // Row leaves its labels empty and this fills them at once. It stays last because Tick can lock
  // the window and replace the page built here.
  Tick();
}

void OtpWindow::FillChips(const std::vector<std::pair<std::string, std::vector<Codes::OtpEntry>>>& groups,
                          bool searching) {
  chips_->Clear();
  // Codes without a group form a group too, so one named group plus loose codes is enough to show
  // the chips.
  bool visible = groups.size() > 1 && !searching;
  chips_->setVisible(visible);
  if (!visible) return;
  auto chip = [this](const QString& text, bool icon, bool selected, std::function<void()> action) {
    auto* c = new CodeCard(10, selected ? Ui::AccentTone : Ui::CardTone, selected ? Ui::AccentTone : Ui::SubtleTone);
    c->border = selected ? Ui::AccentTone : Ui::LineTone;
    auto* h = new QHBoxLayout(c);
    h->setContentsMargins(10, 4, 10, 4);
    h->setSpacing(5);
    Tone tone = selected ? Tone(0xFFFFFFFF, true) : Ui::TextTone;
    if (icon) h->addWidget(Ui::IconText(G(FolderGlyph), 11, tone));
    auto* label = Ui::Text(text, 12, tone, selected ? 600 : 400);
    label->setObjectName("chipLabel");
    h->addWidget(label);
    c->Released = [action](Qt::MouseButton b) {
      // The action calls Render, which deletes this chip. Posting it lets the mouse handler finish
      // first.
      if (b == Qt::LeftButton) UiTimer::Post(action);
    };
    chips_->Add(c);
  };
  QPointer<OtpWindow> self(this);
  chip(Tr("전체"), false, !SelectedGroup, [self] {
    if (!self) return;
    self->SelectedGroup.reset();
    self->Render();
  });
  for (const auto& g : groups) {
    std::string name = g.first;
    // Comparing with the optional keeps two cases apart: an empty optional means all codes, while
    // an optional holding an empty name selects the codes without a group.
    chip(GroupLabel(name), true, SelectedGroup == name, [self, name] {
      if (!self) return;
      // A second click on the selected chip goes back to all codes.
      if (self->SelectedGroup == name) self->SelectedGroup.reset();
      else self->SelectedGroup = name;
      self->Render();
    });
  }
}

QWidget* OtpWindow::GroupHeader(const std::string& name, int count, bool expanded, bool collapsible) {
  auto* head = new CodeCard(8, Tone(0, true), Ui::SubtleTone);
  head->border = Tone(0, true);
  head->Hover = collapsible;
  head->setFixedHeight(30);
  head->setObjectName("groupHeader");
  head->Group = name;
  if (!collapsible) head->setCursor(Qt::ArrowCursor);
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(8, 0, 8, 0);
  h->setSpacing(7);
  h->addWidget(Ui::IconText(G(FolderGlyph), 12, Ui::SubTone));
  h->addWidget(Ui::Text(GroupLabel(name), 12, Ui::TextTone, 600), 1);
  h->addWidget(Ui::Text(QString::number(count), 11.5, Ui::SubTone));
  if (collapsible) h->addWidget(Ui::IconText(G(expanded ? OpenGlyph : FoldGlyph), 10, Ui::SubTone));
  QPointer<OtpWindow> self(this);
  // The heading of the codes without a group gets no menu, as there is no group to rename or
  // dissolve.
  if (!name.empty()) {
    head->setToolTip(collapsible ? Tr("눌러서 접거나 펼칩니다. 오른쪽 단추로 이름을 바꾸거나 그룹을 풉니다.")
                                 : Tr("오른쪽 단추로 이름을 바꾸거나 그룹을 풉니다."));
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(head, &QWidget::customContextMenuRequested, this, [self, head, name](const QPoint& at) {
      if (!self) return;
      auto* m = new QMenu(self);
      // The menu is shown without waiting for a choice, so it deletes itself when it closes.
      m->setAttribute(Qt::WA_DeleteOnClose);
      m->addAction(G(EditGlyph) + "  " + Tr("이름 바꾸기"), self, [self, name] {
        if (self) self->RenameGroup(name);
      });
      m->addAction(G(TrashGlyph) + "  " + Tr("그룹 풀기"), self, [self, name] {
        if (self) self->DeleteGroup(name);
      });
      m->popup(head->mapToGlobal(at));
    });
  }
  if (collapsible)
    head->Released = [self, name](Qt::MouseButton b) {
      if (b != Qt::LeftButton) return;
      UiTimer::Post([self, name] {
        if (!self) return;
        auto set = CollapsedGroups();
        // erase returns 0 when the group was not collapsed, and then it is inserted, so each click
        // flips the state.
        if (!set.erase(name)) set.insert(name);
        SaveCollapsed(set);
        self->Render();
      });
    };
  return head;
}

QWidget* OtpWindow::Row(const Codes::OtpEntry& entry, bool handle) {
  auto* card = new CodeCard(14, Ui::CardTone, Ui::SubtleTone);
  card->Id = entry.Id;
  card->Group = entry.Group;
  card->Pinned = entry.Pinned;
  card->setToolTip(Tr("눌러서 코드를 복사합니다. 오른쪽 단추로 메뉴를 엽니다."));
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(14, 12, 14, 12);
  h->setSpacing(0);
  if (handle) {
    auto* grip = new DragHandle(this, card);
    h->addWidget(grip);
    h->addSpacing(0);
  }
  QString title = Q(entry.Title());
  QColor colour = BadgeColor(title);
  auto* badge = new CardFrame(12);
  QColor soft = colour;
  soft.setAlphaF(0.18);
  badge->fill = Tone(soft.rgba(), true);
  badge->border = Tone(0, true);
  badge->setFixedSize(42, 42);
  auto* bl = new QVBoxLayout(badge);
  bl->setContentsMargins(0, 0, 0, 0);
  auto* letter = Ui::Text(title.left(1).toUpper(), 18, Tone(colour.rgba(), true), 700);
  letter->setAlignment(Qt::AlignCenter);
  bl->addWidget(letter);
  h->addWidget(badge, 0, Qt::AlignTop);
  h->addSpacing(12);

  auto* middle = Column(0);
  auto* line = new QHBoxLayout;
  line->setSpacing(5);
  line->addWidget(Ui::Text(title, 13.5, Ui::TextTone, 600));
  if (entry.Pinned) line->addWidget(Ui::IconText(G(PinGlyph), 11, Ui::WarningTone));
  line->addStretch(1);
  static_cast<QVBoxLayout*>(middle->layout())->addLayout(line);
  // Without an issuer-like title of its own the account may already be the title, and it is not
  // repeated below.
  if (!entry.Account.empty() && entry.Account != entry.Title())
    middle->layout()->addWidget(Ui::Text(Q(entry.Account), 12, Ui::SubTone));
  auto* code = Ui::Text("", 26, Ui::TextTone, 600);
  QFont mono = code->font();
  mono.setFamilies({"DejaVu Sans Mono", "Noto Sans Mono CJK KR", "monospace"});
  mono.setStyleHint(QFont::Monospace);
  code->setFont(mono);
  code->setContentsMargins(0, 2, 0, 0);
  code->setObjectName("code");
  middle->layout()->addWidget(code);
  auto* bar = new CodeBar;
  static_cast<QVBoxLayout*>(middle->layout())->addSpacing(6);
  middle->layout()->addWidget(bar);
  h->addWidget(middle, 1);
  h->addSpacing(10);
  auto* countdown = Ui::Text("", 12, Ui::SubTone);
  h->addWidget(countdown, 0, Qt::AlignVCenter);

  QPointer<OtpWindow> self(this);
  std::string id = entry.Id;
  card->Released = [self, card, id](Qt::MouseButton b) {
    if (!self) return;
    // The entry is looked up by id when the button is released, so the current record is used; a
    // card whose code has left entries_ does nothing.
    auto it = std::find_if(self->entries_.begin(), self->entries_.end(), [&](const Entry& e) { return e.Otp.Id == id; });
    if (it == self->entries_.end()) return;
    Codes::OtpEntry e = it->Otp;
    // Copy may close the window, so it is posted to run after the card's handler has returned.
    if (b == Qt::LeftButton) UiTimer::Post([self, e] {
        if (self) self->Copy(e);
      });
    else if (b == Qt::RightButton) Ui::Menu(self->EntryMenu(e), card, Ui::Below);
  };
  // These are plain pointers to widgets owned by the card. They hold until Render or Lock clears
  // entries_, which both do before the widgets go.
  entries_.push_back({entry, code, countdown, bar, card});
  return card;
}

void OtpWindow::Tick() {
  if (!unlocked_) return;
  if (OtpLock::MustLock(inactiveSince_)) {
    // Lock empties entries_ and may replace the page, so nothing below may run after it.
    Lock(false);
    return;
  }
  // One time for the whole pass keeps each code in step with its countdown and the rows in step
  // with each other.
  int64_t now = Sys::UnixMs();
  for (auto& e : entries_) {
    // A period below 1 would make the division below meaningless, so such a row keeps its empty
    // labels.
    if (e.Otp.Period < 1) continue;
    int32_t left = Codes::Totp::SecondsLeft(e.Otp, now);
    bool warn = left <= WarnSeconds;
    e.Code->SetFullText(Grouped(Codes::Totp::Code(e.Otp, now)));
    e.Code->SetTone(warn ? Ui::WarningTone : Ui::TextTone);
    e.Countdown->SetFullText(Q(Base::Lang::TrFormat("{0}초", left)));
    e.Countdown->SetTone(warn ? Ui::WarningTone : Ui::SubTone);
    // With a period of 30 and 12 seconds left the bar is filled to 0.4.
    e.Bar->Fraction = double(left) / e.Otp.Period;
    e.Bar->BarTone = warn ? Ui::WarningTone : Ui::AccentTone;
    e.Bar->update();
  }
}

void OtpWindow::Copy(const Codes::OtpEntry& entry) {
  // Computed again rather than read from the label, which may be up to one tick old.
  QString code = Q(Codes::Totp::Code(entry, Sys::UnixMs()));
  auto* data = new QMimeData;
  data->setText(code);
  data->setData(SecretHintFormat, "secret");
  // The clipboard takes ownership of data, so it is not deleted here.
  QApplication::clipboard()->setMimeData(data);
  QString line = Q(Base::Lang::TrFormat("{0} 코드를 복사했습니다", entry.Title()));
  if (countLine_) countLine_->SetFullText(line);
  Clear().code = code;
  // The callback uses only the static record, because the window is often closed by the time it
  // fires.
  Clear().timer.Start(ClipboardClearMs, 0, [] {
    auto& c = Clear();
    // Clears only if the clipboard still holds this code, so text copied in the meantime survives.
    if (c.code && QApplication::clipboard()->text() == *c.code) QApplication::clipboard()->setText(QString());
    c.code.reset();
  });
  if (Base::Prefs::GetBool(CloseAfterCopyKey, true)) {
    // Both are fetched before close, so the notice afterwards needs nothing from the window. It is
    // shown only if the main window was visible.
    auto notify = neighbours_.Notify;
    bool visible = neighbours_.MainVisible && neighbours_.MainVisible();
    close();
    if (visible && notify) notify(line, G(CopyGlyph), ToastMs);
  }
}

// ---- Dragging ----

void OtpWindow::DragStart(CodeCard* card, int globalY) {
  dragCard_ = card;
  dragStart_ = globalY;
  // Counts the distance already used up by swaps, so that DragMove compares only the rest of the
  // pointer's travel.
  dragOffset_ = 0;
  card->raise();
}

void OtpWindow::DragMove(int globalY) {
  if (!dragCard_ || !list_) return;
  int spacing = list_->spacing();
  // Loops because one fast move can pass several cards. With spacing 8 and cards 100 high the
  // limit is 4 + 50 = 54: a move of 60 swaps once, dragOffset_ becomes 108, and dy is now -48,
  // which is within the limit and ends the loop.
  for (;;) {
    int dy = globalY - dragStart_ - dragOffset_;
    int at = list_->indexOf(dragCard_);
    int next = at + (dy > 0 ? 1 : -1);
    if (at < 0 || next < 0 || next >= list_->count()) return;
    auto* neighbour = dynamic_cast<CodeCard*>(list_->itemAt(next)->widget());
    // Headers have no Id and the closing stretch has no widget, so both stop the card, as does a
    // neighbour from another group or with a different pinned state.
    if (!neighbour || neighbour->Id.empty() || neighbour->Group != dragCard_->Group ||
        neighbour->Pinned != dragCard_->Pinned)
      return;
    // A card not laid out yet may have no height, so its size hint is used.
    int h = neighbour->height() > 0 ? neighbour->height() : neighbour->sizeHint().height();
    if (std::abs(dy) <= spacing / 2 + h / 2) return;
    list_->removeWidget(dragCard_);
    list_->insertWidget(next, dragCard_);
    dragOffset_ += (dy > 0 ? 1 : -1) * (spacing + h);
  }
}

// Returns the given ids in the order the store sorts them, leaving out stored codes that are not
// among them. The result can therefore be compared directly with the cards on screen.
std::vector<std::string> OtpWindow::StoredOrderOf(const std::vector<std::string>& ids) const {
  std::vector<std::string> out;
  for (const auto& e : Codes::OtpEntry::Sorted(neighbours_.Store->All()))
    if (std::find(ids.begin(), ids.end(), e.Id) != ids.end()) out.push_back(e.Id);
  return out;
}

void OtpWindow::DragEnd() {
  if (!dragCard_ || !list_) return;
  dragCard_ = nullptr;
  std::vector<std::string> ids;
  // Collects only the cards in the list, so codes in collapsed or unselected groups are not part
  // of ids.
  for (int i = 0; i < list_->count(); ++i)
    if (auto* c = dynamic_cast<CodeCard*>(list_->itemAt(i)->widget()); c && !c->Id.empty()) ids.push_back(c->Id);
  // A grip pressed and released without a change of order writes nothing. Store is set here, since
  // Render creates cards only when it has one.
  if (ids != StoredOrderOf(ids)) neighbours_.Store->Reorder(ids);
}

}  // namespace Pylonar::UI
