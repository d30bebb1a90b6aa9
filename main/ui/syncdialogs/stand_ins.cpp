// What stands in for the end-to-end key windows without them.
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/syncdialogs/e2e_windows.h"

namespace Pylonar::UI {

// Gives the key windows minimal bodies for when SyncLocal brings none: a notice card while the key
// is pending, a plain code line, and a Recovery that does nothing. KeyCard, WipePanel and KeyPanel
// return null, so a caller must test them before adding them to a layout. ConfirmIdentity refuses.
QWidget* E2eWindows::KeyPendingPanel(QWidget*, Modal*) {
  auto* box = new CardFrame(12);
  box->fill = Ui::WarningTone.WithAlpha(26);
  box->border = Ui::WarningTone.WithAlpha(89);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(14, 14, 14, 14);
  v->addWidget(Ui::Text(Tr("이 PC가 계정 키를 기다리는 중입니다. 키를 가진 기기에서 확인 코드를 비교하세요."), 13.5,
                        Ui::TextTone, 400, true));
  return box;
}

QWidget* E2eWindows::KeyCard(QWidget*, Modal*) { return nullptr; }

void E2eWindows::Recovery(QWidget*, QWidget*, bool) {}

QWidget* E2eWindows::WipePanel(QWidget*, QWidget*, bool, QWidget*) { return nullptr; }

QWidget* E2eWindows::KeyPanel() { return nullptr; }

// Without a code the caption is ignored and a waiting text is returned; only the form with a code
// carries the names "codeLine" and "code".
QWidget* E2eWindows::CodeLine(const std::optional<QString>& code, const QString& caption) {
  if (!code) {
    auto* t = Ui::Text(Tr("확인 코드를 기다리는 중…"), 12.5, Ui::SubTone, 400, true);
    t->setContentsMargins(2, 12, 2, 0);
    return t;
  }
  auto* w = new QWidget;
  w->setObjectName("codeLine");
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 6, 0, 0);
  v->setSpacing(2);
  v->addWidget(Ui::Text(caption, 12, Ui::SubTone, 400, true));
  auto* c = Ui::Text(*code, 20, Ui::HighlightTone, 700);
  c->setObjectName("code");
  v->addWidget(c);
  return w;
}

// Calls done with false before returning, so the guarded step does not go ahead. The callback must
// not be empty.
void E2eWindows::ConfirmIdentity(QWidget* owner, const QString& reason, std::function<void(bool)> done) {
  Dialogs::Info(owner, reason, Tr("이 PC에서는 본인 확인을 할 수 없어 진행하지 않습니다."), QString::fromUtf8("\u26A0"));
  done(false);
}

}  // namespace Pylonar::UI
