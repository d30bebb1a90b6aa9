// The waiting-for-approval card (in the sync dialog and the vault panel) and page (in the main
// window): a live countdown to the request's end, Ask again once it ended, signing out, and
// with end-to-end protection the recovery and wipe paths and this PC's comparison code.
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "main/base/lang.h"
#include "main/cloud/cloud_device.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/syncdialogs/e2e_windows.h"
#include "main/ui/syncdialogs/sync_dialog.h"

namespace Pylonar::UI {
namespace {
// The card shows this while a key is pending but no comparison code exists yet. The page shows a
// sentence instead.
const char* const FallbackCode = "--- ---";

// Stays all zero when the account is absent or not waiting. A deadline of 0 means there is no end
// to count down to.
struct Wait {
  int64_t deadline = 0;
  bool offline = false, expired = false;
  int64_t remaining = 0;
};
Wait ReadWait(const SyncDialog& dialogs) {
  Wait w;
  SyncAccount* acc = dialogs.Account();
  std::optional<SyncState> s = acc ? acc->State() : std::nullopt;
  if (s && s->kind == SyncState::Kind::WaitingApproval) {
    w.deadline = s->deadline;
    w.offline = s->offline;
  }
  // With a deadline 61'000 ms ahead, `remaining` is 61'000 and the request is open; at exactly 0
  // it has expired. Without a deadline `remaining` comes out negative, which is why `expired` also
  // tests the deadline and callers hide the countdown.
  w.remaining = w.deadline - dialogs.Now();
  w.expired = w.deadline > 0 && w.remaining <= 0;
  return w;
}

// Runs the refresh every second while the view is in a window.
class Ticking : public QWidget {
 public:
  // Set by the builder once its child widgets exist, since the closure holds pointers to them.
  // Empty until then, so both callers below test it.
  std::function<void()> refresh;
  // Goes from false to true at most once, when CheckRecoveryCode gets its answer. The refresh
  // closures read it to offer the recovery button without end-to-end protection.
  bool recoveryCode = false;
  bool TimerRunning() const { return timer_.Running(); }

 protected:
  void showEvent(QShowEvent*) override {
    // Refreshes at once, so a view that was hidden does not show an old countdown until the first
    // tick.
    if (refresh) refresh();
    timer_.Start(SyncDialog::TickMs, SyncDialog::TickMs, [this] {
      if (refresh) refresh();
    });
  }
  void hideEvent(QHideEvent*) override { timer_.Stop(); }

 private:
  UiTimer timer_;
};

// Asks once per view. The answer only sets the flag, so the button appears with the next refresh
// rather than from here. The guarded pointer covers a view deleted before the answer comes; a time
// of 0 leaves the flag as it was.
void CheckRecoveryCode(SyncAccount* acc, Ticking* view) {
  if (!acc) return;
  QPointer<Ticking> v(view);
  acc->RcodeAt([v](int64_t at) {
    UiTimer::Post([v, at] {
      if (v && at > 0) v->recoveryCode = true;
    });
  });
}

QString RecoveryLabel(bool e2e) { return e2e ? Tr("복구 코드로 키 받기") : Tr("복구 코드 쓰기"); }

}  // namespace

void SyncDialog::AskAgain(QWidget* button, QWidget* owner) {
  SyncAccount* acc = Account();
  if (!acc) return;
  QPointer<QWidget> b(button), own(owner);
  // Stays disabled until the answer, so one request runs at a time from this button. A success
  // shows no message: the next refresh picks up whatever deadline the account's state then holds.
  button->setEnabled(false);
  acc->AskAgain([b, own](SyncAccount::Error error) {
    UiTimer::Post([b, own, error] {
      if (b) b->setEnabled(true);
      if (error) Dialogs::Info(own, Tr("다시 요청하지 못했습니다"), Q(*error), QString::fromUtf8("\u26A0"));
    });
  });
}

// Gives an empty string when the id yields no mark, and WaitingCard then leaves the line out.
QString SyncDialog::DeviceMarkLine(const std::string& deviceId) {
  const std::string mark = Cloud::DeviceMark(deviceId);
  if (mark.empty()) return {};
  return Q(Base::Lang::TrFormat("이 PC의 기기 ID: {0} - 허용하는 기기에도 같은 ID가 보입니다", mark));
}

// Builds the widgets once; from then on the refresh closure only changes texts and visibility,
// apart from the comparison code line, which it rebuilds. `compact` just picks smaller padding and
// type.
QWidget* SyncDialog::WaitingCard(QWidget* owner, const std::string& deviceName, QWidget* parent, bool compact,
                                 const std::string& deviceId) {
  auto* view = new Ticking;
  view->setObjectName("waitingCard");
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardFrame(12);
  card->fill = Ui::WarningTone.WithAlpha(20);
  card->border = Ui::WarningTone.WithAlpha(89);
  outer->addWidget(card);
  auto* v = new QVBoxLayout(card);
  int pad = compact ? 10 : 14;
  v->setContentsMargins(pad, pad, pad, pad);
  v->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(Ui::IconText(QString(QChar(0x25F4)), compact ? 13 : 15, Ui::WarningTone), 0, Qt::AlignTop);
  auto* title = Ui::Text(Tr("다른 기기의 승인을 기다리는 중"), compact ? 12.5 : 14, Ui::TextTone, 600, true);
  title->setObjectName("waitTitle");
  head->addWidget(title, 1);
  v->addLayout(head);
  auto* desc = Ui::Points(Q(Base::Lang::TrFormat("이 계정의 다른 기기에서 '{0}'을(를) 허용하세요 - 허용되면 동기화가 바로 시작됩니다", deviceName)),
                          compact ? 11 : 13, Ui::SubTone);
  desc->setObjectName("waitDescription");
  v->addWidget(desc);
  // Fixed when the card is built, from the id passed in. The page reads the id from the account's
  // state on each refresh instead.
  if (QString line = DeviceMarkLine(deviceId); !line.isEmpty()) {
    auto* mark = Ui::Text(line, compact ? 11 : 12.5, Ui::SubTone, 400, true);
    mark->setObjectName("waitDeviceMark");
    v->addWidget(mark);
  }
  auto* countdown = Ui::Text("", compact ? 11.5 : 12.5, Ui::WarningTone, 400, true);
  countdown->setObjectName("waitCountdown");
  countdown->hide();
  v->addWidget(countdown);
  auto* notice = Ui::Text(Tr("서비스에 연결할 수 없어 요청 상태를 확인하지 못했습니다. 다시 시도합니다."),
                          compact ? 11.5 : 12.5, Ui::WarningTone, 400, true);
  notice->setObjectName("waitNotice");
  notice->hide();
  v->addWidget(notice);

  auto* buttonRow = new QWidget;
  auto* flow = new FlowLayout(buttonRow, 6);
  buttonRow->setContentsMargins(-3, 4, 0, 0);
  auto* again = Ui::Button(Tr("다시 요청"), true);
  again->setObjectName("askAgain");
  again->hide();
  auto* recovery = Ui::Button(RecoveryLabel(false), false);
  recovery->setObjectName("recovery");
  recovery->hide();
  auto* out = Ui::Button(Tr("로그아웃"), false);
  flow->addWidget(again);
  flow->addWidget(recovery);
  flow->addWidget(out);
  v->addWidget(buttonRow);
  // The owner and the parent can go away before a click, so the handlers hold guarded pointers.
  // Where both would do, the parent is preferred and the owner is the fallback.
  QPointer<QWidget> own(owner), par(parent);
  QObject::connect(again, &QPushButton::clicked, again, [this, again, own, par] { AskAgain(again, par ? par : own); });
  QObject::connect(out, &QPushButton::clicked, out, [this, own, par] {
    // `par` is read after the confirmation returns, as it may have been destroyed meanwhile. The
    // cast gives null when the parent is no Modal, and then nothing is closed.
    if (ConfirmSignOut(own, par))
      if (auto* m = dynamic_cast<Modal*>(par.data())) m->Close(false);
  });
  QObject::connect(recovery, &QPushButton::clicked, recovery, [this, own, par] { Keys().Recovery(own, par ? par : own, false); });

  auto* codeArea = new QWidget;
  codeArea->setObjectName("keyCodeArea");
  auto* codeBox = new QVBoxLayout(codeArea);
  codeBox->setContentsMargins(0, 0, 0, 0);
  v->addWidget(codeArea);
  // The panel can be null. It gets `buttonRow` as well, so that row has to exist before this call.
  if (QWidget* wipe = Keys().WipePanel(owner, parent, false, buttonRow)) v->addWidget(wipe);

  // Kept on the heap because the closure captures by value and is not mutable, while both values
  // must last from one refresh to the next.
  auto lastCode = std::make_shared<QString>();
  auto builds = std::make_shared<int>(0);
  // The captured widgets are children of `view`, which also owns this closure, so they live as
  // long as it does. The SyncDialog is captured as a plain pointer and must outlive the view.
  view->refresh = [=, this] {
    SyncAccount* acc = Account();
    bool e2e = acc && acc->E2eOn();
    recovery->setVisible(e2e || view->recoveryCode);
    recovery->setText(RecoveryLabel(e2e));
    QString code;
    if (e2e && !acc->PendingPublicKey().empty()) code = Q(acc->ComparisonCode().value_or(FallbackCode));
    // Rebuilds the line only when the code differs, not on each tick. Going from no code to "---
    // ---" and then to a real code makes two builds; a first refresh without a code makes none.
    // The "builds" property exposes that count.
    if (code != *lastCode) {
      *lastCode = code;
      while (QLayoutItem* it = codeBox->takeAt(0)) {
        if (QWidget* w = it->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
        delete it;
      }
      if (!code.isEmpty()) codeBox->addWidget(E2eWindows::CodeLine(code, Tr("다른 기기에 보이는 코드와 같은지 확인하세요")));
      codeArea->setProperty("builds", ++*builds);
    }
    Wait w = ReadWait(*this);
    notice->setVisible(w.offline);
    title->SetFullText(w.expired ? Tr("승인 요청이 만료되었습니다") : Tr("다른 기기의 승인을 기다리는 중"));
    desc->setVisible(!w.expired);
    again->setVisible(w.expired);
    codeArea->setVisible(!w.expired);
    // Stays visible after the end too, because the line then carries the advice to ask again.
    countdown->setVisible(w.deadline > 0);
    if (w.expired) {
      countdown->SetFullText(Tr("다시 요청하면 새 요청이 다른 기기에 갑니다."));
      countdown->SetTone(Ui::SubTone);
    } else {
      countdown->SetFullText(Q(Base::Lang::TrFormat("요청이 {0} 후에 만료됩니다", CountdownText(w.remaining).toStdString())));
      countdown->SetTone(Ui::WarningTone);
    }
  };
  CheckRecoveryCode(Account(), view);
  // Sets texts and visibility before the first show; showEvent refreshes again later.
  view->refresh();
  return view;
}

QWidget* SyncDialog::WaitingPage(QWidget* mainWindow) {
  auto* view = new Ticking;
  view->setObjectName("waitingPage");
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);
  auto* column = new QWidget;
  column->setMaximumWidth(460);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(Ui::IconText(QString(QChar(0x25F4)), 56, Ui::AccentTone), 0, Qt::AlignHCenter);
  auto* title = Ui::Text("", 22, Ui::TextTone, 700, true);
  title->setObjectName("waitTitle");
  title->setAlignment(Qt::AlignHCenter);
  title->setContentsMargins(0, 16, 0, 8);
  v->addWidget(title);
  auto* desc = Ui::Text("", 13.5, Ui::SubTone, 400, true);
  desc->setObjectName("waitDescription");
  desc->setAlignment(Qt::AlignHCenter);
  v->addWidget(desc);

  // The device and account names are read once here. Only the parts touched by the refresh closure
  // follow later changes.
  SyncAccount* acc0 = Account();
  auto* card = new CardFrame(14);
  card->fill = Ui::LineTone.WithAlpha(89);
  card->border = Tone::Fixed(0);
  auto* cv = new QVBoxLayout(card);
  cv->setContentsMargins(16, 14, 16, 14);
  cv->setSpacing(4);
  cv->addWidget(Ui::Text(Q(Base::Lang::TrFormat("이 PC: {0}", acc0 ? acc0->DeviceName() : std::string())), 15, Ui::TextTone, 600, true));
  cv->addWidget(Ui::Text(acc0 ? Q(acc0->AccountName()) : QString(), 12.5, Ui::SubTone));
  auto* mark = Ui::Text("", 12.5, Ui::SubTone, 400, true);
  mark->setObjectName("waitDeviceMark");
  mark->hide();
  cv->addWidget(mark);
  auto* code = Ui::Text("", 17, Ui::HighlightTone, 600, true);
  code->setObjectName("waitCode");
  code->setContentsMargins(0, 8, 0, 0);
  code->hide();
  cv->addWidget(code);
  auto* hint = Ui::Text(Tr("다른 기기에 같은 코드가 보이면 그 기기에서 확인을 누르세요."), 12, Ui::SubTone, 400, true);
  hint->setObjectName("waitCodeHint");
  hint->hide();
  cv->addWidget(hint);
  // May be null, so each later use tests it.
  QWidget* keyPanel = Keys().KeyPanel();
  if (keyPanel) {
    keyPanel->hide();
    cv->addWidget(keyPanel);
  }
  v->addSpacing(20);
  v->addWidget(card);

  auto* notice = Ui::Text(Tr("서비스에 연결할 수 없어 요청 상태를 확인하지 못했습니다. 다시 시도합니다."), 12.5,
                          Ui::WarningTone, 400, true);
  notice->setObjectName("waitNotice");
  notice->setContentsMargins(0, 14, 0, 0);
  v->addWidget(notice);
  auto* countdown = Ui::Text("", 12.5, Ui::SubTone, 400, true);
  countdown->setObjectName("waitCountdown");
  countdown->setAlignment(Qt::AlignHCenter);
  countdown->setContentsMargins(0, 18, 0, 0);
  countdown->hide();
  v->addWidget(countdown);
  QPointer<QWidget> main(mainWindow);
  auto* again = Ui::Button(Tr("다시 요청"), true);
  again->setObjectName("askAgain");
  again->setMinimumHeight(40);
  again->hide();
  QObject::connect(again, &QPushButton::clicked, again, [this, again, main] { AskAgain(again, main); });
  // The box carries the gap above the button. The refresh hides the box together with the button,
  // otherwise 18 pixels of empty space would remain.
  auto* againBox = new QWidget;
  auto* ab = new QVBoxLayout(againBox);
  ab->setContentsMargins(0, 18, 0, 0);
  ab->addWidget(again);
  v->addWidget(againBox);
  auto* recovery = Ui::Button(RecoveryLabel(false), false);
  recovery->setObjectName("recovery");
  recovery->setMinimumHeight(40);
  recovery->hide();
  QObject::connect(recovery, &QPushButton::clicked, recovery, [this, main] { Keys().Recovery(main, main, false); });
  auto* recoveryBox = new QWidget;
  auto* rb = new QVBoxLayout(recoveryBox);
  rb->setContentsMargins(0, 18, 0, 0);
  rb->addWidget(recovery);
  v->addWidget(recoveryBox);
  if (QWidget* wipe = Keys().WipePanel(mainWindow, nullptr, true, nullptr)) v->addWidget(wipe);
  auto* out = Ui::Button(Tr("로그아웃"), false);
  out->setMinimumHeight(40);
  QObject::connect(out, &QPushButton::clicked, out, [this, main] {
    // There is no dialog to close here, so a confirmed sign-out is passed on through onSyncState,
    // if one is set.
    if (ConfirmSignOut(main, nullptr) && Local().onSyncState) Local().onSyncState();
  });
  auto* outBox = new QWidget;
  auto* ob = new QVBoxLayout(outBox);
  ob->setContentsMargins(0, 10, 0, 0);
  ob->addWidget(out);
  v->addWidget(outBox);
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);

  view->refresh = [=, this] {
    SyncAccount* acc = Account();
    // Without an account the texts stay as they were.
    if (!acc) return;
    std::optional<SyncState> s = acc->State();
    bool stillWaiting = s && s->kind == SyncState::Kind::WaitingApproval;
    if (stillWaiting && !s->deviceId.empty()) {
      mark->SetFullText(DeviceMarkLine(s->deviceId));
      mark->show();
    }
    // Covers the stretch after approval in which the key comparison is still pending or already
    // confirmed. The state is no longer WaitingApproval, so ReadWait returns no deadline and no
    // offline flag, and the countdown, the notice and the ask-again button stay hidden. This case
    // is tested first because the last branch would otherwise claim that approval is still
    // awaited.
    bool continues = !stillWaiting && (acc->ComparisonPending() || acc->CodeConfirmed());
    Wait w = ReadWait(*this);
    if (continues) {
      title->SetFullText(Tr("승인되었습니다. 설정을 마치는 중입니다"));
      desc->SetFullText(Tr("계정 키를 받는 중입니다. 잠시만 기다리세요."));
    } else if (w.expired) {
      title->SetFullText(Tr("승인 요청이 만료되었습니다"));
      desc->SetFullText(Tr("다시 요청하면 계정의 다른 기기에 새 요청이 갑니다."));
    } else {
      title->SetFullText(Tr("다른 기기의 승인을 기다리는 중"));
      desc->SetFullText(Tr("이 계정에 로그인한 다른 기기에서 이 PC를 허용하세요. 허용되면 동기화가 바로 시작됩니다."));
    }
    notice->setVisible(w.offline);
    againBox->setVisible(w.expired);
    again->setVisible(w.expired);
    countdown->setVisible(w.deadline > 0 && !w.expired);
    countdown->SetFullText(Q(Base::Lang::TrFormat("요청이 {0} 후에 만료됩니다", CountdownText(w.remaining).toStdString())));
    bool e2e = acc->E2eOn();
    bool showRecovery = e2e || view->recoveryCode;
    recoveryBox->setVisible(showRecovery);
    recovery->setVisible(showRecovery);
    recovery->setText(RecoveryLabel(e2e));
    // After the end the ask-again button sits directly above, so the recovery button moves closer:
    // 10 pixels instead of 18.
    rb->setContentsMargins(0, w.expired ? 10 : 18, 0, 0);
    std::optional<std::string> sas = acc->ComparisonCode();
    // An expired request hides the code even if a key is still pending.
    bool codeShown = !w.expired && e2e && !acc->PendingPublicKey().empty();
    code->setVisible(codeShown);
    hint->setVisible(codeShown && sas.has_value());
    // isVisibleTo asks whether the hint would show if the card did. isVisible would be false
    // during the refresh that runs before the page is first shown, and the key panel would stay
    // hidden with it.
    if (keyPanel) keyPanel->setVisible(hint->isVisibleTo(card));
    if (codeShown) {
      // Either the code itself in large type, or a smaller muted sentence while no code exists.
      // Font and tone are set in both branches because the same label switches between them.
      if (sas) {
        code->SetFullText(Q(Base::Lang::TrFormat("확인 코드 {0}", *sas)));
        code->setFont(Ui::FontOf(17, 600));
        code->SetTone(Ui::HighlightTone);
      } else {
        code->SetFullText(Tr("키를 가진 기기가 확인 코드를 만들면 여기에 보입니다."));
        code->setFont(Ui::FontOf(13));
        code->SetTone(Ui::SubTone);
      }
    }
  };
  CheckRecoveryCode(Account(), view);
  view->refresh();
  return view;
}

}  // namespace Pylonar::UI
