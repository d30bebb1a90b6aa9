/*
 * Shows the support session's state and turns the person's clicks into calls on the host. A change
 * in the host is posted to the UI thread, where Render rebuilds the body from the host's phase; a
 * one-second Tick only updates the texts that count down. Codes from the clipboard or a launch are
 * held in clipboardCode_ and pending_ and reach the host only through JoinTyped. While connected
 * the window minimises itself, and changeEvent decides whether a restore may stand. Closing waits
 * for the host to finish before the window goes and the program is told to quit.
 */
#include "main/serve/support/ui/support_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>
#include <unistd.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_args.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/ui/support_prompts.h"
#include "main/kit/ui.h"
#include "platform/clock.h"
#include "platform/x11idle/idle.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;
using Phase = Support::Phase;
using UI::Ui;

using UI::Q;

// A 9-digit code in three groups.
std::string Grouped(const std::string& code) {
  // Text of another length, such as an empty code, comes back unchanged, so the substr calls below
  // never start past its end.
  if (code.size() != 9) return code;
  return code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6, 3);
}

// setLayout hands the layout and the widgets in it to `inner`, so a card goes as one piece when
// the body is cleared.
QWidget* Card(QLayout* content) {
  auto* inner = new QWidget;
  inner->setLayout(content);
  return Ui::ClothCard(inner, 14);
}

}  // namespace

// The initialisers depend on the order of the members: prompts_ is given guard_, not the
// parameter, which has been moved from by then, so guard_ must stay declared before prompts_. The
// desktop readers are set before anything below uses them.
SupportWindow::SupportWindow(std::shared_ptr<Support> host, std::shared_ptr<SupportGuard> guard, std::function<void()> quit)
    : UI::Modal(nullptr, Q(Lang::Tr("Pylonar 원격 지원")), Q(Lang::Tr("도움을 받을 때 이 창을 엽니다")), QString(QChar(0x2661)),
                std::nullopt, 520),
      host_(std::move(host)), guard_(std::move(guard)), quit_(std::move(quit)),
      prompts_(std::make_unique<SupportPrompts>(this, guard_)) {
  setObjectName("PylonarSupportWindow");
  setModal(false);
  EscapeSuspended = true;
  ReadClipboard = [] {
    QClipboard* c = QApplication::clipboard();
    return c ? c->text().toStdString() : std::string();
  };
  // No value means the idle time is unknown, which RestoredByLocalUser does not count as idle.
  IdleMs = []() -> std::optional<int64_t> {
    if (auto idle = Sys::TryIdleMilliseconds()) return *idle;
    return std::nullopt;
  };
  Elevated = [] { return ::geteuid() == 0; };

  auto* scroll = scroll_ = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  content_ = new QWidget;
  outer_ = new QVBoxLayout(content_);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(12);
  // body_ is emptied at each Render, while outer_ around it stays. The restart button can
  // therefore be parked in outer_ on a narrow window without being lost at the next rebuild.
  body_ = new QVBoxLayout;
  body_->setSpacing(12);
  outer_->addLayout(body_);
  scroll->setWidget(content_);
  SetContent(scroll);

  cancel_ = AddButton(Q(Lang::Tr("취소")), false, [this] {
    // The guard is told first, then the session is cancelled; the cancel does not wait on any
    // answer from the guard.
    guard_->FromLocalUser("support cancel", false);
    host_->Cancel(Lang::Tr("연결을 취소했습니다."));
  }, std::nullopt, false);
  cancel_->setObjectName("supportCancel");
  stop_ = AddButton(Q(Lang::Tr("지원 끝내기")), false, [this] {
    guard_->FromLocalUser("support stop", false);
    host_->Cancel("");
  }, Ui::DangerTone, false);
  stop_->setObjectName("supportStop");
  close_ = AddButton(Q(Lang::Tr("닫기")), false, [this] { close(); }, std::nullopt, false);
  close_->setObjectName("supportClose");
  if (!Elevated()) {
    elevate_ = Ui::Button(Q(Lang::Tr("관리자로 다시 시작")), false, QString(QChar(0x21BB)));
    elevate_->setObjectName("supportElevate");
    elevate_->setToolTip(Q(Lang::Tr("관리자 권한이 필요한 창도 지원자가 다룰 수 있게 합니다")));
    connect(elevate_, &QPushButton::clicked, this, [this] {
      Base::App::Log("Support window: no elevated restart on this desktop");
      UI::Dialogs::Info(this, Q(Lang::Tr("관리자로 다시 시작")),
                        Q(Lang::Tr("이 데스크톱에서는 관리자로 다시 시작하지 않아도 지원자가 모든 창을 다룰 수 있습니다.")));
    });
    Footer()->addWidget(elevate_);
  }

  std::weak_ptr<int> alive = alive_;
  // The signal may come from another thread, so the work is posted to the UI thread. The window
  // can be gone when the post runs; the weak pointer is checked first, before `this` is used.
  links_.emplace_back(host_->Changed.connect([this, alive] {
    UI::UiTimer::Post([this, alive] {
      if (alive.lock()) Render();
    });
  }));
  // These two callbacks hold a bare `this` with no check that it lives, which is why the
  // destructor takes them back from the host.
  host_->SetAskAccept([this](const std::string& name, const std::string& note) { return prompts_->AskConsent(name, note); });
  host_->SetAskFile([this](const std::string& name, const std::string& file, int64_t size, std::function<bool()> cancelled) {
    return prompts_->AskFile(name, file, size, std::move(cancelled));
  });
  // The first close is held off: it sets closing_ and starts the shutdown. The close made at the
  // end of that shutdown finds closing_ set and is let through.
  Closing.connect([this](bool& cancel) {
    if (closing_ == false) {
      cancel = true;
      closing_ = true;
      std::weak_ptr<int> stillHere = alive_;
      auto session = host_;
      // Waiting here on the UI thread would freeze the window. The thread's own `session` pointer
      // keeps the host alive while it waits, and a failed close is logged and still leads on to
      // closing the window.
      std::thread([session, stillHere, this] {
        try {
          session->Close().wait();
        } catch (const std::exception& e) {
          Base::App::Log(std::string("Support window: closing the session failed: ") + e.what());
        }
        UI::UiTimer::Post([stillHere, this] {
          if (!stillHere.lock()) return;
          // Back on the UI thread, the order is: stop the ticks, close the window, then call
          // quit_.
          tick_.Stop();
          UI::Modal::Close(std::nullopt);
          if (quit_) quit_();
        });
      }).detach();
    }
  });
  tick_.Start(1000, 1000, [this] { Tick(); });
  Render();
}

// Signals are cut and the host's questions cleared before the members go, since those callbacks
// reach into prompts_.
SupportWindow::~SupportWindow() {
  links_.clear();
  host_->SetAskAccept(nullptr);
  host_->SetAskFile(nullptr);
}

// The clipboard is read before the first drawing so that its button can be there at once. A room
// is asked for even when a launch code is given: that code only waits in the box until the person
// joins.
void SupportWindow::Start(const std::string& launchCode) {
  clipboardCode_ = SupportArgs::ExtractCode(ReadClipboard ? ReadClipboard() : std::string());
  Render();
  host_->Make();
  if (launchCode.size() == SupportArgs::CodeLength) TryJoin(launchCode);
}

// The cast relies on countdown_ being set only from Ui::Text in Render. Outside the waiting phase
// it is null and the text is empty.
QString SupportWindow::CountdownShown() const {
  auto* t = static_cast<UI::TextBlock*>(countdown_);
  return t ? t->text() : QString();
}

// Rebuilds the body from nothing, so it may be called at any time on the UI thread and as often as
// needed. It also settles what hangs on the phase: which footer buttons show, whether the window
// minimises or comes back, and whether a consent question may stay open.
void SupportWindow::Render() {
  UI::ClearLayout(body_);
  // These point into the body just cleared and must not outlive it. heldNote_ needs no reset, as
  // Tick reads it only while again_ is set.
  countdown_ = nullptr;
  again_ = nullptr;
  codeBox_ = nullptr;
  const Phase phase = host_->GetPhase();
  const int p = static_cast<int>(phase);
  const bool connecting = phase == Phase::Joining || phase == Phase::Asking || phase == Phase::Connecting;
  cancel_->setVisible(connecting);
  stop_->setVisible(phase == Phase::Connected);
  // In each phase one of the three shows: cancel while connecting, stop while connected, close
  // otherwise.
  close_->setVisible(!connecting && phase != Phase::Connected);
  const std::string helper = host_->HelperName().empty() ? Lang::Tr("지원자") : host_->HelperName();
  const std::string status = host_->Status();
  if (connecting) {
    body_->addWidget(Ui::Text(Q(phase == Phase::Asking ? Lang::TrFormat("{0} 님이 연결을 요청했습니다", helper)
                                                      : Lang::TrFormat("{0} 님과 연결하는 중…", helper)),
                              15, std::nullopt, 600, true));
    body_->addWidget(Ui::Text(Q(Lang::Tr("허락하기 전에는 지원자가 아무것도 볼 수 없습니다.")), 13, Ui::SubTone, std::nullopt, true));
  } else if (phase == Phase::Connected) {
    auto* title = Ui::Text(Q(Lang::TrFormat("{0} 님이 돕고 있습니다", helper)), 16, std::nullopt, 600, true);
    title->setObjectName("supportConnected");
    body_->addWidget(title);
    body_->addWidget(Ui::Text(Q(host_->ViewOnly() ? Lang::Tr("지원자는 화면을 보기만 합니다.")
                                                  : Lang::Tr("지원자가 마우스와 키보드를 쓸 수 있습니다.")),
                              13, Ui::SubTone, std::nullopt, true));
    WatchRestore();
  } else {
    // After an end the host's status is the reason and stands on top; in the idle and waiting
    // phases it goes under the join box instead, so it is not shown twice.
    if (phase == Phase::Ended && !status.empty()) {
      auto* reason = new QFrame;
      reason->setObjectName("supportReason");
      const QColor a = QColor::fromRgba(UI::Tone::Resolve(Ui::AccentTone));
      reason->setStyleSheet(QString("#supportReason { background: rgba(%1,%2,%3,30); border-radius: 10px; }")
                                .arg(a.red()).arg(a.green()).arg(a.blue()));
      auto* l = new QVBoxLayout(reason);
      l->setContentsMargins(12, 10, 12, 10);
      l->addWidget(Ui::Text(Q(status), 13.5, std::nullopt, std::nullopt, true));
      body_->addWidget(reason);
    }
    // Sharing this PC: the own code while it is valid.
    auto* share = new QVBoxLayout;
    share->addWidget(Ui::Text(Q(Lang::Tr("내 코드를 지원자에게 알려 주기")), 12.5, Ui::SubTone, 600));
    if (phase == Phase::Waiting) {
      auto* code = Ui::Text(Q(Grouped(host_->Code())), 36, Ui::TextTone, 700);
      code->setObjectName("supportOwnCode");
      code->setAlignment(Qt::AlignCenter);
      share->addWidget(code);
      // Made empty: the Tick near the end of this branch fills it, so no blank second is seen.
      auto* count = Ui::Text({}, 12.5, Ui::SubTone, std::nullopt, true);
      count->setObjectName("supportCountdown");
      count->setAlignment(Qt::AlignCenter);
      countdown_ = count;
      share->addWidget(count);
    } else if (phase == Phase::Ended) {
      auto* again = Ui::Button(Q(Lang::Tr("다시 공유하기")), true, QString::fromUtf8("↻"));
      again->setObjectName("supportShareAgain");
      connect(again, &QPushButton::clicked, this, [this] { host_->Make(); });
      share->addWidget(again, 0, Qt::AlignCenter);
      // While the request guard holds the room calls, a new room would meet the same refusal.
      if (host_->HeldUntil() > Sys::TickMs()) {
        again->setEnabled(false);
        auto* held = Ui::Text({}, 12.5, Ui::SubTone, std::nullopt, true);
        held->setObjectName("supportHeld");
        held->setAlignment(Qt::AlignCenter);
        share->addWidget(held);
        // Setting again_ is what makes Tick count the hold down and enable the button later. The
        // Tick that follows writes the note's first text.
        again_ = again;
        heldNote_ = held;
        Tick();
      }
    } else {
      share->addWidget(Ui::Text(Q(Lang::Tr("코드를 받는 중…")), 14, Ui::SubTone));
    }
    body_->addWidget(Card(share));
    // Joining the helper's room by the helper's code.
    auto* join = new QVBoxLayout;
    join->addWidget(Ui::Text(Q(Lang::Tr("지원자의 코드로 참여하기")), 12.5, Ui::SubTone, 600));
    // The person's own code may well be on the clipboard, copied to send to the helper; offering
    // to join it would make no sense.
    if (clipboardCode_.size() == SupportArgs::CodeLength && clipboardCode_ != host_->Code()) {
      auto* use = Ui::Button(Q(Lang::TrFormat("복사한 코드 {0} 넣기", Grouped(clipboardCode_))), false, QString(QChar(0x2193)));
      use->setObjectName("supportClipboardCode");
      // The code is copied into the handler, so the button enters the code it shows even if
      // clipboardCode_ changes later.
      connect(use, &QPushButton::clicked, this, [this, code = clipboardCode_] { SetCode(code); });
      join->addWidget(use);
    }
    auto* row = new QHBoxLayout;
    codeBox_ = new QLineEdit(Q(pending_.size() == SupportArgs::CodeLength ? Grouped(pending_) : std::string()));
    codeBox_->setObjectName("supportCodeBox");
    // Nine digits and the two spaces between the groups.
    codeBox_->setMaxLength(11);
    codeBox_->setPlaceholderText("123 456 789");
    codeBox_->setFont(Ui::FontOf(16));
    auto* go = Ui::Button(Q(Lang::Tr("참여")), true);
    go->setObjectName("supportJoin");
    connect(go, &QPushButton::clicked, this, [this] { JoinTyped(); });
    connect(codeBox_, &QLineEdit::returnPressed, this, [this] { JoinTyped(); });
    row->addWidget(codeBox_, 1);
    row->addSpacing(8);
    row->addWidget(go);
    join->addLayout(row);
    if (!pending_.empty())
      join->addWidget(Ui::Text(Q(Lang::Tr("받은 코드를 넣었습니다. 참여를 누르면 연결합니다.")), 12.5, Ui::AccentTone, std::nullopt, true));
    if (phase != Phase::Ended && !status.empty()) {
      auto* shown = Ui::Text(Q(status), 12.5, Ui::WarningTone, std::nullopt, true);
      shown->setObjectName("supportStatus");
      join->addWidget(shown);
    }
    body_->addWidget(Card(join));
    body_->addWidget(Ui::Points(Q(Lang::Tr("코드는 믿을 수 있는 사람에게만 알려 주세요.\n이 창을 닫으면 지원이 끝납니다.")), 12.5, Ui::SubTone));
    Tick();
  }
  body_->addStretch();
  // Widgets added to a shown window show only once the event loop comes round, and until then
  // count for nothing in its size: show them now so that the window is sized to what it holds.
  for (int i = 0; i < body_->count(); ++i) {
    // Only widgets nobody has shown or hidden on purpose are shown here, so one that was hidden
    // explicitly stays hidden.
    QWidget* w = body_->itemAt(i)->widget();
    if (w && isVisible() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
  }
  // The window grows with its content up to the screen's free height less its own frame and
  // footer; beyond that it scrolls.
  outer_->activate();
  // Measured only after the layout above is activated, otherwise the size hint could still be that
  // of the old content.
  scroll_->setMinimumHeight(std::min(content_->sizeHint().height() + 2, ScrollRoom()));
  adjustSize();
  // The window was minimised while the helper watched; the end brings it back so that the person
  // sees the reason.
  if (phase == Phase::Ended && isMinimized()) {
    showNormal();
    activateWindow();
  }
  // The permission to stay open lasts for one connection: any other phase drops it, so the next
  // session minimises the window again.
  if (phase != Phase::Connected) keep_ = false;
  // If the host has moved on, for example because the request was cancelled, an open consent
  // question has nothing left to answer.
  if (phase != Phase::Asking) prompts_->CloseConsent();
  lastPhase_ = p;
}

int SupportWindow::ScrollRoom() {
  const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!shown) return MinScrollRoom;
  // What the window holds beside the scroll area: its title, margins and buttons.
  const int scrolled = std::max(scroll_->sizeHint().height(), scroll_->minimumHeight());
  const int beside = std::max(0, sizeHint().height() - scrolled);
  constexpr int FrameAndPanel = 64;  // the window manager's title bar and a desktop panel
  // With 800 free and 150 beside, 800 - 150 - 64 leaves 586. With 500 free the result would be
  // 286, and the lower limit of 320 wins.
  return std::max(MinScrollRoom, shown->availableGeometry().height() - beside - FrameAndPanel);
}

// Runs each second and also straight from Render, so it must cope with either label being absent.
void SupportWindow::Tick() {
  if (again_) {
    const int64_t left = host_->HeldUntil() - Sys::TickMs();
    if (left <= 0) {
      again_->setEnabled(true);
      heldNote_->hide();
      // Clearing again_ ends the countdown, so the button is enabled and the note hidden just once
      // per rebuild.
      again_ = nullptr;
    } else {
      static_cast<UI::TextBlock*>(heldNote_)
          ->setText(Q(Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 공유할 수 있습니다.", (left + 999) / 1000)));
    }
  }
  if (!countdown_ || host_->GetPhase() != Phase::Waiting) return;
  // Rounded down and held at 0 once the deadline has passed; 65900 ms gives 65 seconds, shown as
  // 1:05.
  const int64_t seconds = std::max<int64_t>(0, (host_->Deadline() - Sys::TickMs()) / 1000);
  static_cast<UI::TextBlock*>(countdown_)
      ->setText(Q(Lang::TrFormat("{0}:{1} 동안 쓸 수 있습니다", seconds / 60, (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60))));
}

void SupportWindow::HandleArgs(const std::vector<std::string>& args) {
  // A quiet launch does not pull the window to the front, and neither does one during a
  // connection, when the window should keep out of the helper's view. A code among the arguments
  // is still looked at in both cases.
  const bool quiet = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind(SupportArgs::QuietPrefix, 0) == 0; });
  if (!quiet && host_->GetPhase() != Phase::Connected) {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
  }
  const std::string code = SupportArgs::CodeFromArgs(args);
  if (code.size() == SupportArgs::CodeLength) TryJoin(code);
}

// The result says whether the text was a code, not whether it was used: during a join or a
// connection a valid code is logged, dropped and still answered with true.
bool SupportWindow::TryJoin(const std::string& code) {
  if (!SupportArgs::IsCode(code)) return false;
  const Phase phase = host_->GetPhase();
  if (phase == Phase::Joining || phase == Phase::Asking || phase == Phase::Connecting || phase == Phase::Connected) {
    Base::App::Log("Support window: a code came in phase " + std::to_string(static_cast<int>(phase)) + "; ignored");
    return true;
  }
  if (isMinimized()) showNormal();
  Base::App::Log("Support window: a code came: " + Support::Mask(code));
  SetCode(code);
  return true;
}

void SupportWindow::SetCode(const std::string& code) {
  // Must be set before Render, which fills the new box and adds the note below it from pending_.
  // Focus comes last because Render replaces the box; in a phase without one codeBox_ is null.
  pending_ = code;
  Base::App::Log("Support window: the code waits in the box");
  Render();
  if (codeBox_) codeBox_->setFocus(Qt::OtherFocusReason);
}

void SupportWindow::JoinTyped() {
  const std::string text = codeBox_ ? codeBox_->text().toStdString() : std::string();
  // The waiting code is used up, so later rebuilds do not put it back in the box. The text was
  // read from the box before this.
  pending_.clear();
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  // The digits are gathered only for this log line; the host gets the text as typed, spaces
  // included.
  if (digits.size() == SupportArgs::CodeLength && digits == clipboardCode_) Base::App::Log("Support window: joining the copied code");
  host_->Join(text);
}

void SupportWindow::Activated() {
  const std::string code = SupportArgs::ExtractCode(ReadClipboard ? ReadClipboard() : std::string());
  // Coming to the front with the same clipboard must not rebuild the body, as that would throw
  // away a half-typed code.
  if (code == clipboardCode_) return;
  clipboardCode_ = code;
  const Phase phase = host_->GetPhase();
  // Only these phases show the join card; in the others the new code is just remembered for the
  // next Render.
  if (phase == Phase::Idle || phase == Phase::Waiting || phase == Phase::Ended) Render();
}

// Called by each Render of the connected phase. watching_ limits the log to one line, and keep_
// stops a later Render from minimising a window the person has brought back.
void SupportWindow::WatchRestore() {
  if (!watching_) {
    watching_ = true;
    Base::App::Log("Support window: minimised while the helper watches");
  }
  if (!keep_ && !isMinimized()) {
    minimisedByUs_ = true;
    showMinimized();
  }
}

void SupportWindow::changeEvent(QEvent* e) {
  UI::Modal::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) Activated();
  // Goes on only for a window that has just left the minimised state while watched and is not yet
  // allowed to stay.
  if (e->type() != QEvent::WindowStateChange || isMinimized() || keep_ || !watching_) return;
  if (host_->GetPhase() != Phase::Connected) return;
  const int64_t now = Sys::TickMs();
  const int64_t local = guard_->LastLocalPress(), remote = guard_->LastInjectedPress();
  const std::optional<int64_t> idle = IdleMs ? IdleMs() : std::nullopt;
  if (!RestoredByLocalUser(now, local, remote, idle)) {
    Base::App::Log("Support window: restored without the local user; minimised again");
    std::weak_ptr<int> alive = alive_;
    // Minimising is left to a timer instead of being done inside the state change still being
    // handled. Phase and keep_ are checked again because either may have changed by then.
    reminimise_.Start(0, 0, [this, alive] {
      if (alive.lock() && host_->GetPhase() == Phase::Connected && !keep_) showMinimized();
    });
    return;
  }
  keep_ = true;
  Base::App::Log("Support window: the local user restored the window; it stays");
}

// Refuses only when both halves agree: no fresh local press that is also the latest, and a sign
// that it was not the person, either a fresh remote press or an idle desktop. With now 100000,
// local 99800 and remote 99900, the remote press is later and 100 ms old, so the answer is false.
// With no presses and 100 ms idle it is true, as someone is at the desktop.
bool SupportWindow::RestoredByLocalUser(int64_t now, int64_t local, int64_t remote, std::optional<int64_t> idle) {
  const bool noRecentLocal = local < 0 || now - local >= RestoreGapMs || local < remote;
  const bool remoteOrIdle = (remote >= 0 && now - remote < RestoreGapMs) || (idle && *idle >= RestoreGapMs);
  return !(noRecentLocal && remoteOrIdle);
}

void SupportWindow::resizeEvent(QResizeEvent* e) {
  UI::Modal::resizeEvent(e);
  PlaceElevate();
}

void SupportWindow::PlaceElevate() {
  // elevate_ is not made when the program already runs as root.
  if (!elevate_) return;
  const bool narrow = width() < NarrowBelow;
  // The indexOf checks make this a move only when the width crosses the limit; other resizes
  // change nothing. A width of exactly NarrowBelow counts as wide.
  if (narrow && Footer()->indexOf(elevate_) >= 0) {
    Footer()->removeWidget(elevate_);
    outer_->addWidget(elevate_, 0, Qt::AlignLeft);
  } else if (!narrow && outer_->indexOf(elevate_) >= 0) {
    outer_->removeWidget(elevate_);
    Footer()->addWidget(elevate_);
  }
}

}  // namespace Pylonar::Companion
