/*
 * Asks for the login password or the app PIN and carries a single answer to the caller's callback.
 * Submit hands a password to a background thread, whose outcome is posted back and reaches
 * Checked; SubmitPin checks a PIN in place. The flags checking_, finished_ and pinMode_ keep a
 * second submit from starting during a check or after an answer, and the turn to the PIN is not
 * undone. Every answer goes through Finish, which must run before Close, because the Closing
 * handler reports a cancel when nothing has been answered yet.
 */
#include "main/ui/identity/password_prompt.h"

#include <thread>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/security/pin_lock.h"

namespace Pylonar::UI {
namespace {

const QString PromptGlyph(QChar(0x25C8));

// Moves the field's text into a wiped buffer: the UTF-8 copy is overwritten, the field cleared.
Sys::SecretText TakeText(QLineEdit* field) {
  QByteArray bytes = field->text().toUtf8();
  field->clear();
  Sys::SecretText secret;
  secret.Assign(std::string_view(bytes.constData(), size_t(bytes.size())));
  bytes.fill('\0');
  return secret;
}

}  // namespace

PasswordPrompt* PasswordPrompt::Open(QWidget* owner, const QString& reason, std::function<void(Sys::PasswordAnswer)> done,
                                     Neighbours neighbours) {
  auto* p = new PasswordPrompt(owner, reason, std::move(done), std::move(neighbours));
  // The window deletes itself on closing, so the returned pointer holds only until then.
  p->setAttribute(Qt::WA_DeleteOnClose);
  p->show();
  p->raise();
  p->activateWindow();
  p->field_->setFocus();
  return p;
}

PasswordPrompt::PasswordPrompt(QWidget* owner, const QString& reason, std::function<void(Sys::PasswordAnswer)> done,
                               Neighbours neighbours)
    : Modal(owner, reason, Tr("계속하려면 본인임을 확인하세요."), PromptGlyph), neighbours_(std::move(neighbours)),
      done_(std::move(done)) {
  // A caller may fill in only some of the neighbours; each one left empty gets the real thing
  // here.
  if (!neighbours_.check) neighbours_.check = [](Sys::SecretText& s) { return Sys::PasswordCheck::Check(s); };
  if (!neighbours_.background) neighbours_.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (neighbours_.user.empty()) neighbours_.user = Sys::PasswordCheck::CurrentUser();

  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  lead_ = Ui::Text(Q(Base::Lang::TrFormat("{0} 계정의 로그인 암호를 입력하세요.", neighbours_.user)), 13, Ui::SubTone, 400, true);
  v->addWidget(lead_);
  field_ = Ui::Input("", Tr("로그인 암호"));
  field_->setEchoMode(QLineEdit::Password);
  // A UTF-16 unit takes at most three bytes in UTF-8, so a quarter of the capacity fits: were the
  // capacity 256, 64 units would need 192 bytes at most.
  field_->setMaxLength(int(Sys::SecretText::DefaultCapacity / 4));
  v->addWidget(field_);
  error_ = Ui::Text("", 12.5, Ui::WarningTone, 400, true);
  error_->setObjectName("passwordPromptError");
  error_->hide();
  v->addWidget(error_);
  SetContent(content);
  // An account without a login password (root, an automatic log-in) confirms with the app PIN.
  if (Security::AppLock::IsSet()) {
    // Without a PIN set the pointer stays null, and Submit chooses its hint for an empty field by
    // that.
    usePin_ = Ui::Button(Tr("앱 PIN으로 확인"), false);
    usePin_->setObjectName("passwordPromptUsePin");
    QObject::connect(usePin_, &QPushButton::clicked, this, [this] { AskPin(); });
    Footer()->addWidget(usePin_);
  }

  AddButton(Tr("취소"), false, {}, std::nullopt, true, false, false);
  confirm_ = AddButton(Tr("확인"), true, [this] { Submit(); }, std::nullopt, false, std::nullopt, true);
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { Submit(); });
  // Any way of closing before an answer is a cancel.
  Closing.connect([this](bool&) {
    *alive_ = false;
    // Does nothing when an answer caused the close, as finished_ is set by then. With alive_
    // cleared just before, the outcome of a check still running is dropped.
    Finish(Sys::PasswordTries::Cancelled());
  });
}

void PasswordPrompt::Grow() {
  // The window takes the height its longer text needs, once the layout has it.
  QPointer<PasswordPrompt> self(this);
  // The prompt may be deleted before the posted step runs; the QPointer is null then. The window
  // is only ever made taller here, for a shorter text it keeps its height.
  UiTimer::Post([self] {
    if (self && self->isVisible() && self->height() < self->sizeHint().height()) self->adjustSize();
  });
}

void PasswordPrompt::Say(const QString& text) {
  error_->SetFullText(text);
  error_->show();
  Grow();
}

void PasswordPrompt::AskPin() {
  // While a check runs its outcome is still due and would be reported into the PIN mode, so the
  // turn is refused until then.
  if (checking_ || finished_ || pinMode_) return;
  pinMode_ = true;
  usePin_->hide();
  error_->hide();
  lead_->SetFullText(Tr("이 PC에서 정한 앱 PIN을 입력하세요."));
  // A half-typed password must not be sent on as a PIN.
  field_->clear();
  field_->setPlaceholderText(Tr("앱 PIN"));
  field_->setFocus();
  Grow();
}

void PasswordPrompt::SubmitPin() {
  using Security::AppLock;
  if (field_->text().isEmpty()) {
    Say(Tr("앱 PIN을 입력하고 Enter를 누르세요."));
    field_->setFocus();
    return;
  }
  // Looked at before the PIN is tried, so an entry during the lock-out never reaches TryUnlock.
  // Seconds are rounded up: 1 ms left shows as 1 and 1500 ms as 2, never as 0.
  if (const int64_t left = AppLock::LockoutRemainingMs(); left > 0) {
    field_->clear();
    Say(Q(Base::Lang::TrFormat("잠시 후 다시 시도하세요: {0}초", (left + 999) / 1000)));
    return;
  }
  QByteArray typed = field_->text().toUtf8();
  field_->clear();
  const bool right = AppLock::TryUnlock(std::string_view(typed.constData(), size_t(typed.size())));
  typed.fill('\0');
  if (right) {
    Base::App::Log("Password check: confirmed with the app PIN");
    Finish(Sys::PasswordAnswer{true, true});
    Close(true);
    return;
  }
  Base::App::Log("Password check: the app PIN was refused");
  // Asked again because this very refusal may have started the lock-out.
  if (const int64_t left = AppLock::LockoutRemainingMs(); left > 0)
    Say(Q(Base::Lang::TrFormat("PIN이 {0}번 틀려 {1}초 동안 잠겼습니다.", AppLock::MaxFailures, (left + 999) / 1000)));
  else
    Say(Tr("PIN이 맞지 않습니다."));
  field_->setFocus();
}

void PasswordPrompt::Submit() {
  // Disabling the confirm button is not enough: Return in the read-only field still leads here
  // during a check.
  if (checking_ || finished_) return;
  if (pinMode_) {
    SubmitPin();
    return;
  }
  // An empty field is not checked (it costs no try): the person is told why nothing happens,
  // and what confirms where the account has no login password.
  if (field_->text().isEmpty()) {
    Say(usePin_ ? Q(Base::Lang::TrFormat(
                      "{0} 계정의 로그인 암호를 입력하세요. 빈 암호는 확인하지 않습니다. 로그인 암호가 없는 계정이면 '앱 PIN으로 확인'을 눌러 앱 PIN으로 확인하세요.",
                      neighbours_.user))
                : Q(Base::Lang::TrFormat(
                      "{0} 계정의 로그인 암호를 입력하세요. 빈 암호는 확인하지 않습니다. 로그인 암호가 없는 계정이면 설정 › 일반 › 앱 잠금에서 앱 PIN을 정하세요. 그다음부터는 앱 PIN으로 확인합니다.",
                      neighbours_.user)));
    field_->setFocus();
    return;
  }
  checking_ = true;
  // The field keeps the focus while the check runs (read-only, not disabled): a disabled field
  // would hand the focus to the cancel button, which the Enter key being handled would press.
  field_->setReadOnly(true);
  confirm_->setEnabled(false);
  error_->SetFullText(Tr("확인 중…"));
  error_->show();
  // std::function needs a callable it can copy, so the secret travels by shared pointer: there is
  // one buffer, wiped once the check has returned.
  auto secret = std::make_shared<Sys::SecretText>(TakeText(field_));
  QPointer<PasswordPrompt> self(this);
  std::shared_ptr<bool> alive = alive_;
  // Copied so that the thread reads no member of the prompt, which may be closed and deleted while
  // the check runs.
  auto check = neighbours_.check;
  neighbours_.background([self, alive, secret, check] {
    Sys::PasswordOutcome outcome = check(*secret);
    secret->Wipe();
    // Whether the prompt still stands is tested in the posted step and not on the worker thread,
    // so closing cannot come between the test and the call.
    UiTimer::Post([self, alive, outcome] {
      if (*alive && self) self->Checked(outcome);
    });
  });
}

void PasswordPrompt::Checked(Sys::PasswordOutcome outcome) {
  checking_ = false;
  // Feed gives an answer once the matter is settled and nothing while another try is allowed; only
  // then is the field opened again below.
  if (auto answer = tries_.Feed(outcome)) {
    Finish(*answer);
    Close(answer->confirmed);
    return;
  }
  Base::App::Log("Password check: refused, " + std::to_string(Sys::PasswordCheck::MaxTries - tries_.Refused()) +
                 " tries left");
  field_->setReadOnly(false);
  confirm_->setEnabled(true);
  field_->setFocus();
  Say(Q(Base::Lang::TrFormat("암호가 맞지 않습니다. 남은 시도: {0}회", Sys::PasswordCheck::MaxTries - tries_.Refused())));
}

void PasswordPrompt::Finish(Sys::PasswordAnswer answer) {
  if (finished_) return;
  finished_ = true;
  // The flag is set and the callback moved to a local first, so a callback that closes the prompt
  // cannot cause a second answer, and it stays alive until its call returns.
  if (auto done = std::move(done_)) done(answer);
}

}  // namespace Pylonar::UI
