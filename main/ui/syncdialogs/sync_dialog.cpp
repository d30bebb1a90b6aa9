// The sync dialog itself: the status of the account, what it syncs, the history card, the
// tabs and the footer's buttons (the pages are in the other sources of this folder).
#include "main/ui/syncdialogs/sync_dialog.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/syncdialogs/e2e_windows.h"
#include "main/ui/syncdialogs/sync_history_dialog.h"
#include "platform/clock.h"

namespace Pylonar::UI {
namespace {

}  // namespace

SyncDialog::SyncDialog() : standIns_(std::make_unique<E2eWindows>()) {}
SyncDialog::~SyncDialog() = default;

// The account is kept as a bare pointer and not owned; button handlers copy it, so it must outlive
// every open dialog.
void SyncDialog::Use(SyncAccount* account, SyncLocal local) {
  account_ = account;
  local_ = std::move(local);
}

// Looked up on each call, so key windows handed over by a later Use take effect at once.
E2eWindows& SyncDialog::Keys() { return local_.keys ? *local_.keys : *standIns_; }

// The service's time as far as it is known: with an offset of -2000 the result lies two seconds
// behind the local clock. Without an account it is the local time.
int64_t SyncDialog::Now() const { return Sys::UnixMs() + (account_ ? account_->ClockOffset() : 0); }

// Gives the text and tone of the status box. The text is empty for no state, and for the two
// waiting kinds, for which Open puts in a card of their own. The pause matters only for Running,
// so a failure or a missing key is still reported while paused.
SyncDialog::StatusLook SyncDialog::Status(const std::optional<SyncState>& state, bool paused) {
  if (!state) return {QString(), Ui::SubTone};
  switch (state->kind) {
    case Kind::WaitingApproval:
    case Kind::KeyPending:
      return {QString(), Ui::SubTone};
    case Kind::Unavailable:
      return {Tr("계정 서비스의 주소가 아직 없습니다. 설정 › 계정에서 서비스 주소를 넣으면 로그인할 수 있습니다."), Ui::SubTone};
    case Kind::SignedOut:
      return {Tr("로그인하지 않았습니다. 로그인하면 저장한 컴퓨터와 설정이 기기 사이에 동기화됩니다."), Ui::SubTone};
    case Kind::SigningIn:
      return {Tr("브라우저에서 로그인하는 중입니다…"), Ui::WarningTone};
    case Kind::NoKey:
      return {state->otherText ? Tr("이 PC에는 계정의 암호화 키가 없습니다. 키를 가진 기기에서 이 PC를 승인하거나 복구 코드를 쓰세요.")
                               : Tr("계정의 암호화 키를 기다리는 중입니다. 키를 가진 기기를 켜 두세요."),
              Ui::WarningTone};
    case Kind::TooManyDevices:
      return {Q(Base::Lang::TrFormat("이 계정에 기기가 너무 많습니다(최대 {0}대). 기기 목록에서 쓰지 않는 기기를 지우세요.",
                                     state->limit)),
              Ui::WarningTone};
    case Kind::Running:
      if (paused) return {Tr("동기화가 일시 중지되었습니다."), Ui::WarningTone};
      return {Tr("저장한 컴퓨터, 포워딩, 매크로와 일회용 코드가 이 계정의 기기 사이에 동기화됩니다."), Ui::OkTone};
    case Kind::Failed:
      if (state->untranslated) return {Q(state->message), Ui::WarningTone};
      return {Tr("동기화하지 못했습니다: ") + Q(state->message), Ui::DangerTone};
  }
  // Reached only by a value that the switch does not list.
  return {QString(), Ui::SubTone};
}

// The order of the tests decides: a wait for approval leaves only Close, even when signed in, and
// configured counts only when not signed in. Signed in and paused gives SignOut, Close and Resume,
// with no way to sync until resumed.
std::vector<SyncDialog::Button> SyncDialog::Buttons(const std::optional<SyncState>& state, bool signedIn,
                                                    bool configured, bool paused) {
  if (state && state->kind == Kind::WaitingApproval) return {Button::Close};
  if (signedIn && paused) return {Button::SignOut, Button::Close, Button::Resume};
  if (signedIn) return {Button::SignOut, Button::Pause, Button::Close, Button::SyncNow};
  if (configured) return {Button::Close, Button::SignIn};
  return {Button::Close};
}

namespace {

// The status box: the text as points on a card in the status tone.
QWidget* StatusBox(const QString& text, Tone tone) {
  auto* box = new CardFrame(12);
  box->fill = tone.WithAlpha(26);
  box->border = tone.WithAlpha(89);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(14, 14, 14, 14);
  v->addWidget(Ui::Points(text, 13.5, Ui::TextTone));
  return box;
}

// Used for Running without a pause; a paused account gets the plain status box.
QWidget* RunningHeader(const SyncState& state, const QString& text) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* dot = new CardFrame(4);
  dot->fill = Ui::OkTone;
  dot->border = Ui::OkTone;
  dot->setFixedSize(8, 8);
  row->addWidget(dot, 0, Qt::AlignVCenter);
  row->addWidget(Ui::Text(Tr("동기화 켜짐"), 13, Ui::TextTone, 600));
  // Zero or less counts as never synced, which keeps 1970 from being shown as a date.
  QString when = state.lastSync > 0 ? SyncDialog::LocalTime(state.lastSync) : Tr("아직 없음");
  row->addWidget(Ui::Text(QString::fromStdString(Base::Lang::TrFormat("마지막 동기화 {0}", when.toStdString())), 12,
                          Ui::SubTone));
  row->addStretch(1);
  v->addLayout(row);
  v->addWidget(Ui::Points(text, 13, Ui::SubTone));
  return w;
}

QWidget* DescriptionRows() {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 16, 0, 0);
  v->setSpacing(8);
  // Not static, so that Tr runs for each new dialog and the texts follow the current language.
  const std::pair<const char*, QString> rows[] = {
      {"\u25A3", Tr("저장한 컴퓨터와 포워딩 규칙, 매크로")},
      {"\u2689", Tr("일회용 코드와 AI 키 (계정 키로 암호화)")},
      {"\u260E", Tr("휴대폰과 다른 PC에서 같은 목록")},
  };
  for (const auto& [glyph, text] : rows) {
    auto* r = new QHBoxLayout;
    r->setSpacing(10);
    r->addWidget(Ui::IconText(QString::fromUtf8(glyph), 13, Ui::SubTone));
    r->addWidget(Ui::Text(text, 13, Ui::SubTone, 400, true), 1);
    v->addLayout(r);
  }
  return w;
}

QWidget* HistoryCard(Modal* dialog, SyncAccount* account) {
  auto* inner = new QWidget;
  auto* g = new QGridLayout(inner);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(12);
  g->setVerticalSpacing(2);
  // The glyph and the button span both text rows, while the middle column takes the spare width.
  g->addWidget(Ui::IconText(QString::fromUtf8("\u21BA"), 16, Ui::AccentTone), 0, 0, 2, 1, Qt::AlignTop);
  g->addWidget(Ui::Text(Tr("동기화 기록"), 13.5, Ui::TextTone, 600), 0, 1);
  g->addWidget(Ui::Text(Tr("지난 날의 상태로 되돌리거나 지운 항목을 다시 살립니다."), 12, Ui::SubTone, 400, true), 1, 1);
  auto* open = Ui::Button(Tr("기록"), false);
  QObject::connect(open, &QPushButton::clicked, dialog, [d = QPointer<Modal>(dialog), account] {
    if (d) SyncHistoryDialog::Show(d, account);
  });
  g->addWidget(open, 0, 2, 2, 1, Qt::AlignVCenter);
  g->setColumnStretch(1, 1);
  auto* card = Ui::ClothButton(inner, 12);
  card->setContentsMargins(0, 14, 0, 0);
  auto* holder = new QWidget;
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(0, 14, 0, 0);
  hv->addWidget(card);
  return holder;
}

}  // namespace

// Runs the dialog modally and returns the result of ShowModal.
std::optional<bool> SyncDialog::Open(QWidget* owner) {
  SyncAccount* acc = account_;
  bool signedIn = acc && acc->IsSignedIn();
  bool configured = acc && acc->IsConfigured();
  // No account at all counts as Unavailable and gets its explanation; an account without a state
  // yet stays empty and gets a status box without text.
  std::optional<SyncState> state = acc ? acc->State() : std::optional<SyncState>(SyncState{Kind::Unavailable});
  bool waiting = state && state->kind == Kind::WaitingApproval;
  bool paused = Base::Prefs::GetBool(PausedSetting, false);

  Modal m(owner, Tr("클라우드 동기화"), signedIn ? Q(acc->AccountName()) : Tr("로그인한 계정이 없습니다"),
          QString::fromUtf8("\u2601"), Ui::AccentTone, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  StatusLook look = Status(state, paused);
  // Exactly one header is chosen. Only an unpaused Running gets the green dot and the last sync; a
  // paused one falls through to the box with the pause text.
  if (waiting) {
    v->addWidget(WaitingCard(owner, state->device, &m, false, state->deviceId));
  } else if (state && state->kind == Kind::KeyPending) {
    v->addWidget(Keys().KeyPendingPanel(owner, &m));
  } else if (state && state->kind == Kind::Running && !paused) {
    v->addWidget(RunningHeader(*state, look.text));
  } else {
    v->addWidget(StatusBox(look.text, look.tone));
  }
  v->addWidget(DescriptionRows());
  // While waiting for approval the history, the key card and the deletion row are left out, as are
  // the tabs further down. A pause does not hide the history, since it is a setting and not a
  // state.
  if (signedIn && !waiting) {
    if (state && state->kind == Kind::Running) {
      v->addWidget(HistoryCard(&m, acc));
      if (QWidget* key = Keys().KeyCard(owner, &m)) v->addWidget(key);
    }
    v->addWidget(DeletionRow(owner, &m));
  }
  v->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("syncScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(body);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  // The page and the viewport paint no background of their own, so the dialog shows through the
  // scroll area.
  body->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  QWidget* content = scroll;
  // Signed in, the scroll area becomes a page among the tabs; otherwise it is the whole content.
  if (signedIn && !waiting) content = Tabs(owner, &m, body, scroll);
  m.SetContent(content);

  QPointer<Modal> dialog(&m);
  for (Button b : Buttons(state, signedIn, configured, paused)) {
    switch (b) {
      case Button::SignOut: {
        auto* out = Ui::Button(Tr("로그아웃"), false);
        QObject::connect(out, &QPushButton::clicked, &m, [this, owner, dialog] {
          // Tested twice because ConfirmSignOut opens a question, and this dialog may be gone when
          // it returns. A declined question leaves it open.
          if (dialog && ConfirmSignOut(owner, dialog) && dialog) dialog->Close(false);
        });
        m.Footer()->addWidget(out);
        break;
      }
      case Button::Pause:
        m.Footer()->addWidget([&] {
          auto* pause = Ui::Button(Tr("일시 중지"), false);
          QObject::connect(pause, &QPushButton::clicked, &m, [dialog] {
            if (!dialog) return;
            if (!Dialogs::Ask(dialog, Tr("동기화를 일시 중지할까요?"),
                              Tr("다시 시작할 때까지 이 PC의 변경이 다른 기기로 가지 않고, 다른 기기의 변경도 받지 않습니다."),
                              Tr("일시 중지"), true))
              return;
            // Saved before closing. The footer of this dialog was built for the running state; the
            // next Open reads the setting and offers Resume.
            Base::Prefs::SetBool(PausedSetting, true);
            Base::Prefs::Save();
            if (dialog) dialog->Close(false);
          });
          return pause;
        }());
        break;
      case Button::Close:
        // The last argument is true when Close is the only entry of Buttons, as in a wait for
        // approval, and false beside others such as SignIn.
        m.AddButton(Tr("닫기"), false, {}, std::nullopt, true, false,
                    std::optional<bool>(Buttons(state, signedIn, configured, paused).size() == 1));
        break;
      case Button::Resume:
        m.AddButton(Tr("다시 시작"), true, [acc] {
          // Cleared and saved before the wake, so that a sync reading the setting finds the pause
          // lifted.
          Base::Prefs::SetBool(PausedSetting, false);
          Base::Prefs::Save();
          acc->WakeSync();
        });
        break;
      case Button::SyncNow:
        // The account is not null here: this button needs signedIn and SignIn needs configured,
        // and both are false without an account.
        m.AddButton(Tr("지금 동기화"), true, [acc] { acc->WakeSync(); });
        break;
      case Button::SignIn:
        m.AddButton(Tr("로그인"), true, [acc] { acc->SignIn(); });
        break;
    }
  }
  // No address yet: the way on is the settings' address field.
  if (!signedIn && !configured && OpenServiceSettings) {
    // The owner may be gone when the delayed call runs; open then receives null.
    QPointer<QWidget> over(owner);
    auto open = OpenServiceSettings;
    // After this dialog closed: the settings window is a dialog of its own.
    m.AddButton(Tr("서비스 주소 넣기"), true, [over, open] {
      QTimer::singleShot(0, [over, open] { open(over.data()); });
    });
  }

  // Opened on a wait for approval: the dialog closes by itself once the wait ends. Opened on a
  // signed-in account: it closes once the account is gone (signed out, removed elsewhere), so
  // that it shows no account and devices that are no more.
  boost::signals2::scoped_connection watch;
  if ((waiting || signedIn) && acc) {
    // The scoped connection drops this slot when Open returns. A call already posted can still run
    // after that, which is why it tests dialog before it touches the account.
    watch = acc->StateChanged.connect([acc, dialog, waiting] {
      // The signal may be raised on any thread, while the dialog may be closed only from the UI
      // thread.
      UiTimer::Post([acc, dialog, waiting] {
        if (!dialog || !dialog->isVisible()) return;
        std::optional<SyncState> now = acc->State();
        // Opened on a wait, any other state ends it, a missing one included: from WaitingApproval
        // to Running closes the dialog. Opened signed in, a change from Running to Failed keeps it
        // open as long as IsSignedIn holds.
        const bool ended = waiting ? !(now && now->kind == Kind::WaitingApproval) : !acc->IsSignedIn();
        if (ended) dialog->Close(false);
      });
    });
  }
  return m.ShowModal();
}

// Shows the time in this PC's time zone; zero is not treated specially, so callers test for it
// first.
QString SyncDialog::LocalTime(int64_t unixMs) {
  return QDateTime::fromMSecsSinceEpoch(unixMs).toString("yyyy-MM-dd HH:mm");
}

// Rounds up to whole seconds, so that "0:00" appears only when the time has run out: 1 ms gives
// "0:01", 59001 ms gives "1:00", and zero or less gives "0:00". Minutes do not turn into hours:
// 3600000 ms gives "60:00".
QString SyncDialog::CountdownText(int64_t remainingMs) {
  int64_t seconds = remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000;
  return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace Pylonar::UI
