/*
 * Puts up the merge question and passes the choice to the account. With the window visible, Show
 * runs the dialog to its end and then calls ResolveMerge or DropPendingMerge. With the window
 * hidden, a one-shot event filter waits for its activation, reads the pending question afresh and
 * queues a new call to Show. Static flags allow one dialog and one wait at a time.
 */
#include "main/ui/account/merge_dialog.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

namespace {
const QString MergeGlyph(QChar(0x21C4));
constexpr const char* Separator = ", ";

struct MergeState {
  bool showing = false;
  bool waiting = false;
};
MergeState& S() {
  static MergeState s;
  return s;
}

// Waits for the window's next activation, then hands over the question pending at that moment.
class ActivationWait : public QObject {
 public:
  ActivationWait(MainWindow* w, Cloud::CloudAccount* account) : QObject(w), w_(w), account_(account) {
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != parent() || e->type() != QEvent::WindowActivate || !w_) return false;
    // Removed at once, because deleteLater keeps this object alive until the event loop runs and
    // another activation could come first.
    w_->removeEventFilter(this);
    S().waiting = false;
    auto pending = account_ ? account_->PendingMerge() : std::nullopt;
    if (pending) {
      QPointer<MainWindow> w = w_;
      // Queued so that the dialog's event loop does not run inside this filter, while the
      // activation is still being delivered.
      QMetaObject::invokeMethod(
          w_, [w, account = account_, q = *pending] { if (w) MergeDialog::Show(w, account, q); }, Qt::QueuedConnection);
    }
    deleteLater();
    return false;
  }

 private:
  QPointer<MainWindow> w_;
  Cloud::CloudAccount* const account_;
};
}  // namespace

bool MergeDialog::Showing() { return S().showing; }
bool MergeDialog::Waiting() { return S().waiting; }
void MergeDialog::ResetForTests() { S() = MergeState{}; }

// Kinds with a zero count are left out: 2 hosts, 5 codes and aiKeys give three parts, while 3
// hosts alone give one part and no separator.
QString MergeDialog::WhatLine(const Cloud::CloudAccount::MergeQuestion& q) {
  QStringList parts;
  if (q.hosts > 0) parts << Q(Base::LangCount::Tr("저장된 컴퓨터 {0}개", q.hosts));
  if (q.codes > 0) parts << Q(Base::LangCount::Tr("인증 코드 {0}개", q.codes));
  if (q.aiKeys) parts << Tr("AI 키");
  return Q(Base::Lang::TrFormat("이 PC의 {0}을(를) 계정에 합칠까요?", parts.join(Separator).toStdString()));
}

void MergeDialog::Show(MainWindow* window, Cloud::CloudAccount* account, const Cloud::CloudAccount::MergeQuestion& q) {
  auto& s = S();
  if (s.showing || !window) return;
  if (!window->isVisible()) {
    if (s.waiting) return;
    s.waiting = true;
    new ActivationWait(window, account);
    return;
  }
  s.showing = true;
  // Resets showing on every way out, a throw included; a flag left set would block all later
  // questions.
  struct Clear {
    ~Clear() { S().showing = false; }
  } clear;
  try {
    // answered tells a dialog closed without a button from the button that sets choice to false.
    bool answered = false, choice = false;
    Modal m(window, Tr("이 PC의 데이터를 계정에 합칠까요?"), {}, MergeGlyph, std::nullopt, 520);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(Ui::Text(WhatLine(q), 14, Ui::TextTone, 600, true));
    v->addWidget(Ui::Text(Q(Base::Lang::TrFormat("계정: {0}", q.account)), 14, Ui::BodyTone, 400, true));
    v->addWidget(Ui::Text(Tr("합치면 다음 동기화 때 계정의 다른 기기에도 나타납니다. 이 PC에만 두면 동기화에서 빠집니다."), 12.5,
                          Ui::MutedTone, 400, true));
    if (q.aiKeys)
      v->addWidget(Ui::Text(Tr("AI 키는 종단 간 암호화되어 계정의 기기에만 전달됩니다."), 12.5, Ui::MutedTone, 400, true));
    m.SetContent(content);
    // The handlers can capture locals by reference because ShowModal returns only after the dialog
    // has closed.
    m.AddButton(Tr("이 PC에만 두기"), false, [&] { answered = true, choice = false; });
    m.AddButton(Tr("계정에 합치기"), true, [&] { answered = true, choice = true; });
    m.ShowModal();
    if (!account) return;
    if (answered) account->ResolveMerge(choice);
    else account->DropPendingMerge();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Merge question failed: ") + e.what());
  }
}

}  // namespace Pylonar::UI
