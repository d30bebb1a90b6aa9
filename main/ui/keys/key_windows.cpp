/*
 * Builds the windows and panels through which a person compares codes, hands over or receives the
 * account key, changes protection and asks for a wipe. They work on one State held by shared
 * pointer: the panels and their click handlers keep it alive, while the hooks given to the
 * approval dialog hold it weakly. Account calls may answer on another thread, so their results are
 * posted to the UI thread and dropped or skipped there if the widgets are gone. A hand-over
 * reaches GiveIn either from RunGive, after comparison and identity check, or from the approval
 * dialog through the hook set in Install. Install has to run first, because it supplies the
 * account, the presence check and the other services.
 */
#include "main/ui/keys/key_windows.h"

#include <map>
#include <memory>

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/ui/keys/key_account.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/syncdialogs/e2e_windows.h"

namespace Pylonar::UI {

namespace {
const QString KeyGlyph = QString::fromUtf8("\u25C8");
const QString DoneGlyph = QString::fromUtf8("\u2714");
const QString WarnGlyph = QString::fromUtf8("\u26A0");

}  // namespace

// Shared by the windows, the panels and the approval hooks. The sets and the map have no lock, so
// they are to be touched on the UI thread only.
struct KeyWindows::State {
  KeyWindows::Services services;
  // Request ids whose comparison the approval dialog is running. ShowKeyRequest passes over them,
  // so one request does not get two comparisons at once.
  std::set<std::string> comparing;
  // Hand-overs shown in a window (the notice of the same hand-over is not shown again).
  std::set<std::string> handing;
  // The window for each request id, either a RunGive window or an approval dialog turned into a
  // hand-over. An entry can outlive its window and then holds null, so readers test the pointer as
  // well as the key.
  std::map<std::string, QPointer<Modal>> give;
  QPointer<Modal> received;
  // Stops a second ShowKeyRequest from starting its own loop while the first one waits in a modal
  // window.
  bool requestRunning = false;
};

namespace {

using Held = std::shared_ptr<KeyWindows::State>;

// May be null. Handlers ask for it again at the time of the click instead of keeping the pointer
// from when the widget was built.
KeyAccount* Acc(const Held& k) { return k->services.account; }
void ConfirmIdentityOf(const Held& k, QWidget* owner, const QString& reason, std::function<void(bool)> done);
void RecoveryOf(const Held& k, QWidget* owner, QWidget* parent, bool flag);

// Runs `fn` on the UI thread while `guard` lives.
template <class T>
void PostWhile(QPointer<T> guard, std::function<void()> fn) {
  // The guard is tested inside the posted call, not before posting: the widget can be destroyed in
  // between, and the caller may be on another thread.
  UiTimer::Post([guard, fn = std::move(fn)] {
    if (guard) fn();
  });
}

// Taking an item out of a layout does not delete its widget, so both are disposed of here. The
// widget goes by deleteLater, which leaves it valid until control returns to the event loop.
void Clear(QVBoxLayout* box) {
  while (auto* item = box->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
}

// The caption over the code, the code in large digits.
QWidget* InfoLine(const QString& code, const QString& caption) {
  return E2eWindows::CodeLine(code, caption);
}

// The two answers of the person who compares the code on the waiting PC. `after` runs once
// the person answered.
QWidget* AnswerRow(const Held& k, QWidget* parent, std::function<void()> after) {
  auto* row = new QWidget(parent);
  row->setObjectName("codeAnswers");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 8, 0, 0);
  h->setSpacing(8);
  auto* differ = Ui::Button(Tr("코드가 다릅니다"), false);
  auto* match = Ui::Button(Tr("코드가 같습니다"), true);
  h->addWidget(differ);
  h->addWidget(match);
  h->addStretch(1);
  // The row is the context object, so the connection ends with the row. The captured `k` keeps the
  // state alive as long as the button can be clicked.
  QObject::connect(match, &QPushButton::clicked, row, [k, after] {
    if (Acc(k)) Acc(k)->ConfirmCode();
    if (after) after();
  });
  QObject::connect(differ, &QPushButton::clicked, row, [k, after] {
    if (Acc(k)) Acc(k)->RejectCode();
    if (after) after();
  });
  return row;
}

// The panel on the waiting page: the answers while a code is shown and not yet confirmed, a
// line once it is; refreshed every second while it is on screen.
QWidget* KeyPanel(const Held& k) {
  if (!Acc(k)) return nullptr;
  auto* panel = new QWidget;
  panel->setObjectName("keyPanel");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 8, 0, 0);
  v->setSpacing(4);
  auto* text = Ui::Text(Tr("다른 기기에 보이는 코드와 같으면 '코드가 같습니다'를 누르세요."), 12.5, Ui::SubTone, 400, true);
  text->setObjectName("keyPanelText");
  v->addWidget(text);
  auto* answers = AnswerRow(k, panel, {});
  v->addWidget(answers);
  // Reads the account afresh each time, so a confirmation given in another window shows here too.
  // The row is built without an `after` callback, so even a click in this panel shows at the next
  // tick, up to a second later.
  auto refresh = [k, text, answers] {
    KeyAccount* a = Acc(k);
    bool confirmed = a && a->CodeConfirmed();
    answers->setVisible(!confirmed);
    text->SetFullText(confirmed ? Tr("코드를 확인했습니다. 다른 기기에서 허용하기를 기다리는 중입니다.")
                                : Tr("다른 기기에 보이는 코드와 같으면 '코드가 같습니다'를 누르세요."));
  };
  refresh();
  // A child of the panel, so the timer goes with it and cannot fire on deleted labels.
  auto* timer = new QTimer(panel);
  timer->setInterval(1000);
  QObject::connect(timer, &QTimer::timeout, panel, refresh);
  timer->start();
  return panel;
}

// The sync dialog's panel while this PC waits for the key: the code and the answers once a key
// arrived, else what to do on a PC that has the key.
QWidget* KeyPendingPanel(const Held& k, QWidget*, Modal*) {
  auto* box = new CardFrame(12);
  box->setObjectName("keyPendingPanel");
  box->fill = Ui::WarningTone.WithAlpha(26);
  box->border = Ui::WarningTone.WithAlpha(89);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(14, 14, 14, 14);
  v->setSpacing(6);
  KeyAccount* a = Acc(k);
  bool pending = a && a->ComparisonPending();
  v->addWidget(Ui::Text(pending ? Tr("다른 기기에서 계정 키가 도착했습니다. 두 기기의 코드가 같은지 확인하세요.")
                                : Tr("이 PC가 계정 키를 기다리는 중입니다. 키를 가진 기기에서 확인 코드를 비교하세요."),
                        13.5, Ui::TextTone, 400, true));
  std::string code = a ? a->PendingCode() : std::string();
  if (!code.empty()) v->addWidget(InfoLine(Q(code), Tr("이 PC의 확인 코드")));
  // `pending` is true only with an account, which is why `a` is used here without a test of its
  // own.
  if (pending && !a->CodeConfirmed()) {
    QPointer<QWidget> b(box);
    v->addWidget(AnswerRow(k, box, [b] {
      // This panel does not refresh itself, so the whole box is greyed out once answered;
      // otherwise the same buttons could be pressed again.
      if (b) b->setEnabled(false);
    }));
  }
  return box;
}

// One change of protection from the card: asked first (and the person at this PC confirmed),
// then run; the result is shown, with the new recovery code when the change made one.
void ProtectionChange(const Held& k, QPointer<QWidget> p, const QString& title, const QString& question, const QString& confirm, bool danger,
                      const QString& done, std::function<void(std::function<void(KeyAccount::Error, std::string)>)> run) {
  // Three gates in order: the question, the identity check, then `run`. A "no" at the first or a
  // failed check ends here without calling the account. `run` is called only after Acc(k) was
  // found non-null, and the callers' lambdas rely on that when they use it untested.
  if (!Dialogs::Ask(p, title, question, confirm, danger)) return;
  ConfirmIdentityOf(k, p, Tr("종단 간 암호화를 바꾸려면 본인 확인이 필요합니다"), [k, p, title, done, run](bool ok) {
    if (!ok || !Acc(k)) return;
    run([p, title, done](KeyAccount::Error e, std::string code) {
      PostWhile(p, [p, title, done, e, code] {
        // An error wins over a code. Without an error a non-empty code is shown for the person to
        // write down, and an empty one means the change made no code, so only the `done` text
        // appears.
        if (e) Dialogs::Info(p, title, Q(*e), WarnGlyph);
        else if (!code.empty())
          Dialogs::Info(p, title, done + "\n\n" + Q(Base::Lang::TrFormat("이 코드를 안전한 곳에 적어 두세요:\n{0}", code)), KeyGlyph);
        else Dialogs::Info(p, title, done, DoneGlyph);
      });
    });
  });
}

QPushButton* CardButton(const QString& text, const char* name) {
  auto* b = Ui::Button(text, false);
  b->setObjectName(name);
  return b;
}

// The end-to-end card of the sync page: with protection off and the key here, turning it on;
// with it on, a new recovery code, removing the code, a new key, turning it off and
// cancelling a wipe asked elsewhere.
QWidget* KeyCard(const Held& k, QWidget* owner, Modal* dialog) {
  KeyAccount* a = Acc(k);
  if (!a || !a->IsSignedIn()) return nullptr;
  const bool on = a->E2eOn();
  // With protection off and no key on this PC there is nothing the card could offer, so the caller
  // gets null and has to cope with that.
  if (!on && !a->HasKey()) return nullptr;
  auto* inner = new QWidget;
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  // The dialog, when there is one, becomes the parent of later questions and results. It is held
  // in a QPointer because the answers arrive later, when it may be closed.
  QWidget* parent = dialog ? static_cast<QWidget*>(dialog) : owner;
  QPointer<QWidget> p(parent);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto framed = [inner] {
    auto* card = Ui::ClothButton(inner, 12);
    card->setObjectName("keyCard");
    card->setContentsMargins(0, 14, 0, 0);
    return card;
  };
  if (!on) {
    v->addWidget(Ui::Text(Tr("종단 간 암호화 꺼짐"), 13.5, Ui::TextTone, 600, true));
    v->addWidget(Ui::Text(Tr("켜면 서비스는 동기화한 컴퓨터와 코드를 읽을 수 없고, 계정 키는 기기와 복구 코드에만 있습니다."), 12,
                          Ui::SubTone, 400, true));
    auto* turnOn = CardButton(Tr("켜기..."), KeyWindows::TurnOnName);
    QObject::connect(turnOn, &QPushButton::clicked, inner, [k, p] {
      ProtectionChange(k, p, Tr("종단 간 암호화 켜기"),
                       Tr("계정 키가 서비스를 떠나고 새 복구 코드가 만들어집니다. 키를 가진 기기를 모두 잃으면 복구 코드로만 데이터를 되찾을 수 있습니다."),
                       Tr("켜기"), false, Tr("종단 간 암호화를 켰습니다."),
                       [k](auto done) { Acc(k)->TurnOn(std::move(done)); });
    });
    row->addWidget(turnOn);
    row->addStretch(1);
    v->addLayout(row);
    return framed();
  }
  v->addWidget(Ui::Text(Tr("종단 간 암호화 켜짐"), 13.5, Ui::TextTone, 600, true));
  v->addWidget(Ui::Text(a->HasKey() ? Tr("이 PC는 계정 키를 가지고 있습니다.") : Tr("이 PC에는 아직 계정 키가 없습니다."), 12,
                        Ui::SubTone, 400, true));
  if (a->HasKey()) {
    auto* rotate = Ui::Button(Tr("새 복구 코드..."), false);
    QObject::connect(rotate, &QPushButton::clicked, inner, [k, p] { RecoveryOf(k, p, p, true); });
    row->addWidget(rotate);
    KeyAccount::Wipe w = a->WipeState();
    // Offered only for a wipe that is running and was asked for on another device. The state is
    // read once while the card is built, so a wipe that starts later shows only on a newly built
    // card.
    if (w.present && w.running && !w.askedHere) {
      auto* cancel = Ui::Button(Tr("초기화 취소"), false);
      cancel->setObjectName("wipeCancel");
      QObject::connect(cancel, &QPushButton::clicked, inner, [k, p, cancel] {
        cancel->setEnabled(false);
        Acc(k)->WipeCancel([p, c = QPointer<QPushButton>(cancel)](KeyAccount::Error e) {
          PostWhile(p, [p, c, e] {
            // Success hides the button, since nothing is left to cancel; an error keeps it visible
            // and enabled for another try. The button has its own guard because it can be
            // destroyed while `p` still lives.
            if (c) c->setVisible(e.has_value());
            if (c) c->setEnabled(true);
            Dialogs::Info(p, Tr("초기화 취소"), e ? Q(*e) : Tr("종단 간 데이터 초기화를 취소했습니다."), e ? WarnGlyph : DoneGlyph);
          });
        });
      });
      row->addWidget(cancel);
    }
    // The less common changes sit on a second row.
    auto* more = new QHBoxLayout;
    more->setSpacing(8);
    auto* drop = CardButton(Tr("복구 코드 지우기..."), KeyWindows::DropCodeName);
    QObject::connect(drop, &QPushButton::clicked, inner, [k, p] {
      ProtectionChange(k, p, Tr("복구 코드 지우기"), Tr("복구 코드를 지우면 키를 가진 기기를 모두 잃었을 때 데이터를 되찾을 수 없습니다."), Tr("지우기"), true,
                       Tr("복구 코드를 지웠습니다."), [k](auto done) {
                         // This call reports only an error, so an empty code is added to fit the
                         // callback of ProtectionChange, which then shows the plain success text.
                         // TurnOff is adapted in the same way.
                         Acc(k)->DropRecoveryCode([done](KeyAccount::Error e) { done(e, {}); });
                       });
    });
    auto* reset = CardButton(Tr("새 계정 키..."), KeyWindows::ResetName);
    QObject::connect(reset, &QPushButton::clicked, inner, [k, p] {
      ProtectionChange(k, p, Tr("새 계정 키"),
                       Tr("새 키와 새 복구 코드를 만듭니다. 다른 기기는 코드를 비교한 뒤 새 키를 다시 받아야 합니다."), Tr("만들기"), true,
                       Tr("새 계정 키를 만들었습니다."), [k](auto done) { Acc(k)->ResetKey(std::move(done)); });
    });
    auto* turnOff = CardButton(Tr("끄기..."), KeyWindows::TurnOffName);
    QObject::connect(turnOff, &QPushButton::clicked, inner, [k, p] {
      ProtectionChange(k, p, Tr("종단 간 암호화 끄기"), Tr("계정 키를 서비스에 맡깁니다. 서비스가 동기화한 데이터를 읽을 수 있게 됩니다."), Tr("끄기"), true,
                       Tr("종단 간 암호화를 껐습니다."), [k](auto done) {
                         Acc(k)->TurnOff([done](KeyAccount::Error e) { done(e, {}); });
                       });
    });
    more->addWidget(drop);
    more->addWidget(reset);
    more->addWidget(turnOff);
    more->addStretch(1);
    row->addStretch(1);
    v->addLayout(row);
    v->addLayout(more);
  } else {
    // Protection is on but the key is missing: the recovery code is the one way to the key offered
    // on this card.
    auto* recover = Ui::Button(Tr("복구 코드 입력..."), false);
    QObject::connect(recover, &QPushButton::clicked, inner, [k, p] { RecoveryOf(k, p, p, false); });
    row->addWidget(recover);
    row->addStretch(1);
    v->addLayout(row);
  }
  return framed();
}

// The wipe path for a PC that cannot get the key: ask the service to start the account's
// end-to-end data again, and join once the waiting period is over.
QWidget* WipePanel(const Held& k, QWidget* owner, QWidget* parent, bool compact, QWidget*) {
  KeyAccount* a = Acc(k);
  // Meant only for a signed-in PC that lacks the key while protection is on. A PC with the key
  // gets null here and finds its cancel button on KeyCard instead.
  if (!a || !a->IsSignedIn() || !a->E2eOn() || a->HasKey()) return nullptr;
  auto* panel = new QWidget;
  panel->setObjectName("wipePanel");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, compact ? 10 : 12, 0, 0);
  v->setSpacing(6);
  KeyAccount::Wipe w = a->WipeState();
  QString text;
  if (w.present && w.running) {
    // The deadline is shown in local time and is not compared with the clock here. A press before
    // it is sent like any other, and the account call reports the outcome.
    text = Q(Base::Lang::TrFormat("종단 간 데이터 초기화가 진행 중입니다. {0} 이후에 새 키로 시작할 수 있습니다.",
                                  QDateTime::fromMSecsSinceEpoch(w.deadline).toString("yyyy-MM-dd HH:mm").toStdString()));
  } else {
    text = Tr("키를 가진 기기가 더 이상 없다면 종단 간 데이터를 초기화하고 새 키로 시작할 수 있습니다.");
  }
  v->addWidget(Ui::Text(text, compact ? 11.5 : 12.5, Ui::SubTone, 400, true));
  QWidget* dialogOwner = parent ? parent : owner;
  QPointer<QWidget> o(dialogOwner);
  auto* button = Ui::Button(w.present && w.running ? Tr("새 키로 시작") : Tr("종단 간 데이터 초기화..."), false);
  button->setObjectName("wipeButton");
  // Fixed when the panel is built, so that the click does what the button's text says even if the
  // wipe state changes meanwhile.
  bool join = w.present && w.running;
  QObject::connect(button, &QPushButton::clicked, panel, [k, o, join, button] {
    // Only a new wipe is confirmed first; joining one that already runs goes straight to the
    // account.
    if (!join && !Dialogs::Ask(o, Tr("종단 간 데이터 초기화"),
                               Tr("계정의 암호화된 데이터가 대기 기간 후에 지워집니다. 키를 가진 기기는 그동안 취소할 수 있습니다."),
                               Tr("초기화 요청"), true))
      return;
    button->setEnabled(false);
    // Serves both calls. The button is disabled while a request is out, so it cannot be sent
    // twice, and comes back after success as well as after an error.
    auto done = [o, b = QPointer<QPushButton>(button)](KeyAccount::Error e) {
      PostWhile(o, [o, b, e] {
        if (b) b->setEnabled(true);
        Dialogs::Info(o, Tr("종단 간 데이터 초기화"), e ? Q(*e) : Tr("요청을 보냈습니다."), e ? WarnGlyph : DoneGlyph);
      });
    };
    if (join) Acc(k)->WipeJoin(done);
    else Acc(k)->WipeAsk(done);
  });
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(button);
  if (w.present) {
    // While a request runs, the person can ask the service's support for help with it.
    auto* support = Ui::Button(Tr("지원 요청..."), false);
    support->setObjectName("wipeSupport");
    QObject::connect(support, &QPushButton::clicked, panel, [k, o, support] {
      support->setEnabled(false);
      Acc(k)->WipeSupport([k, o, b = QPointer<QPushButton>(support)](KeyAccount::Error e, std::string link) {
        PostWhile(o, [k, o, b, e, link] {
          if (b) b->setEnabled(true);
          QString url = Q(link);
          // The link comes from the service, so it is opened only after the check. With no error
          // but an empty or unacceptable link, control falls through to the message below with its
          // fixed text.
          if (!e && KeyWindows::OpensAsSupportLink(url)) {
            if (k->services.openUrl) k->services.openUrl(url);
            else QDesktopServices::openUrl(QUrl(url));
            return;
          }
          Dialogs::Info(o, Tr("종단 간 데이터 초기화"), e ? Q(*e) : Tr("서비스가 보낸 지원 링크를 열 수 없습니다."), WarnGlyph);
        });
      });
    });
    row->addWidget(support);
  }
  row->addStretch(1);
  v->addLayout(row);
  return panel;
}

// Shows the result line of a hand-over in `line`.
void ShowGiven(QPointer<TextBlock> line, QPointer<QPushButton> close, const KeyAccount::Error& e) {
  // The label and the button are tested separately, as either may be gone. Closing is allowed
  // after a failure too, or the person would be stuck in the window.
  if (line) {
    line->SetFullText(e ? Q(*e) : Tr("계정 키를 보냈습니다. 다른 기기에서 같은 코드를 확인하면 그 기기가 키를 받습니다."));
    line->SetTone(e ? Ui::DangerTone : Ui::OkTone);
  }
  if (close) close->setEnabled(true);
}

// Makes `dialog` the hand-over of the key to `id`: the compared code, the key sent, the result.
void GiveIn(const Held& k, Modal* dialog, const std::string& id) {
  // Works on a window that is already open and replaces its title and content, whether it comes
  // from RunGive or from the approval dialog. `k` must have an account; both callers see to that.
  auto& s = *k;
  std::string code = Acc(k)->ComparedCode(id);
  dialog->SetTitle(Tr("계정 키 전달"));
  dialog->SetIcon(KeyGlyph);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  if (!code.empty()) v->addWidget(InfoLine(Q(code), Tr("두 기기에서 확인한 코드")));
  auto* line = Ui::Text(Tr("계정 키를 보내는 중…"), 13, Ui::SubTone, 400, true);
  line->setObjectName("handOverLine");
  v->addWidget(line);
  dialog->SetContent(body);
  auto* close = dialog->AddButton(Tr("닫기"), true, {}, std::nullopt, true, true);
  // Stays disabled until GiveKey answers, so that the button does not dismiss the window before
  // its result can be read.
  close->setEnabled(false);
  // Set before the key is sent: a notice that comes up during the call then finds the id and stays
  // silent. It is taken out again when the window closes.
  s.handing.insert(id);
  s.give[id] = dialog;
  // Weak, so that an approval dialog that stays around does not keep the state alive.
  std::weak_ptr<KeyWindows::State> weak = k;
  dialog->Closed.connect([weak, id] {
    if (auto live = weak.lock()) live->handing.erase(id);
  });
  QPointer<TextBlock> l(line);
  QPointer<QPushButton> c(close);
  // Posted without a guard on the dialog, since ShowGiven tests its two pointers itself.
  Acc(k)->GiveKey(id, [l, c](KeyAccount::Error e) {
    UiTimer::Post([l, c, e] { ShowGiven(l, c, e); });
  });
}

// The key holder's window for a key request: the comparison first, then the hand-over.
void RunGive(const Held& k, QWidget* owner, const KeyAccount::Ask& ask) {
  // Blocks in ShowModal until the window ends. Until then the account drives it through `report`,
  // and the window steers the comparison through `control`.
  auto& s = *k;
  QString name = Q(ask.name.empty() ? Base::Lang::Tr("이름 없는 기기") : ask.name);
  auto* m = new Modal(owner, Q(Base::Lang::TrFormat("{0}에 계정 키 주기", name.toStdString())),
                      Tr("두 기기에 같은 코드가 보이는지 확인하세요"), KeyGlyph, Ui::AccentTone, 440);
  m->setObjectName("keyGiveWindow");
  // The window can be destroyed together with its owner while ShowModal runs, so the code after
  // that call uses this pointer and not `m`.
  QPointer<Modal> guard(m);
  s.give[ask.id] = m;
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  auto* area = new QVBoxLayout;
  v->addLayout(area);
  m->SetContent(body);
  auto control = std::make_shared<ApprovalSasControl>();
  auto codesOk = std::make_shared<bool>(false);
  auto waitingStart = std::make_shared<bool>(false);
  // Set once the window became the hand-over; later comparison reports are dropped.
  auto over = std::make_shared<bool>(false);
  std::string id = ask.id;
  m->AddButton(Tr("나중에"), false, [k, id] {
    if (Acc(k)) Acc(k)->HideAsk(id);
  });
  QPushButton* give = m->AddButton(Tr("코드가 같습니다"), true, {}, std::nullopt, false);
  give->setEnabled(false);
  auto line = [area](const QString& text, Tone tone) {
    Clear(area);
    area->addWidget(Ui::Text(text, 13, tone, 400, true));
  };
  line(Tr("코드 비교를 준비하는 중…"), Ui::SubTone);
  // One button serves two steps. If the report is Waiting with `flag` false, it reads "시작": the
  // click sets `started` and raises `fired` by one. Once CodeReady arrives it reads "코드가 같습니다",
  // and the next click goes on to the identity check.
  QObject::connect(give, &QPushButton::clicked, m, [k, m, give, control, waitingStart, over, id, name] {
    if (*waitingStart) {
      *waitingStart = false;
      // Off until the next report decides again, so a double click cannot start the comparison
      // twice or run on into the confirmation.
      give->setEnabled(false);
      control->started = true;
      ++control->fired;
      return;
    }
    give->setEnabled(false);
    QPointer<Modal> g(m);
    ConfirmIdentityOf(k, m, Q(Base::Lang::TrFormat("{0}에 계정 키를 주려면 본인 확인이 필요합니다", name.toStdString())),
                                [k, g, give, over, id](bool ok) {
                                  // The window may close during the identity check. `give` is a
                                  // plain pointer to one of its buttons and may be used only after
                                  // this test.
                                  if (!g) return;
                                  if (!ok) {
                                    give->setEnabled(true);
                                    return;
                                  }
                                  *over = true;
                                  // `over` is set before this because GiveIn replaces the body
                                  // that holds `area`; a late comparison report must not write
                                  // into it any more.
                                  GiveIn(k, g, id);
                                });
  });
  // The view arrives by reference and is copied into the posted call, which may run after the
  // account's own object is gone. The raw `area` and `give` are covered by the guard on the
  // window.
  Acc(k)->SasRun(id, [guard, area, give, codesOk, waitingStart, over, line](const ApprovalSasView& view) {
    PostWhile(guard, [area, give, codesOk, waitingStart, over, line, view] {
      using St = ApprovalSasView::Step;
      // Set and read on the UI thread, so a report that was already queued when the hand-over
      // began is dropped as well.
      if (*over) return;
      *waitingStart = view.step == St::Waiting && !view.flag;
      *codesOk = view.step == St::CodeReady;
      switch (view.step) {
        case St::Waiting:
          // `flag` tells who starts: when true the other device does and the button stays
          // disabled, when false this PC does.
          line(view.flag ? Tr("다른 기기가 코드 비교를 시작하기를 기다리는 중…") : Tr("'시작'을 누르면 두 기기에 코드가 나타납니다."), Ui::SubTone);
          give->setText(view.flag ? Tr("코드가 같습니다") : Tr("시작"));
          break;
        case St::Started:
          line(Tr("다른 기기의 응답을 기다리는 중…"), Ui::SubTone);
          break;
        case St::CodeReady:
          Clear(area);
          area->addWidget(InfoLine(Q(view.code), Tr("다른 기기에도 같은 코드가 보이면 '코드가 같습니다'를 누르세요")));
          give->setText(Tr("코드가 같습니다"));
          break;
        case St::Mismatch:
          line(Tr("다른 기기가 보낸 값이 약속과 다릅니다. 키를 주지 마세요."), Ui::DangerTone);
          break;
        case St::NoKey:
          line(Tr("이 PC에는 계정 키가 없습니다."), Ui::DangerTone);
          break;
        case St::Failed:
          // Without a message the previous line stays; the button is disabled either way.
          if (!view.message.empty()) line(Q(view.message), Ui::DangerTone);
          break;
      }
      // Enabled only for Waiting with `flag` false and for CodeReady. A Mismatch or Failed that
      // follows CodeReady therefore takes the confirmation away again.
      give->setEnabled(*codesOk || *waitingStart);
    });
  }, control);
  m->Closed.connect([control] { control->cancelled = true; });
  m->ShowModal();
  // Repeated after the modal loop for a window that ended without sending Closed, so that the
  // comparison does not run on with nobody watching.
  control->cancelled = true;
  // Removes the entry only if it still means this window. If the window was destroyed, both
  // pointers are null and compare equal, so the dead entry goes too.
  auto it = s.give.find(id);
  if (it != s.give.end() && it->second == guard) s.give.erase(it);
  if (guard) guard->deleteLater();
}

// The key windows in the places the sync dialogs keep for them.
class KeyWindowsPanels final : public E2eWindows {
 public:
  explicit KeyWindowsPanels(Held k) : k_(std::move(k)) {}
  // The UI:: prefix is needed: inside the class the plain name would find the member itself and
  // not the free function.
  QWidget* KeyPendingPanel(QWidget* owner, Modal* dialog) override { return UI::KeyPendingPanel(k_, owner, dialog); }
  QWidget* KeyCard(QWidget* owner, Modal* dialog) override { return UI::KeyCard(k_, owner, dialog); }
  void Recovery(QWidget* owner, QWidget* parent, bool flag) override { RecoveryOf(k_, owner, parent, flag); }
  QWidget* WipePanel(QWidget* owner, QWidget* parent, bool compact, QWidget* buttons) override {
    return UI::WipePanel(k_, owner, parent, compact, buttons);
  }
  QWidget* KeyPanel() override { return UI::KeyPanel(k_); }
  void ConfirmIdentity(QWidget* owner, const QString& reason, std::function<void(bool)> done) override {
    ConfirmIdentityOf(k_, owner, reason, std::move(done));
  }

 private:
  Held k_;
};

void ConfirmIdentityOf(const Held& k, QWidget* owner, const QString& reason, std::function<void(bool)> done) {
  // Must outlive a running check, since the callbacks keep this raw pointer to go on to the
  // password.
  PresenceCheck* p = k->services.presence;
  QPointer<QWidget> o(owner);
  // Besides telling the person, it reports false, so a caller that waits, such as RunGive with its
  // disabled button, can go on.
  auto none = [o, reason, done] {
    Dialogs::Info(o, reason, Tr("이 PC에서는 본인 확인을 할 수 없어 진행하지 않습니다."), WarnGlyph);
    done(false);
  };
  if (!p) {
    none();
    return;
  }
  // An empty answer means the check is not possible here, false that it was refused. So false ends
  // at once with done(false), and only an empty one leads to the password; if that is empty too,
  // `none` refuses.
  p->Hello(owner, reason, [p, o, reason, done, none](std::optional<bool> hello) {
    if (hello) {
      done(*hello);
      return;
    }
    p->Password(o, reason, [done, none](std::optional<bool> password) {
      if (password) done(*password);
      else none();
    });
  });
}

void RecoveryOf(const Held& k, QWidget* owner, QWidget* parent, bool flag) {
  KeyAccount* a = Acc(k);
  if (!a) return;
  QPointer<QWidget> p(parent ? parent : owner);
  // Both conditions are needed for a new code: with `flag` set but no key here, the function goes
  // on to asking for an existing code.
  if (flag && a->HasKey()) {
    // A new code replaces the old one: the person writes it down before it is used.
    if (!Dialogs::Ask(p, Tr("새 복구 코드"), Tr("새 복구 코드를 만들면 이전 코드는 더 이상 쓸 수 없습니다."), Tr("만들기"))) return;
    ConfirmIdentityOf(k, p, Tr("복구 코드를 바꾸려면 본인 확인이 필요합니다"), [k, p](bool ok) {
      if (!ok || !Acc(k)) return;
      Acc(k)->NewRecoveryCode([p](KeyAccount::Error e, std::string code) {
        PostWhile(p, [p, e, code] {
          if (e) Dialogs::Info(p, Tr("새 복구 코드"), Q(*e), WarnGlyph);
          else Dialogs::Info(p, Tr("새 복구 코드"), Q(Base::Lang::TrFormat("이 코드를 안전한 곳에 적어 두세요:\n{0}", code)), KeyGlyph);
        });
      });
    });
    return;
  }
  auto entered = Dialogs::Prompt(p, Tr("복구 코드로 키 되찾기"), Tr("계정의 복구 코드"), {}, Tr("확인"));
  // Trimming serves only this test. Blank input counts as a cancel, but a code typed with spaces
  // around it reaches the account as it was typed.
  if (!entered || entered->trimmed().isEmpty()) return;
  a->Recover(entered->toStdString(), [p](KeyAccount::Error e) {
    PostWhile(p, [p, e] {
      Dialogs::Info(p, Tr("복구 코드로 키 되찾기"), e ? Q(*e) : Tr("계정 키를 되찾았습니다. 동기화를 다시 시작합니다."),
                    e ? WarnGlyph : DoneGlyph);
    });
  });
}

}  // namespace

KeyWindows::KeyWindows() : state_(std::make_shared<State>()) {}

KeyWindows::~KeyWindows() = default;

void KeyWindows::Install(Services services, ApprovalDialog& approvals) {
  state_->services = std::move(services);
  auto& a = approvals.Use();
  // The dialog reaches these windows while they live: after an allow that needed codes it
  // becomes the hand-over (false without an account).
  std::weak_ptr<State> weak = state_;
  // Returns false when the state, the account or the dialog is missing, which tells the approval
  // dialog that it was not taken over.
  a.handOver = [weak](Modal* dialog, QWidget*, const std::string& id) {
    auto k = weak.lock();
    if (!k || !Acc(k) || !dialog) return false;
    GiveIn(k, dialog, id);
    return true;
  };
  a.comparing = [weak](const std::string& id, bool on) {
    auto k = weak.lock();
    if (!k) return;
    if (on) k->comparing.insert(id);
    else k->comparing.erase(id);
  };
}

void KeyWindows::CloseAll() {
  auto& s = *state_;
  // Walks over a copy: closing a window lets its RunGive finish and erase its entry, which would
  // upset a loop over the map itself.
  auto give = s.give;
  for (auto& [id, m] : give)
    if (m) m->Close(std::nullopt);
  if (s.received) s.received->Close(std::nullopt);
}

std::shared_ptr<E2eWindows> KeyWindows::Panels() { return std::make_shared<KeyWindowsPanels>(state_); }

std::set<std::string>& KeyWindows::Comparing() { return state_->comparing; }

Modal* KeyWindows::OpenGive(const std::string& id) {
  auto it = state_->give.find(id);
  // Null both for an unknown id and for an entry whose window has been destroyed.
  return it == state_->give.end() ? nullptr : it->second.data();
}

Modal* KeyWindows::OpenReceived() { return state_->received.data(); }

bool KeyWindows::OpensAsSupportLink(const QString& link) {
  QUrl url(link, QUrl::StrictMode);
  // QUrl gives the scheme in lower case, so "HTTPS" passes too. A relative link has no scheme and
  // fails, and user info is refused because text before an "@" can pass for the host.
  return url.isValid() && url.scheme() == "https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

void KeyWindows::ShowKeyRequest(QWidget* owner) {
  const Held& k = state_;
  auto& s = *k;
  if (!Acc(k) || s.requestRunning) return;
  s.requestRunning = true;
  QPointer<QWidget> o(owner);
  // One window at a time; the asks are read again after each, since a pass may have changed them.
  for (;;) {
    std::optional<KeyAccount::Ask> next;
    for (const auto& ask : Acc(k)->Asks()) {
      auto open = s.give.find(ask.id);
      // Skips requests being compared in the approval dialog and those with a living window; an
      // entry with a null pointer does not count as open.
      if (s.comparing.count(ask.id) || (open != s.give.end() && open->second)) continue;
      next = ask;
      break;
    }
    if (!next || !o) break;
    RunGive(k, o, *next);
    if (!Acc(k)) break;
    // An ask the person left without handing over is hidden by the account; one that stays is
    // not shown again in this run.
    bool still = false;
    for (const auto& ask : Acc(k)->Asks()) still = still || ask.id == next->id;
    // This lets the loop end, as the next pass would otherwise pick the same request. With
    // requests A and B: A is shown, left open and hidden, the second pass takes B, and the third
    // finds none and breaks.
    if (still) Acc(k)->HideAsk(next->id);
  }
  // The breaks above all lead here; a return from inside the loop would leave the flag set and
  // block later requests.
  s.requestRunning = false;
}

void KeyWindows::ShowKeyReceived(QWidget* owner) {
  const Held& k = state_;
  auto& s = *k;
  KeyAccount* a = Acc(k);
  if (!a) return;
  bool wanted = a->ComparisonPending() && !a->CodeConfirmed();
  // Made to be called again whenever the state changes: once the code is confirmed or rejected
  // elsewhere, such a call closes the window that is still open.
  if (!wanted) {
    if (s.received) s.received->Close(std::nullopt);
    return;
  }
  // One window at a time. One closed without an answer leaves the comparison pending, so the next
  // call shows it again.
  if (s.received) return;
  auto* m = new Modal(owner, Tr("계정 키가 도착했습니다"), Tr("두 기기의 코드가 같은지 확인하세요"), KeyGlyph, Ui::AccentTone, 440);
  m->setObjectName("keyReceivedWindow");
  s.received = m;
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(Ui::Text(Tr("키를 보낸 기기에 보이는 코드와 아래 코드가 같을 때만 키를 받으세요."), 13, Ui::SubTone, 400, true));
  std::string code = a->PendingCode();
  // Without a code CodeLine gets an empty optional, not an empty string.
  v->addWidget(E2eWindows::CodeLine(code.empty() ? std::nullopt : std::optional<QString>(Q(code)), Tr("이 PC의 확인 코드")));
  m->SetContent(body);
  m->AddButton(Tr("코드가 다릅니다"), false, [k] {
    if (Acc(k)) Acc(k)->RejectCode();
  }, Ui::DangerTone, true, false);
  m->AddButton(Tr("코드가 같습니다"), true, [k] {
    if (Acc(k)) Acc(k)->ConfirmCode();
  }, std::nullopt, true, true);
  QPointer<Modal> g(m);
  m->ShowModal();
  // Cleared only if it still points to this window; after destruction both are null and the
  // assignment changes nothing.
  if (k->received == g) k->received = nullptr;
  if (g) g->deleteLater();
}

void KeyWindows::ShowKeyNotice(QWidget* owner) {
  const Held& k = state_;
  auto& s = *k;
  KeyAccount* a = Acc(k);
  if (!a) return;
  KeyAccount::Sent sent = a->SentInfo();
  if (sent.id.empty() || sent.shown) return;
  // Marked before the test for an open hand-over window, so that a result already seen there does
  // not come up as a notice after the window closes.
  a->MarkSentShown();
  // A hand-over window shows the same result.
  if (s.handing.count(sent.id)) return;
  std::string name = sent.name.empty() ? Base::Lang::Tr("이름 없는 기기") : sent.name;
  QString text = sent.failed
                     ? Q(Base::Lang::TrFormat("{0}은(는) 그 기기에서 코드 {1}을(를) 확인할 때까지 기다립니다.", name, sent.code))
                     : Q(Base::Lang::TrFormat("{0}에 계정 키를 보냈습니다. 코드: {1}", name, sent.code));
  if (s.services.notify) s.services.notify(owner, text, sent.failed ? WarnGlyph : DoneGlyph);
}

}  // namespace Pylonar::UI
