/*
 * Builds and runs the question about a name clash and carries its answer from the UI thread to a
 * waiting transfer worker. The function that For returns runs on the worker: it posts a job to the
 * UI thread and blocks on a future. The job calls Ask, which builds the dialog with Make, shows it
 * and returns what the pressed button wrote. A closed dialog, a vanished owner and a job that
 * never ran all come back as no answer.
 */
#include "main/ssh/sftp/ui/clash_dialog.h"

#include <future>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/transfer_steps.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;

namespace {
using UI::Q;
const QString ClashGlyph = QString::fromUtf8("\xE2\x87\x86");  // ⇆
}  // namespace

QString ClashDialog::SideText(int64_t timeMs, int64_t size) {
  const QString when = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
  return when + QString::fromUtf8(" \xC2\xB7 ") + FilePane::SizeText(size);
}

// The buttons keep the `answer` pointer, so it must stay valid for as long as the dialog can be
// clicked.
UI::Modal* ClashDialog::Make(QWidget* owner, bool upload, const ClashRule::Question& q, ClashRule::Answer* answer) {
  auto* dialog = new UI::Modal(owner, Q(Lang::Tr("같은 이름의 파일이 있습니다")), Q(q.Name), ClashGlyph, Ui::WarningTone, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  v->addWidget(Ui::Text(Q(upload ? Lang::Tr("서버에 같은 이름의 파일이 이미 있습니다. 어떻게 할까요?")
                                 : Lang::Tr("이 PC에 같은 이름의 파일이 이미 있습니다. 어떻게 할까요?")),
                        14, std::nullopt, 400, true));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  auto side = [&](int row, const QString& label, int64_t time, int64_t size, bool newer) {
    grid->addWidget(Ui::Text(label, 12.5, Ui::MutedTone), row, 0);
    QString text = SideText(time, size);
    if (newer) text += QString::fromUtf8(" \xC2\xB7 ") + Q(Lang::Tr("더 최신"));
    auto* value = Ui::Text(text, 12.5, newer ? std::optional(Ui::AccentTone) : std::nullopt);
    value->setFont(QFont(FilePane::MonoFont(), value->font().pointSize()));
    grid->addWidget(value, row, 1);
  };
  // A side is marked newer only when it leads by more than the margin. The two tests use opposite
  // differences, so at most one side is marked, and neither is when the times are close.
  side(0, Q(upload ? Lang::Tr("올릴 파일") : Lang::Tr("받을 파일")), q.SourceTimeMs, q.SourceSize,
       q.SourceTimeMs - q.TargetTimeMs > TransferSteps::NewerMarginMs);
  side(1, Q(Lang::Tr("있는 파일")), q.TargetTimeMs, q.TargetSize,
       q.TargetTimeMs - q.SourceTimeMs > TransferSteps::NewerMarginMs);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);
  auto* all = new QCheckBox(Q(Lang::TrFormat("남은 {0}개 충돌에도 같은 선택 적용", int64_t(q.FurtherCount))));
  all->setFont(Ui::FontOf(12.5));
  // With no further clashes the box cannot be ticked, so ForAll stays false.
  all->setEnabled(q.FurtherCount > 0);
  v->addWidget(all);
  dialog->SetContent(body);
  auto button = [&](const std::string& text, ClashRule::Choice choice, bool primary) {
    // The checkbox is read at the moment of the click, so it may be ticked or cleared until then.
    dialog->AddButton(Q(text), primary, [answer, choice, all] {
      answer->Pick = choice;
      answer->ForAll = all->isChecked();
    }, primary ? std::optional(Ui::WarningTone) : std::nullopt, true, true);
  };
  button(Lang::Tr("건너뛰기"), ClashRule::Choice::Skip, false);
  button(Lang::Tr("새 이름으로"), ClashRule::Choice::Rename, false);
  button(Lang::Tr("최신이면 덮어쓰기"), ClashRule::Choice::Newer, false);
  button(Lang::Tr("덮어쓰기"), ClashRule::Choice::Overwrite, true);
  return dialog;
}

std::optional<ClashRule::Answer> ClashDialog::Ask(QWidget* owner, bool upload, const ClashRule::Question& q) {
  ClashRule::Answer answer;
  UI::Modal* dialog = Make(owner, upload, q, &answer);
  // `answer` is a local that the buttons write to, which works because ShowModal returns only
  // after the dialog has ended.
  std::optional<bool> result = dialog->ShowModal();
  dialog->deleteLater();
  // Both false and an empty result count as no choice, and the untouched `answer` is not passed
  // on.
  if (result != true) return std::nullopt;
  return answer;
}

// Must be called off the UI thread: the caller blocks until the posted job has run there.
ClashRule::Asker ClashDialog::For(QPointer<QWidget> owner, bool upload) {
  return [owner, upload](const ClashRule::Question& q) -> std::optional<ClashRule::Answer> {
    // The promise is kept by the posted job; a job dropped unrun answers nothing.
    struct Reply {
      std::promise<std::optional<ClashRule::Answer>> promise;
      bool set = false;
      void Give(std::optional<ClashRule::Answer> a) {
        // A promise takes one value and throws on a second, and the destructor calls Give again
        // after a normal answer.
        if (set) return;
        set = true;
        promise.set_value(a);
      }
      ~Reply() { Give(std::nullopt); }
    };
    auto reply = std::make_shared<Reply>();
    auto answer = reply->promise.get_future();
    UI::UiTimer::Post([reply, owner, upload, q]() mutable {
      // The owner is tested inside the job, on the thread where widgets are destroyed, so it
      // cannot vanish between the test and Ask.
      reply->Give(owner ? Ask(owner, upload, q) : std::nullopt);
      reply.reset();
    });
    // The worker gives up its reference before it waits. Otherwise a job dropped unrun would not
    // be the last holder, ~Reply would not run and get() would wait forever.
    reply.reset();
    return answer.get();
  };
}

}  // namespace Pylonar::Sftp
