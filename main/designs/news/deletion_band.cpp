/*
 * Builds the warning band for a pending deletion and runs its withdrawal button. A press disables
 * the button and calls the caller's cancel service; the answer, which may come on another thread,
 * is posted to the UI thread, where it raises a notice and, on failure, enables the button again.
 * The texts come from static functions of the deletion and a given time, so they can be worked out
 * without a widget.
 */
#include "main/designs/news/deletion_band.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

namespace {
using Base::Lang;
using UI::Ui;

using UI::Q;
constexpr const char* Separator = " \u00B7 ";
constexpr const char* DateFormat = "yyyy-MM-dd HH:mm";
}  // namespace

int DeletionBand::DaysLeft(const Cloud::AccountDeletion& d, int64_t now) {
  // Adding half a day rounds the period to the nearest day: 2.5 days give 3, 2.46 give 2. A period
  // that is tiny or even negative still counts as 1.
  const int64_t whole = std::max<int64_t>((d.deletesAt - d.requestedAt + DayMs / 2) / DayMs, 1);
  // Rounds up, so 3 days and an hour give 4 and exactly 2 days give 2. Time already past is held
  // at 0, which stays 0.
  const int64_t left = (std::max<int64_t>(d.deletesAt - now, 0) + DayMs - 1) / DayMs;
  return int(std::min(whole, left));
}

QString DeletionBand::Title(const Cloud::AccountDeletion& d) {
  return Q(d.dataOnly ? Lang::Tr("클라우드 데이터가 삭제될 예정입니다") : Lang::Tr("계정이 삭제될 예정입니다"));
}

QString DeletionBand::Detail(const Cloud::AccountDeletion& d, int64_t now) {
  const int days = DaysLeft(d, now);
  const QString lead = Q(days > 0 ? Lang::TrFormat("{0}일 남음", days) : Lang::Tr("오늘 삭제됩니다"));
  const QLocale culture(Q(Lang::CultureName()));
  const QString date = culture.toString(QDateTime::fromMSecsSinceEpoch(d.deletesAt).toLocalTime(), DateFormat);
  return lead + QString::fromUtf8(Separator) + date;
}

QWidget* DeletionBand::Build(const Cloud::AccountDeletion& deletion, double bottomMargin, Services services) {
  auto* cancel = Ui::Button(Q(Lang::Tr("삭제 취소")), false);
  cancel->setObjectName("deletionCancel");

  auto* dock = new QWidget;
  auto* row = new QHBoxLayout(dock);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* texts = new QWidget;
  auto* stack = new QVBoxLayout(texts);
  stack->setContentsMargins(0, 0, 12, 0);
  stack->setSpacing(2);
  auto* title = Ui::Text(Title(deletion), 14, std::nullopt, 600, false);
  title->setObjectName("deletionTitle");
  auto* detail = Ui::Text(Detail(deletion, Sys::UnixMs()), 12.5, Ui::SubTone, std::nullopt, true);
  detail->setObjectName("deletionDetail");
  stack->addWidget(title);
  stack->addWidget(detail);
  row->addWidget(texts, 1);
  row->addWidget(cancel, 0, Qt::AlignVCenter);

  auto* card = static_cast<UI::CardFrame*>(Ui::ClothButton(dock, 16));
  card->setObjectName("deletionCard");
  card->border = Ui::DangerTone.WithAlpha(153);
  card->fill = Ui::DangerTone.WithAlpha(30);

  auto* band = new QWidget;
  band->setObjectName("deletionBand");
  auto* outer = new QVBoxLayout(band);
  outer->setContentsMargins(0, 0, 0, int(std::lround(bottomMargin)));
  outer->addWidget(card);

  // Shared with the pending answer, so the notice can still be raised after the band and its click
  // handler are gone.
  auto shared = std::make_shared<Services>(std::move(services));
  QObject::connect(cancel, &QPushButton::clicked, cancel, [cancel, shared] {
    // Without a cancel service a press does nothing and leaves the button enabled.
    if (!cancel->isEnabled() || !shared->cancel) return;
    // Disabled before the request starts, so a second press can't send another one.
    cancel->setEnabled(false);
    QPointer<QPushButton> button(cancel);
    // The band may be gone when the answer comes (its owner rebuilds on every account change).
    shared->cancel([button, shared](std::optional<std::string> error) {
      // Widgets and the QPointer may only be used on the UI thread, whereas the answer may arrive
      // on any.
      UI::UiTimer::Post([button, shared, error] {
        if (!error) {
          if (shared->notify) shared->notify(Q(Lang::Tr("삭제를 취소했습니다")), QString::fromUtf8(SuccessGlyph), NoticeMs);
          // The button stays disabled after success, as there is nothing left to withdraw.
          return;
        }
        if (button) button->setEnabled(true);
        if (shared->notify)
          shared->notify(Q(Lang::TrFormat("삭제를 취소하지 못했습니다: {0}", *error)), QString::fromUtf8(FailureGlyph),
                         NoticeMs);
      });
    });
  });
  return band;
}

}  // namespace Pylonar::Designs
