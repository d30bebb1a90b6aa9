/*
 * Asks the person to allow or decline devices that request the account, and carries the verdict to
 * the service. AskOn sorts each request: it is dropped, deferred behind a toast, handed to the
 * held display, or shown in a Window, whose modal loop runs until the request is settled. Window
 * takes an allow through the code comparison and the identity check before Decide sends it. All of
 * them share one ApprovalDialogState, held by shared pointer because answers can arrive after a
 * dialog has gone. Account signals and callbacks are posted to the UI thread before they touch
 * that state.
 */
#include "main/ui/approval/approval_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/cloud/cloud_device.h"
#include "main/kit/qt_text.h"
#include "main/security/pin_lock.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/ui/lock/lock_screen.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

using Device = Cloud::CloudDevice;
using Step = ApprovalSasView::Step;

const QString AllowedGlyph = QString::fromUtf8("\u2714");
const QString DeclinedGlyph = QString::fromUtf8("\u2716");

}  // namespace

// The requests of one approval dialog: those being asked, decided, held back, shown and
// toasted, and its watch of the owner and the account.
struct ApprovalDialogState {
  ApprovalDialog::Services services;
  // An id is in `asking` while its dialog or held hand-over is being brought up or shown, which
  // stops a second dialog for it. It is in `inFlight` from the sending of a verdict until the
  // service answers.
  std::set<std::string> asking, inFlight;
  std::map<std::string, Cloud::CloudDevice> deferred;
  // The answer a toast's button gave for a request held back until the window is back (one of
  // the dialog's words).
  std::map<std::string, const char*> answered;
  // Guarded pointers, since a dialog can be deleted while its entry is still here.
  std::map<std::string, QPointer<Modal>> open;
  std::map<std::string, std::function<void()>> toasts;
  // The verdicts this PC gave (true for an allow). The hub and the device list report them back
  // a moment later, before or after the answer to our own call: that report is ours, not
  // another device's.
  std::map<std::string, bool> decidedHere;
  bool subscribed = false;
  // The first owner asked for; Subscribe runs once and does not change it for later ones.
  QPointer<QWidget> owner;
  std::vector<boost::signals2::scoped_connection> connections;
  QObject* activation = nullptr;
};

namespace {

using State = ApprovalDialogState;
using StatePtr = std::shared_ptr<State>;

void AskOn(const StatePtr& s, QWidget* owner, const Device& device, QWidget* parent, const char* action);
bool AwayOn(const State& s, QWidget* owner);
void DismissOn(State& s, const std::string& id);
void FinishOn(State& s, QWidget* owner, const std::string& id, bool allowed);

// True only when this PC gave the same verdict. If this PC declined and a report says allowed, the
// result is false and the report is treated as another device's decision.
bool DecidedHereOn(const State& s, const std::string& id, bool allowed) {
  auto it = s.decidedHere.find(id);
  return it != s.decidedHere.end() && it->second == allowed;
}

// Expiry times are in the service's clock, so the local time is corrected first: local 1,000,000
// ms with an offset of -2,000 gives 998,000. Without an account the local clock is used as it is.
int64_t ServiceNow(const State& s) {
  auto* acc = s.services.account;
  return Sys::UnixMs() + (acc ? acc->ClockOffset() : 0);
}

// The device's name as the account's device lists show it, numbered beside others of its name.
QString Label(const State& s, const Device& d) {
  return Q(Cloud::DeviceShownName(d, s.services.account ? s.services.account->Devices() : std::vector<Device>{}));
}
bool IsSpecial(const Device& d) { return d.Kind == ApprovalDialog::SpecialKind; }
// The request's detail and the mark of its id, which the requesting device shows as well: two
// devices of the same name differ in it.
QString Subtitle(const Device& d) {
  // With both parts the line reads "Debian 12 · Seoul · 기기 ID <mark>"; an empty detail leaves only
  // the id, and an empty mark only the detail.
  const std::string mark = Cloud::DeviceMark(d.Id);
  if (mark.empty()) return Q(d.Detail);
  const QString id = Q(Base::Lang::TrFormat("기기 ID {0}", mark));
  return d.Detail.empty() ? id : Q(d.Detail) + QString::fromUtf8(" \u00B7 ") + id;
}

// Posts the deferred requests when the owner becomes active.
class ActivationWatch : public QObject {
 public:
  // Holds the state weakly: the watch is a child of the owner window and must not keep the state
  // alive by itself.
  ActivationWatch(QObject* parent, std::weak_ptr<State> state) : QObject(parent), state_(std::move(state)) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::WindowActivate) {
      QPointer<QWidget> owner = qobject_cast<QWidget*>(watched);
      // Posted rather than run inside the event, because AskOn opens a modal loop. By the time it
      // runs the window may be gone, hidden or locked again, so that is checked anew.
      UiTimer::Post([owner, weak = state_] {
        auto s = weak.lock();
        if (!s || !owner || AwayOn(*s, owner)) return;
        // Collected into a copy first: AskOn erases from `deferred` and may run for a long time,
        // which would break a loop over the map itself. A request without a stored answer gets a
        // null word and opens as a plain question.
        std::vector<std::pair<Device, const char*>> waiting;
        for (const auto& [id, d] : s->deferred) {
          auto word = s->answered.find(id);
          waiting.emplace_back(d, word == s->answered.end() ? nullptr : word->second);
        }
        s->answered.clear();
        for (const auto& [d, word] : waiting) AskOn(s, owner, d, nullptr, word);
      });
    }
    // The event is only observed; the owner still handles its activation.
    return false;
  }

 private:
  std::weak_ptr<State> state_;
};

// Connects the owner and the account once, at the first request. An account put into the services
// after that gets no connections here, so it has to be set before the first Ask.
void Subscribe(const StatePtr& state, QWidget* owner) {
  State& s = *state;
  if (s.subscribed) return;
  s.subscribed = true;
  s.owner = owner;
  if (owner) {
    s.activation = new ActivationWatch(owner, state);
    owner->installEventFilter(s.activation);
  }
  auto* acc = s.services.account;
  if (!acc) return;
  QPointer<QWidget> o = owner;
  std::weak_ptr<State> weak = state;
  s.connections.emplace_back(acc->HubSaid.connect([o, weak](const std::string& id, bool allowed) {
    UiTimer::Post([o, weak, id, allowed] {
      if (auto st = weak.lock()) FinishOn(*st, o, id, allowed);
    });
  }));
  s.connections.emplace_back(acc->DevicesChanged.connect([weak] {
    UiTimer::Post([weak] {
      auto st = weak.lock();
      auto* a = st ? st->services.account : nullptr;
      if (!a) return;
      auto list = a->Devices();
      // An empty list is taken as no news rather than as every request being gone.
      if (list.empty()) return;
      // The ids are copied out because DismissOn erases from `toasts`. Only waiting requests are
      // tidied here; an open dialog follows the list through its own ListChanged.
      std::set<std::string> ids;
      for (const auto& [id, d] : st->deferred) ids.insert(id);
      for (const auto& [id, t] : st->toasts) ids.insert(id);
      for (const auto& id : ids) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.Id == id; });
        // Missing from the list or already approved both mean there is nothing left to ask.
        if (it == list.end() || it->Approved) {
          st->deferred.erase(id);
          st->answered.erase(id);
          DismissOn(*st, id);
        }
      }
    });
  }));
}

// One open dialog.
class Window {
 public:
  // label_ is worked out through s_, so s_ has to stay declared before it. Without a parent the
  // dialog is placed over the owner.
  Window(StatePtr state, QWidget* owner, const Device& device, QWidget* parent)
      : s_(std::move(state)), owner_(owner), device_(device), label_(Label(*s_, device)),
        control_(std::make_shared<ApprovalSasControl>()) {
    auto* acc = s_->services.account;
    needsCodes_ = acc && acc->NeedsCodes(device);
    // A device that needs no codes may be allowed from the start; otherwise Progress decides when.
    codesOk_ = !needsCodes_;
    Build(parent ? parent : owner);
  }

  Modal* Dialog() const { return dialog_; }
  bool NeedsCodes() const { return needsCodes_; }

  // Starts the comparison and the watches, then blocks in the modal loop until the dialog closes.
  // The Window lives on ShowOn's stack for that whole time.
  void Run(const char* action) {
    State& s = *s_;
    auto* acc = s.services.account;
    if (needsCodes_ && acc) {
      // Stays disabled until the first report through Progress says what the button may do.
      allow_->setEnabled(false);
      QPointer<Modal> d = dialog_;
      auto alive = alive_;
      acc->SasRun(device_.Id,
                  [this, alive](const ApprovalSasView& view) {
                    UiTimer::Post([this, alive, view] {
                      if (*alive) Progress(view);
                    });
                  },
                  control_);
    }
    if (acc) {
      listWatch_ = acc->DevicesChanged.connect([this, alive = alive_] {
        UiTimer::Post([this, alive] {
          if (*alive) ListChanged();
        });
      });
    }
    // The dialog closes, deciding nothing, once the request expires or once this PC is signed
    // out (removed from the account: the request is the other devices' to decide). A decision
    // already sent is let finish.
    expiry_.Start(ApprovalDialog::ExpiryCheckMs, ApprovalDialog::ExpiryCheckMs, [this] {
      if (deciding_ || s_->inFlight.count(device_.Id)) return;
      const bool signedOut = SignedOut();
      if (!signedOut && !(device_.ExpiresAt > 0 && device_.Expired(ServiceNow(*s_)))) return;
      expiry_.Stop();
      if (signedOut) Base::App::Log("approval: this PC is signed out; the request of " + device_.Id + " is left undecided");
      dialog_->Close(std::nullopt);
    });
    s.open[device_.Id] = dialog_;
    // Copied, because the caller's pointer need not live until the posted step below runs.
    std::string word = action ? action : "";
    auto alive = alive_;
    // Once the dialog has opened: inside its own event loop.
    QTimer::singleShot(0, dialog_, [this, alive, word] {
      if (!*alive) return;
      auto* active = QApplication::activeWindow();
      // Takes the focus only from a window that is not the dialog's own child, so a question
      // opened over the dialog keeps it.
      if (dialog_->isVisible() && !deciding_ && active && active != dialog_ && !Owns(dialog_, active)) {
        dialog_->activateWindow();
        dialog_->raise();
      }
      // While codes are needed, an allow given on a toast is not carried out: the person has to
      // compare the codes in the dialog first. A decline needs no comparison and goes through.
      if (word.empty() || (needsCodes_ && word != ApprovalDialog::DeclineWord)) return;
      if (word == ApprovalDialog::DeclineWord) Decide(false);
      else if (word == ApprovalDialog::TemporaryWord) Allow(IsSpecial(device_));
      else Allow(false);
    });
    if (needsCodes_ && s.services.comparing) s.services.comparing(device_.Id, true);
    // Ended is reached both from the signal and after the loop returns; its flag makes the second
    // call do nothing.
    dialog_->Closed.connect([this] { Ended(); });
    dialog_->ShowModal();
    Ended();
  }

  ~Window() { *alive_ = false; }

 private:
  // Walks up the parents of `w`; the dialog itself does not count as its own child.
  static bool Owns(QWidget* dialog, QWidget* w) {
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
      if (p == dialog) return true;
    }
    return false;
  }

  void Build(QWidget* parent) {
    auto* acc = s_->services.account;
    dialog_ = new Modal(parent, Tr("기기 승인 요청"), Q(acc ? acc->AccountName() : ""), QString::fromUtf8("\u2691"),
                        Ui::WarningTone, 440);
    // ShowOn deletes the dialog after Run returns. Deleting it on close would leave dialog_
    // dangling for Ended and for that delete.
    dialog_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // Room for the badge and for a name with its subtitle.
    row->setFixedHeight(Subtitle(device_).isEmpty() ? 40 : 48);
    auto* badge = new QWidget;
    badge->setFixedSize(40, 40);
    badge->setObjectName("deviceBadge");
    int radius = static_cast<int>(12 * Look::CornerScale());
    // HexArgb keeps the alpha in the colour's name; the default form would drop it and paint a
    // solid badge.
    badge->setStyleSheet(QString("#deviceBadge { background: %1; border-radius: %2px; }")
                             .arg(Ui::WarningTone.WithAlpha(38).Color().name(QColor::HexArgb))
                             .arg(radius));
    auto* bl = new QVBoxLayout(badge);
    bl->setContentsMargins(0, 0, 0, 0);
    QString glyph = IsSpecial(device_) ? QString::fromUtf8("\u25CE")
                    : device_.Model.find(ApprovalDialog::PhoneMarker) != std::string::npos ? QString::fromUtf8("\u260E")
                                                                                           : QString::fromUtf8("\u2328");
    auto* g = Ui::IconText(glyph, 18, Ui::WarningTone);
    g->setAlignment(Qt::AlignCenter);
    bl->addWidget(g);
    h->addWidget(badge, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setContentsMargins(12, 0, 0, 0);
    names->setSpacing(2);
    names->addStretch(1);
    auto* name = Ui::Text(label_, 15, Ui::TextTone, 600);
    name->setObjectName("approvalName");
    names->addWidget(name);
    QString sub = Subtitle(device_);
    if (!sub.isEmpty()) names->addWidget(Ui::Text(sub, 12.5, Ui::SubTone, 400));
    names->addStretch(1);
    h->addLayout(names, 1);
    v->addWidget(Ui::ClothButton(row, 14));

    auto* desc = Ui::Points(IsSpecial(device_)
                                ? Tr("브라우저에서 이 계정을 쓰려고 합니다. 내가 연 브라우저가 맞을 때만 허용하세요.")
                                : Tr("새 기기가 이 계정을 쓰려고 합니다. 내가 직접 로그인한 기기가 맞을 때만 허용하세요."),
                            13, Ui::SubTone);
    desc->setContentsMargins(2, 14, 2, 0);
    v->addWidget(desc);
    if (!device_.Where.empty()) {
      auto* where = Ui::Text(Q(Base::Lang::TrFormat("{0}을(를) 통해 요청했습니다.", device_.Where)), 13, Ui::AccentTone, 400, true);
      where->setContentsMargins(2, 10, 2, 0);
      v->addWidget(where);
    }
    area_ = new QWidget;
    area_->setObjectName("comparisonArea");
    areaLayout_ = new QVBoxLayout(area_);
    areaLayout_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(area_);
    pin_ = new QLineEdit;
    pin_->setObjectName("approvalPin");
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setPlaceholderText(Tr("앱 PIN"));
    pin_->setMaxLength(8);
    pinBox_ = new QWidget;
    auto* pv = new QVBoxLayout(pinBox_);
    pv->setContentsMargins(0, 12, 0, 0);
    pv->addWidget(pin_);
    // Hidden until an allow needs the PIN. Allow takes a visible box as the sign that the PIN is
    // now the way to confirm.
    pinBox_->setVisible(false);
    v->addWidget(pinBox_);
    // Where neither a biometric check nor a PIN confirms, the login password does; an account
    // without one is offered the app PIN in its place.
    pinOffer_ = new QWidget;
    pinOffer_->setObjectName("approvalPinOffer");
    auto* ov = new QHBoxLayout(pinOffer_);
    ov->setContentsMargins(2, 12, 2, 0);
    ov->addWidget(
        Ui::Text(Tr("로그인 암호가 없는 계정이면 앱 PIN을 정해 허용할 수 있습니다."), 12.5, Ui::SubTone, 400, true), 1);
    auto* setPin = Ui::Button(Tr("PIN 설정"), false);
    setPin->setObjectName("approvalSetPin");
    QObject::connect(setPin, &QPushButton::clicked, dialog_, [this] { SetPin(); });
    ov->addWidget(setPin, 0, Qt::AlignVCenter);
    pinOffer_->setVisible(false);
    v->addWidget(pinOffer_);
    // Enter in the field checks the PIN just as a press on the allow button does once the box is
    // shown.
    pin_->installEventFilter(new EnterFilter(pin_, [this] { CheckPin(); }));
    line_ = Ui::Text("", 12.5, Ui::DangerTone, 400, true);
    line_->setObjectName("approvalLine");
    line_->setContentsMargins(2, 8, 2, 0);
    v->addWidget(line_);
    dialog_->SetContent(body);

    decline_ = dialog_->AddButton(Tr("거절"), false, [this] { Decide(false); }, std::nullopt, false);
    // Offered only for the special kind; temporary_ stays null for other devices, so its uses test
    // it first.
    if (IsSpecial(device_)) temporary_ = dialog_->AddButton(Tr("잠시 허용"), false, [this] { Allow(true); }, std::nullopt, false);
    allow_ = dialog_->AddButton(Tr("허용"), true, [this] { Allow(false); }, std::nullopt, false);
    allow_->setObjectName("approvalAllow");
  }

  class EnterFilter : public QObject {
   public:
    EnterFilter(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() != QEvent::KeyPress) return false;
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
      fn_();
      // The key press ends here, so neither the field nor the dialog acts on the same Enter.
      return true;
    }

   private:
    std::function<void()> fn_;
  };

  // Stops everything that serves the open dialog. The cancel flag tells the account's comparison
  // run to end, and `comparing` gets the false that pairs with the true from Run.
  void Ended() {
    if (ended_) return;
    ended_ = true;
    control_->cancelled = true;
    listWatch_.disconnect();
    expiry_.Stop();
    hint_.Stop();
    State& s = *s_;
    auto it = s.open.find(device_.Id);
    // FinishOn may have removed the entry before closing the dialog, so it is erased only if it is
    // still there and points to this dialog.
    if (it != s.open.end() && it->second == dialog_) s.open.erase(it);
    if (needsCodes_ && s.services.comparing) s.services.comparing(device_.Id, false);
  }

  void ShowLine(const QString& text, Tone tone) {
    // takeAt gives up the layout item, which has to be deleted by hand; its widget is a separate
    // object and goes once control is back in the event loop.
    while (auto* item = areaLayout_->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    auto* t = Ui::Text(text, 13, tone, 400, true);
    t->setObjectName("comparisonLine");
    t->setContentsMargins(2, 12, 2, 0);
    areaLayout_->addWidget(t);
  }
  void ClearArea() {
    while (auto* item = areaLayout_->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
  }

  void Message(const QString& text, Tone tone) {
    line_->SetTone(tone);
    line_->SetFullText(text);
  }

  void SetButtons(bool on) {
    decline_->setEnabled(on);
    if (temporary_) temporary_->setEnabled(on);
    // Turning the buttons on does not lift the wait for codes: allow also needs codesOk_, while
    // decline does not.
    allow_->setEnabled(on && codesOk_);
  }

  // Turns one report of the comparison into the button's state and the text under the description.
  // Waiting without the flag enables allow, as the press that starts the comparison; CodeReady and
  // NoKey enable it for the decision; Started, Mismatch, Failed and a flagged Waiting disable it.
  void Progress(const ApprovalSasView& view) {
    hint_.Stop();
    codesOk_ = view.step == Step::CodeReady || view.step == Step::NoKey || (view.step == Step::Waiting && !view.flag);
    waitingForStart_ = view.step == Step::Waiting;
    allow_->setText(view.step == Step::CodeReady ? Tr("코드가 같으면 허용") : Tr("허용"));
    switch (view.step) {
      case Step::Waiting:
        ShowLine(view.flag ? Tr("다른 기기가 비교를 시작하기를 기다리는 중입니다.")
                           : Tr("허용을 누르면 두 기기에 확인 코드가 나타납니다."),
                 Ui::SubTone);
        break;
      case Step::Started:
        ShowLine(Tr("확인 코드를 만드는 중입니다…"), Ui::SubTone);
        // The hint replaces the progress line only if no code has come by then. Any later report
        // stops the timer first.
        hint_.Start(ApprovalDialog::HintMs, 0, [this] {
          if (!codesOk_ && areaLayout_->count() > 0 && area_->findChild<TextBlock*>("comparisonLine")) {
            ShowLine(Tr("다른 기기에서 Pylonar 창이 열려 있는지 확인하세요."), Ui::WarningTone);
          }
        });
        break;
      case Step::CodeReady: {
        ClearArea();
        auto* w = new QWidget;
        w->setObjectName("codeLine");
        auto* cv = new QVBoxLayout(w);
        cv->setContentsMargins(0, 12, 0, 0);
        cv->setSpacing(2);
        cv->addWidget(Ui::Text(Tr("다른 기기에 표시된 코드와 같은지 확인하세요"), 12, Ui::SubTone, 400, true));
        auto* c = Ui::Text(Q(view.code), 20, Ui::HighlightTone, 700);
        c->setObjectName("code");
        cv->addWidget(c);
        areaLayout_->addWidget(w);
        break;
      }
      case Step::Mismatch:
        ShowLine(Tr("코드 확인에 실패했습니다. 요청한 기기가 맞는지 확인하세요."), Ui::DangerTone);
        break;
      case Step::NoKey:
        ClearArea();
        break;
      case Step::Failed:
        if (!view.message.empty()) ShowLine(Q(view.message), Ui::DangerTone);
        break;
    }
    // A disabled decline button means a verdict is on its way, so a report arriving then must not
    // enable allow. While the identity check runs, deciding_ does the same, and SetButtons applies
    // codesOk_ afterwards.
    if (!deciding_) allow_->setEnabled(decline_->isEnabled() && codesOk_);
    Grow();
  }

  // The dialog takes the height its changed content needs.
  void Grow() {
    QPointer<Modal> d = dialog_;
    // Delayed until the layout has taken in the new content, as the size hint would be the old one
    // now. The dialog grows but is not shrunk when the content gets shorter.
    QTimer::singleShot(0, dialog_, [d] {
      if (d && d->isVisible() && d->height() < d->sizeHint().height()) d->adjustSize();
    });
  }

  // Takes the press of an allow button to a verdict. When a comparison waits for its start, the
  // first press only starts it and the person presses again once the codes match. After that comes
  // the identity check: the PIN if its box is already shown, otherwise the presence check with its
  // fallbacks.
  void Allow(bool temporary) {
    if (needsCodes_ && waitingForStart_ && !temporary) {
      // Cleared so the next press goes on to the identity check; the button stays off until
      // Progress reports that a code is ready.
      waitingForStart_ = false;
      allow_->setEnabled(false);
      control_->started = true;
      ++control_->fired;
      return;
    }
    // Kept in a member because the check may finish much later, through the PIN field for
    // instance, and Decide reads it then.
    temporary_allow_ = temporary;
    Message("", Ui::DangerTone);
    if (!pinBox_->isHidden()) {
      CheckPin();
      return;
    }
    // While this is set the expiry timer leaves the dialog alone, so it does not close under the
    // person during the check.
    deciding_ = true;
    Message(Tr("본인 확인 중…"), Ui::SubTone);
    SetButtons(false);
    auto* presence = s_->services.presence;
    auto alive = alive_;
    // The answer has three values: true sends the verdict, false means the person cancelled, and
    // none means the check could not be made. None moves to the next means: a set app PIN, then
    // the login password, then the plain question. With no biometrics but a PIN set, for example,
    // the PIN box opens and nothing is sent until it is checked.
    auto after = [this, alive](std::optional<bool> answer, bool password) {
      if (!*alive) return;
      deciding_ = false;
      Message("", Ui::DangerTone);
      SetButtons(true);
      dialog_->activateWindow();
      if (answer == true) {
        Decide(true);
      } else if (answer == false) {
        Message(Tr("본인 확인이 취소되었습니다."), Ui::DangerTone);
      } else if (!password && Security::AppLock::IsSet()) {
        pinBox_->setVisible(true);
        pin_->setFocus();
        Grow();
        Message(Tr("앱 PIN을 입력하고 Enter를 누르세요."), Ui::SubTone);
      } else if (!password && s_->services.presence) {
        // Without a biometric check and a PIN, the login password confirms the person.
        pinOffer_->setVisible(true);
        Grow();
        // Set again because the lines above ended the first check; the password prompt is a second
        // one and needs the same hold on expiry and buttons.
        deciding_ = true;
        SetButtons(false);
        s_->services.presence->Password(dialog_, Q(Base::Lang::TrFormat("{0}을(를) 허용하려면 로그인 암호를 입력하세요.", label_.toStdString())),
                                        [this, alive](std::optional<bool> a) {
                                          UiTimer::Post([this, alive, a] {
                                            if (!*alive) return;
                                            deciding_ = false;
                                            SetButtons(true);
                                            if (a == true) Decide(true);
                                            else if (a == false) Message(Tr("본인 확인이 취소되었습니다."), Ui::DangerTone);
                                            else AskPlainly();
                                          });
                                        });
      } else {
        AskPlainly();
      }
    };
    // With no presence service the check counts as not possible, and the fallbacks run at once.
    if (!presence) {
      after(std::nullopt, false);
      return;
    }
    presence->Hello(dialog_, Q(Base::Lang::TrFormat("{0}을(를) 허용하려면 본인 확인이 필요합니다.", label_.toStdString())),
                    [after, alive](std::optional<bool> answer) {
                      UiTimer::Post([after, alive, answer] {
                        if (*alive) after(answer, false);
                      });
                    });
  }

  void AskPlainly() {
    // The question runs its own event loop, in which the expiry timer still fires; the flag keeps
    // it from closing the dialog underneath.
    deciding_ = true;
    bool yes = Dialogs::Ask(dialog_, Q(Base::Lang::TrFormat("{0}을(를) 허용할까요?", label_.toStdString())),
                            Tr("이 기기가 계정의 데이터에 접근할 수 있게 됩니다."), Tr("허용"), false);
    deciding_ = false;
    if (yes) Decide(true);
  }

  // The app PIN set from the dialog confirms this allow and those after it.
  void SetPin() {
    // Does nothing during a running check. The PIN is looked up again after the editor closes, as
    // the person may have left it without setting one.
    if (deciding_ || !LockScreen::EditPin(dialog_) || !Security::AppLock::IsSet()) return;
    pinOffer_->setVisible(false);
    pinBox_->setVisible(true);
    pin_->setFocus();
    Grow();
    Message(Tr("앱 PIN을 입력하고 Enter를 누르세요."), Ui::SubTone);
  }

  // Checks the typed PIN and sends the allow when it is right. The field is emptied on every way
  // out, so no PIN stays in it.
  void CheckPin() {
    line_->SetTone(Ui::DangerTone);
    int64_t left = Security::AppLock::LockoutRemainingMs();
    // Asked before TryUnlock, so nothing typed during a lockout is tried; the person sees the
    // seconds left.
    if (left > 0) {
      Message(Q(Base::Lang::TrFormat("잠시 후 다시 시도하세요: {0}초", ApprovalDialog::LockoutSeconds(left))), Ui::DangerTone);
      pin_->clear();
      return;
    }
    std::string typed = pin_->text().toStdString();
    if (!Security::AppLock::TryUnlock(typed)) {
      pin_->clear();
      // Read again after the failure: a remaining time now means this very attempt brought on the
      // lockout, which gets its own message.
      int64_t r = Security::AppLock::LockoutRemainingMs();
      if (r <= 0) Message(Tr("PIN이 맞지 않습니다."), Ui::DangerTone);
      else Message(Q(Base::Lang::TrFormat("PIN이 {0}번 틀려 {1}초 동안 잠겼습니다.", Security::AppLock::MaxFailures,
                                          ApprovalDialog::LockoutSeconds(r))),
                   Ui::DangerTone);
      return;
    }
    pin_->clear();
    Decide(true);
  }

  // Without an account there is nothing to be signed out of, so the answer is false.
  bool SignedOut() const { return s_->services.account && !s_->services.account->IsSignedIn(); }

  void Decide(bool allow) {
    State& s = *s_;
    auto* acc = s.services.account;
    if (!acc) return;
    // Signed out while the person confirmed: nothing goes out, the dialog goes.
    if (SignedOut()) {
      expiry_.Stop();
      dialog_->Close(std::nullopt);
      return;
    }
    SetButtons(false);
    Message("", Ui::DangerTone);
    // From here until the answer, expiry and list changes leave the dialog open, and FinishOn
    // returns before closing it.
    s.inFlight.insert(device_.Id);
    // A decline is never temporary, even if the temporary button was pressed earlier.
    bool temporary = allow && temporary_allow_;
    auto alive = alive_;
    std::string id = device_.Id;
    // The callback holds the state itself, so the in-flight mark is removed even when the window
    // has gone by then. Only the part that touches the window depends on `alive`.
    acc->Approve(id, allow, temporary, [this, alive, id, allow, temporary, st = s_](ApprovalAccount::Error error) {
      UiTimer::Post([this, alive, id, allow, temporary, error, st] {
        st->inFlight.erase(id);
        if (*alive) Decided(allow, temporary, error);
      });
    });
  }

  void Decided(bool allow, bool temporary, const ApprovalAccount::Error& error) {
    State& s = *s_;
    if (error) {
      Message(Q(*error), Ui::DangerTone);
      // Recognised by its text: the account has to return exactly FinalRefusalText for the dialog
      // to give up its choices and leave only a close button. After other errors the buttons come
      // back, and the person can try again.
      if (*error == ApprovalDialog::FinalRefusalText()) {
        expiry_.Stop();
        pinBox_->setVisible(false);
        pinOffer_->setVisible(false);
        decline_->setVisible(false);
        allow_->setVisible(false);
        if (temporary_) temporary_->setVisible(false);
        dialog_->AddButton(Tr("닫기"), true);
      } else {
        SetButtons(true);
      }
      return;
    }
    // Recorded before the dialog closes, so that a report of this verdict arriving later is known
    // as our own. One that comes while the call is in flight is already ignored for that reason.
    s.decidedHere[device_.Id] = allow;
    if (!s.services.account->IsHeld(device_.Id)) {
      Base::Notices::Update(device_.Id, !allow      ? Base::Lang::Tr("요청을 거절했습니다")
                                        : temporary ? Base::Lang::Tr("잠시 허용했습니다")
                                                    : Base::Lang::Tr("허용했습니다"));
    }
    if (allow && needsCodes_) {
      // The hand-over reads the comparison's record and sends the key under it, so the
      // comparison ends only when the dialog that became the hand-over closes.
      if (s.services.handOver && s.services.handOver(dialog_, owner_, device_.Id)) return;
      Ended();
    }
    dialog_->Close(allow);
    if (s.services.notify) {
      s.services.notify(owner_,
                        allow ? Q(Base::Lang::TrFormat("{0}을(를) 허용했습니다.", label_.toStdString()))
                              : Q(Base::Lang::TrFormat("{0}의 요청을 거절했습니다.", label_.toStdString())),
                        allow ? AllowedGlyph : DeclinedGlyph, ApprovalDialog::NotifyMs);
    }
  }

  void ListChanged() {
    // A dialog already closed by the hub's report is skipped here, so the person is not told
    // twice.
    if (!dialog_->isVisible() || s_->inFlight.count(device_.Id)) return;
    auto list = s_->services.account->Devices();
    if (list.empty()) return;
    auto it = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.Id == device_.Id; });
    if (it != list.end() && !it->Approved) return;
    // Gone from the list counts as declined, still there but approved as allowed.
    FinishOn(*s_, owner_, device_.Id, it != list.end());
  }

  StatePtr s_;
  QPointer<QWidget> owner_;
  Device device_;
  QString label_;
  // deciding_ covers the identity check, not the call to the service; that one is marked by
  // `inFlight` in the shared state.
  bool needsCodes_ = false, codesOk_ = true, waitingForStart_ = false, deciding_ = false, temporary_allow_ = false;
  bool ended_ = false;
  Modal* dialog_ = nullptr;
  QPushButton *decline_ = nullptr, *allow_ = nullptr, *temporary_ = nullptr;
  QWidget* area_ = nullptr;
  QVBoxLayout* areaLayout_ = nullptr;
  QWidget* pinBox_ = nullptr;
  QWidget* pinOffer_ = nullptr;
  QLineEdit* pin_ = nullptr;
  TextBlock* line_ = nullptr;
  std::shared_ptr<ApprovalSasControl> control_;
  UiTimer expiry_, hint_;
  boost::signals2::scoped_connection listWatch_;
  // Shared with each callback that captures `this`. The destructor sets it to false, and the
  // posted steps read it on the UI thread before they touch any member.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void ShowOn(const StatePtr& s, QWidget* owner, const Device& device, QWidget* parent, const char* action) {
  // A new round forgets the old verdict. If this PC allowed the device before and another one
  // allows it now, the old entry would match that report, and FinishOn would leave this dialog
  // open.
  s->decidedHere.erase(device.Id);
  Window w(s, owner, device, parent);
  w.Run(action);
  // Deleted while `w` still exists, since the dialog's buttons and slots call into it.
  delete w.Dialog();
}

// Tells whether a dialog would go unseen: the app is locked, or the owner is hidden, minimised or
// covered by the lock screen. Without an owner only the app lock counts.
bool AwayOn(const State& s, QWidget* owner) {
  if (Security::AppLock::Locked()) return true;
  if (!owner) return false;
  if (!owner->isVisible() || owner->isMinimized()) return true;
  return s.services.lockShown && s.services.lockShown(owner);
}

void DismissOn(State& s, const std::string& id) {
  auto it = s.toasts.find(id);
  if (it == s.toasts.end()) return;
  // Moved out and erased before it is called, so a close that leads back here finds no entry and
  // does not run twice.
  auto close = std::move(it->second);
  s.toasts.erase(it);
  if (close) close();
}

// The single way in for a request, whether from a caller, a toast button or the owner's
// activation. The order matters: duplicates first, then sign-out and expiry, which drop the
// request, then deferral, then the held hand-over, and last the dialog, which blocks until it
// closes.
void AskOn(const StatePtr& state, QWidget* owner, const Device& device, QWidget* parent, const char* action) {
  State& s = *state;
  const std::string id = device.Id;
  if (s.asking.count(id)) {
    // Asked again while its dialog is open (the notice, the device list): that dialog comes to
    // the front.
    if (auto open = s.open.find(id); open != s.open.end() && open->second && open->second->isVisible()) {
      open->second->raise();
      open->second->activateWindow();
    }
    return;
  }
  // A PC that is no longer signed in (removed from the account) decides nothing: the request
  // stays with the service for the account's other devices.
  if (s.services.account && !s.services.account->IsSignedIn()) {
    s.deferred.erase(id);
    DismissOn(s, id);
    return;
  }
  bool expired = device.Expired(ServiceNow(s));
  if (!expired) {
    Base::Notices::Upsert(id, device.Kind, device.ExpiresAt, Base::Lang::Tr("기기 승인 요청"), Label(s, device).toStdString());
  }
  // Comes before the deferral below, which relies on the activation watch to bring the request
  // back.
  Subscribe(state, owner);
  if (expired) {
    s.deferred.erase(id);
    DismissOn(s, id);
    return;
  }
  // A request with a parent or an answer comes from a person at this PC and is not deferred; one
  // that arrives by itself waits while the window is away.
  if (!parent && !action && AwayOn(s, owner)) {
    s.deferred[id] = device;
    // Asked again while away, the request gets a fresh toast in place of the old one.
    DismissOn(s, id);
    if (!s.services.toast) return;
    QPointer<QWidget> o = owner;
    std::weak_ptr<State> weak = state;
    auto button = [o, device, weak](const char* word) {
      return [o, device, word, weak] {
        auto st = weak.lock();
        if (!st) return;
        // A window the window manager has yet to bring back from minimised would hide the
        // dialog opened over it: the request waits, with its answer, for the window to be
        // active (the window's own state says restored as soon as it is asked to be).
        const bool away = o && (!o->isVisible() || o->isMinimized());
        if (st->services.bringToFront) st->services.bringToFront(o);
        // Still locked: the request stays in `deferred` and is asked when the owner is next
        // activated without the lock.
        if ((o && st->services.lockShown && st->services.lockShown(o)) || Security::AppLock::Locked()) return;
        if (away) {
          st->answered[device.Id] = word;
          return;
        }
        st->deferred.erase(device.Id);
        st->answered.erase(device.Id);
        // Posted so the modal dialog does not run inside the toast's own button handler.
        UiTimer::Post([o, device, word, weak] {
          if (auto later = weak.lock()) AskOn(later, o, device, nullptr, word);
        });
      };
    };
    s.toasts[id] = s.services.toast(
        Tr("기기 승인 요청"), Q(Base::Lang::TrFormat("{0}이(가) 계정 사용 승인을 기다립니다.", Label(s, device).toStdString())),
        [o, weak] {
          auto st = weak.lock();
          if (st && st->services.bringToFront) st->services.bringToFront(o);
        },
        button(ApprovalDialog::DeclineWord), button(ApprovalDialog::AllowWord));
    return;
  }
  s.deferred.erase(id);
  s.answered.erase(id);
  DismissOn(s, id);
  std::string word = action ? action : "";
  // A device allowed before and still held needs its hand-over shown again, not a second verdict.
  // A decline skips this and goes to the dialog, which can send it.
  if (word != ApprovalDialog::DeclineWord && s.services.account && s.services.account->IsHeld(id)) {
    s.asking.insert(id);
    QPointer<QWidget> o = owner, p = parent;
    std::weak_ptr<State> weak = state;
    s.services.account->ShowHeld(id, [o, p, device, word, weak](std::optional<bool> shown) {
      UiTimer::Post([o, p, device, word, shown, weak] {
        auto st = weak.lock();
        if (!st) return;
        st->asking.erase(device.Id);
        // Only a definite false asks again as a normal request. True means the hand-over was
        // shown, and none means it failed; neither opens a dialog.
        if (shown == false) AskOn(st, o, device, p, word.empty() ? nullptr : word.c_str());
      });
    });
    return;
  }
  s.asking.insert(id);
  // Releases the id however ShowOn is left; an id that stayed in `asking` could not be asked
  // again.
  struct Free {
    State& s;
    std::string id;
    ~Free() { s.asking.erase(id); }
  } free{s, id};
  ShowOn(state, owner, device, parent, action);
}

// Settles a request decided elsewhere: drops its waiting forms, closes its dialog without a
// verdict and tells the person how it ended. It does the last two only if the decision is not this
// PC's own, under way or already given.
void FinishOn(State& s, QWidget* owner, const std::string& id, bool allowed) {
  s.deferred.erase(id);
  s.answered.erase(id);
  DismissOn(s, id);
  if (s.inFlight.count(id)) return;
  // Our own verdict coming back: the dialog (or the hand-over it became) stays for its person.
  if (DecidedHereOn(s, id, allowed)) return;
  auto it = s.open.find(id);
  if (it != s.open.end()) {
    QPointer<Modal> m = it->second;
    // Erased before Close, because closing runs Ended, which looks in the same map.
    s.open.erase(it);
    if (m) m->Close(std::nullopt);
  }
  if (s.services.notify && s.services.account) {
    s.services.notify(owner, Q(s.services.account->Explain(id, allowed)), allowed ? AllowedGlyph : DeclinedGlyph,
                      ApprovalDialog::NotifyMs);
  }
}

}  // namespace

ApprovalDialog::ApprovalDialog() : state_(std::make_shared<ApprovalDialogState>()) {}

ApprovalDialog::ApprovalDialog(Services services) : state_(std::make_shared<ApprovalDialogState>()) {
  state_->services = std::move(services);
}

ApprovalDialog::~ApprovalDialog() {
  State& s = *state_;
  // Done explicitly because an unanswered Approve call can keep the state alive past this object,
  // and its connections with it.
  s.connections.clear();
  // The watch is a child of the owner: if the owner is gone, so is the watch, and it must not be
  // deleted again.
  if (s.owner && s.activation) {
    s.owner->removeEventFilter(s.activation);
    delete s.activation;
  }
}

ApprovalDialog::Services& ApprovalDialog::Use() { return state_->services; }

std::string ApprovalDialog::FinalRefusalText() {
  return Base::Lang::Tr("이 요청은 더 이상 이 PC에서 결정할 수 없습니다.");
}

void ApprovalDialog::Ask(QWidget* owner, const Device& device, QWidget* parent, const char* action) {
  AskOn(state_, owner, device, parent, action);
}

// True while the request waits for the owner's window to come back; false once it is shown,
// dropped or decided elsewhere.
bool ApprovalDialog::Deferred(const std::string& id) const { return state_->deferred.count(id) > 0; }

bool ApprovalDialog::DecidedHere(const std::string& id, bool allowed) const { return DecidedHereOn(*state_, id, allowed); }

Modal* ApprovalDialog::OpenDialog(const std::string& id) const {
  auto it = state_->open.find(id);
  // Null when no dialog was opened, when it has ended, or when the dialog object no longer exists.
  return it == state_->open.end() ? nullptr : it->second.data();
}

}  // namespace Pylonar::UI
