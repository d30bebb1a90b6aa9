// What stands in for the end-to-end key windows without them, and the deletion band.
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/ui/kit/controls.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/syncdialogs/deletion_band.h"
#include "main/ui/syncdialogs/e2e_windows.h"

namespace Pylonar::UI {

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

void E2eWindows::ConfirmIdentity(QWidget* owner, const QString& reason, std::function<void(bool)> done) {
  Dialogs::Info(owner, reason, Tr("이 PC에서는 본인 확인을 할 수 없어 진행하지 않습니다."), QString::fromUtf8("\u26A0"));
  done(false);
}

int DeletionBand::DaysLeft(const SyncDeletion& deletion, int64_t nowMs) {
  int64_t left = deletion.deletesAt - nowMs;
  return left <= 0 ? 0 : int((left + DayMs - 1) / DayMs);
}

QWidget* DeletionBand::Create(const SyncDeletion& deletion, int64_t nowMs, std::function<void()> withdraw) {
  auto* band = new CardFrame(12);
  band->setObjectName("deletionBand");
  band->fill = Ui::DangerTone.WithAlpha(26);
  band->border = Ui::DangerTone.WithAlpha(89);
  auto* h = new QHBoxLayout(band);
  h->setContentsMargins(14, 12, 14, 12);
  h->setSpacing(10);
  h->addWidget(Ui::IconText(QString::fromUtf8("\u26A0"), 15, Ui::DangerTone), 0, Qt::AlignTop);
  int days = DaysLeft(deletion, nowMs);
  QString text = QString::fromStdString(
      deletion.dataOnly ? Base::Lang::TrFormat("클라우드 데이터가 {0}일 후에 삭제됩니다.", days)
                        : Base::Lang::TrFormat("계정이 {0}일 후에 삭제됩니다.", days));
  auto* t = Ui::Text(text, 13, Ui::TextTone, 600, true);
  t->setObjectName("deletionText");
  h->addWidget(t, 1);
  if (withdraw) {
    auto* keep = Ui::Button(Tr("삭제 취소"), false);
    QObject::connect(keep, &QPushButton::clicked, keep, [withdraw] { withdraw(); });
    h->addWidget(keep, 0, Qt::AlignVCenter);
  }
  return band;
}

}  // namespace Pylonar::UI
