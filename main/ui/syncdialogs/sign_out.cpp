// Signing out, the removal of the account's data from this PC, the deletion row of the sync
// page and the typed confirmation that asks the service to delete the cloud data or the whole
// account.
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/news/deletion_band.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/syncdialogs/sync_dialog.h"

namespace Pylonar::UI {
namespace {
// Signs the account out of this PC, clears what it left here and asks the service to delete data
// or cancel a deletion. ConfirmSignOut asks first and then signs out and removes the data, while
// ClearLocalData does the local removal alone. DeletionRow shows a pending deletion or the two
// buttons that lead to ConfirmDelete, which needs a tick and a typed word before it sends the
// request. The property named here links PreeditWatch, which writes the text being composed, with
// TypedText, which reads it.
const char* const PreeditProperty = "pylonarPreedit";
const QString NoticeGlyph = QString::fromUtf8("\u2601");

// The hooks in SyncLocal are optional, and calling an empty std::function would throw.
void Run(const std::function<void()>& fn) {
  if (fn) fn();
}

// What the account leaves on this PC beside its hosts and codes.
void ClearTraces(const SyncLocal& local) {
  Run(local.clearAiKeys);
  Run(local.clearAiHistory);
  Run(local.clearStats);
  Run(local.deleteShots);
  Run(local.clearTransfers);
}

// Counts the codes that stay after signing out: those marked local and those whose id the account
// does not list. With a local, b and c not local, and account ids a and b, the result is 2 (a and
// c). Without the codes hook it is 0, which drops the sentence from the message.
int LocalOnlyCodes(const SyncLocal& here, const SyncAccount::AccountIds& ids) {
  if (!here.codes) return 0;
  int n = 0;
  for (const auto& [id, local] : here.codes())
    if (local || !ids.codes.count(id)) ++n;
  return n;
}

// Keeps what the input method composes in the box's property and reports every change.
class PreeditWatch : public QObject {
 public:
  // The box becomes the parent, so the watcher lives exactly as long as the box and needs no other
  // owner.
  PreeditWatch(QLineEdit* box, std::function<void()> changed) : QObject(box), changed_(std::move(changed)) {
    box->installEventFilter(this);
    QObject::connect(box, &QLineEdit::textChanged, this, [this] { changed_(); });
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::InputMethod) {
      auto* im = static_cast<QInputMethodEvent*>(e);
      // Stored before changed_ runs, because the callback reads the property through TypedText.
      // The filter sees the event ahead of the box, so text() is still the old text here; a commit
      // is reported again by textChanged once the box has taken it.
      o->setProperty(PreeditProperty, im->preeditString());
      changed_();
    }
    // Passes the event on; returning true would keep the composed text from reaching the box.
    return false;
  }

 private:
  std::function<void()> changed_;
};

}  // namespace

// With nothing from the account the other two counts are ignored. Otherwise each count above zero
// adds its sentence.
QString SyncDialog::SignOutMessage(int fromAccount, int localHosts, int localCodes) {
  if (fromAccount < 1) return Tr("이 계정에서 온 저장한 컴퓨터가 없습니다. 로그아웃해도 이 PC의 데이터는 그대로 남습니다.");
  QString text = Q(Base::Lang::TrFormat("계정에서 온 컴퓨터 {0}대는 이 PC에서 지워집니다.", fromAccount));
  if (localHosts > 0) text += QString(" ") + Q(Base::Lang::TrFormat("이 PC에만 있는 컴퓨터 {0}대는 남습니다.", localHosts));
  // The codes start a new line only after the sentence on local hosts: counts 3, 2, 1 put the
  // third sentence on its own line, while 3, 0, 1 keep it on the first.
  if (localCodes > 0) text += QString(localHosts > 0 ? "\n" : " ") + Q(Base::Lang::TrFormat("이 PC에만 있는 일회용 코드 {0}개는 남습니다.", localCodes));
  return text;
}

// Returns true only once the sign-out was carried out; without an account or on a declined
// question nothing is changed. The question opens over parent when there is one, while the tabs
// and the notice use owner.
bool SyncDialog::ConfirmSignOut(QWidget* owner, QWidget* parent) {
  SyncAccount* acc = Account();
  if (!acc) return false;
  SyncAccount::AccountIds ids = acc->Ids();
  auto [fromAccount, localHosts] = acc->HostCounts(ids.hosts);
  Dialogs::Answer a = Dialogs::AskWithOption(
      parent ? parent : owner, Tr("로그아웃할까요?"), SignOutMessage(fromAccount, localHosts, LocalOnlyCodes(Local(), ids)),
      Tr("로그아웃"), Tr("다른 기기에 알리지 않기"), Tr("다른 기기의 목록에는 이 PC가 남습니다."),
      Tr("계정의 다른 기기에 이 PC가 로그아웃했다고 알립니다."));
  if (!a.confirmed) return false;
  // Read again because the account may have changed while the question was open. The local copy
  // also carries the ids past SignOutAndTell, so the removal does not depend on what Ids returns
  // once signed out.
  ids = acc->Ids();
  bool hadData = !ids.hosts.empty() || !ids.codes.empty();
  const SyncLocal& local = Local();
  if (hadData && local.closeAllTabs) local.closeAllTabs(owner);
  // The option reads "do not tell", hence the negation.
  acc->SignOutAndTell(!a.ticked);
  int removed = acc->RemoveAccountData(ids);
  if (hadData) ClearTraces(local);
  // Outside the hadData test: the stored open sessions are reset on every confirmed sign-out.
  Base::Prefs::SetString(MainWindow::OpenSessionsKey, "");
  Base::Prefs::Save();
  if (local.notify)
    local.notify(owner, removed < 1 ? Tr("로그아웃했습니다. 이 PC에서 지운 데이터는 없습니다.")
                                    : Tr("로그아웃하고 계정의 데이터를 이 PC에서 지웠습니다."),
                 NoticeGlyph);
  return true;
}

// Only what came from the account leaves this PC: hosts and codes kept on this PC alone stay.
void SyncDialog::ClearLocalData(QWidget* mainWindow) {
  const SyncLocal& local = Local();
  if (local.closeAllTabs) local.closeAllTabs(mainWindow);
  // Without an account only this step is skipped; the tabs and the traces are still cleared.
  // Nothing is asked here and the account is not signed out.
  if (SyncAccount* acc = Account()) acc->RemoveAccountData(acc->Ids());
  ClearTraces(local);
  Base::Prefs::SetString(MainWindow::OpenSessionsKey, "");
  Base::Prefs::Save();
}

// Both shapes carry the name "deletionRow". The choice is made when the row is built, so a
// deletion requested or cancelled later does not change an existing row.
QWidget* SyncDialog::DeletionRow(QWidget* owner, Modal* dialog) {
  SyncAccount* acc = Account();
  if (acc) {
    if (std::optional<SyncDeletion> pending = acc->Deletion()) {
      QPointer<QWidget> own(owner);
      Designs::DeletionBand::Services services;
      // Captures the bare account pointer, so the account must outlive the band.
      services.cancel = [acc](std::function<void(std::optional<std::string>)> done) {
        acc->CancelDeletion(std::move(done));
      };
      services.notify = [this, own](const QString& text, const QString& glyph, int) {
        // The notice can come after the owner is gone, which the QPointer shows as null.
        if (own && Local().notify) Local().notify(own, text, glyph);
      };
      auto* band = Designs::DeletionBand::Build({"", pending->dataOnly, pending->requestedAt, pending->deletesAt}, 0,
                                                std::move(services));
      band->layout()->setContentsMargins(0, 14, 0, 0);
      auto* holder = new QWidget;
      auto* v = new QVBoxLayout(holder);
      v->setContentsMargins(0, 0, 0, 0);
      v->addWidget(band);
      holder->setObjectName("deletionRow");
      return holder;
    }
  }
  auto* row = new QWidget;
  row->setObjectName("deletionRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 14, 0, 0);
  h->setSpacing(8);
  auto* link = Ui::Text(Tr("어떤 데이터가 저장되나요?"), 12.5, Ui::HighlightTone);
  link->setCursor(Qt::PointingHandCursor);
  link->setContentsMargins(2, 0, 0, 0);
  // Underlines the text while the pointer is over it and opens the address on release. A class
  // local to a function cannot carry Q_OBJECT, and overriding eventFilter does not need it.
  struct Link : QObject {
    std::function<void(const QString& url)> openUrl;
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* l = static_cast<QWidget*>(o);
      if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
        QFont f = l->font();
        f.setUnderline(e->type() == QEvent::Enter);
        l->setFont(f);
      } else if (e->type() == QEvent::MouseButtonRelease) {
        QString url = SyncDialog::InfoAddress;
        if (openUrl) openUrl(url);
        else QDesktopServices::openUrl(QUrl(url));
      }
      return false;
    }
  };
  auto* filter = new Link;
  // A copy taken when the row is built; a later call of Use does not reach it.
  filter->openUrl = Local().openUrl;
  filter->setParent(link);
  link->installEventFilter(filter);
  h->addWidget(link, 1, Qt::AlignLeft | Qt::AlignVCenter);
  QPointer<Modal> dlg(dialog);
  QPointer<QWidget> own(owner);
  for (bool whole : {true, false}) {
    auto* b = Ui::Button(whole ? Tr("계정 삭제") : Tr("클라우드 데이터 삭제"), false);
    b->setProperty(Ui::StyleClasses::Danger, true);
    b->setFont(Ui::FontOf(12.5));
    QObject::connect(b, &QPushButton::clicked, b, [this, own, dlg, whole] {
      if (dlg) ConfirmDelete(own, dlg, whole);
    });
    h->addWidget(b);
  }
  return row;
}

QString SyncDialog::ConfirmWord(bool wholeAccount) { return wholeAccount ? Tr("계정삭제") : Tr("데이터삭제"); }

// Returns the text as the person sees it, committed and composed parts together. The last Korean
// syllable usually stays in composition: with "계정삭" committed, the cursor at 3 and "제" composed,
// the result is "계정삭제", so the word matches without a further key. The clamp keeps the insert
// position within the text.
QString SyncDialog::TypedText(QLineEdit* box) {
  QString text = box->text();
  QString pre = box->property(PreeditProperty).toString();
  if (!pre.isEmpty()) text.insert(std::clamp(box->cursorPosition(), 0, int(text.size())), pre);
  return text.trimmed();
}

// Runs a modal window over the sync dialog and returns its result, which is true once the service
// has accepted the request.
std::optional<bool> SyncDialog::ConfirmDelete(QWidget* owner, Modal* dialog, bool wholeAccount) {
  QString word = ConfirmWord(wholeAccount);
  QString label = wholeAccount ? Tr("계정 삭제") : Tr("클라우드 데이터 삭제");
  Modal m(dialog, wholeAccount ? Tr("계정을 삭제할까요?") : Tr("클라우드 데이터를 삭제할까요?"), QString(),
          QString::fromUtf8("\u26A0"), Ui::DangerTone, 440);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(Ui::Text(wholeAccount ? Tr("계정과 클라우드에 저장된 모든 데이터가 지워지고, 모든 기기가 로그아웃됩니다. 되돌릴 수 없습니다.")
                                     : Tr("클라우드에 저장된 컴퓨터, 포워딩, 매크로와 일회용 코드가 지워집니다. 계정과 이 PC의 데이터는 남습니다."),
                        14, Ui::BodyTone, 400, true));
  auto* tick = new QCheckBox(Tr("되돌릴 수 없다는 것을 이해했습니다"));
  tick->setObjectName("deleteTick");
  tick->setFont(Ui::FontOf(13.5));
  v->addSpacing(14);
  v->addWidget(tick);
  v->addSpacing(12);
  v->addWidget(Ui::Text(Q(Base::Lang::TrFormat("확인하려면 {0}을(를) 입력하세요", word.toStdString())), 12.5, Ui::SubTone, 400, true));
  v->addSpacing(6);
  auto* input = Ui::Input("", word);
  input->setObjectName("deleteWord");
  input->setEnabled(false);
  v->addWidget(input);
  auto* message = Ui::Text("", 12.5, Ui::DangerTone, 400, true);
  message->setObjectName("deleteMessage");
  message->hide();
  v->addWidget(message);
  m.SetContent(body);
  QPushButton* cancel = m.AddButton(Tr("취소"), false);
  QPushButton* del = m.AddButton(label, true, {}, Ui::DangerTone, false);
  del->setEnabled(false);

  // Needs the tick as well as the word, so clearing the tick disables the button even with the
  // right word left in the box.
  auto matches = [=] { return tick->isChecked() && TypedText(input) == word; };
  auto evaluate = [=] { del->setEnabled(matches()); };
  new PreeditWatch(input, evaluate);
  QObject::connect(tick, &QCheckBox::toggled, &m, [=](bool on) {
    input->setEnabled(on);
    if (on) input->setFocus();
    evaluate();
  });
  QObject::connect(input, &QLineEdit::returnPressed, &m, [=] {
    // Return does nothing until the tick and the word have enabled the button.
    if (!del->isEnabled()) return;
    del->setFocus();
    del->click();
  });
  // The reply may arrive after this function has returned and m is gone. The bare widget pointers
  // belong to that window, so they are used only after self has been tested.
  QPointer<Modal> self(&m);
  QPointer<Modal> syncDialog(dialog);
  QPointer<QWidget> own(owner);
  QObject::connect(del, &QPushButton::clicked, &m, [=, this] {
    if (!matches()) {
      message->SetFullText(Q(Base::Lang::TrFormat("{0}을(를) 정확히 입력하세요", word.toStdString())));
      message->show();
      input->setFocus();
      return;
    }
    SyncAccount* acc = Account();
    if (!acc) return;
    // Disabled while the request runs, so that it cannot be sent twice.
    for (QWidget* w : std::initializer_list<QWidget*>{del, cancel, tick, input}) w->setEnabled(false);
    del->setText(Tr("요청하는 중…"));
    acc->RequestDeletion(wholeAccount, [=, this](SyncAccount::Error error) {
      // The reply may come on any thread; the widgets are touched only from the posted call on the
      // UI thread.
      UiTimer::Post([=, this] {
        // Once the window is closed, neither the error nor the success notice is shown.
        if (!self) return;
        if (error) {
          del->setText(label);
          cancel->setEnabled(true);
          tick->setEnabled(true);
          // The box follows the tick again, and evaluate then decides on the delete button,
          // leaving the window ready for another try.
          input->setEnabled(tick->isChecked());
          evaluate();
          Dialogs::Info(self, label, Q(Base::Lang::TrFormat("삭제를 요청하지 못했습니다: {0}", *error)), QString::fromUtf8("\u26A0"));
          return;
        }
        // The confirmation closes before the sync dialog under it, which was built before the
        // deletion was requested.
        self->Close(true);
        if (syncDialog) syncDialog->Close(false);
        if (Local().notify)
          Local().notify(own, wholeAccount ? Tr("계정 삭제를 요청했습니다.") : Tr("클라우드 데이터 삭제를 요청했습니다."),
                         NoticeGlyph);
      });
    });
  });
  return m.ShowModal();
}

}  // namespace Pylonar::UI
