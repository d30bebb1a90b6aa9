/*
 * Turns a notice's Unix millisecond time into translated day and age labels, in local time and
 * against a current time the caller can pin, and maps a look's tone to a palette tone.
 */
#include "main/ui/notices/notice_texts.h"

#include <QDateTime>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;

namespace {
QDateTime Local(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(); }
int64_t Now(int64_t now) { return now != 0 ? now : Sys::UnixMs(); }
}  // namespace

QString NoticeDayLabel(int64_t unixMs, int64_t nowUnixMs) {
  const QDate day = Local(unixMs).date();
  const QDate today = Local(Now(nowUnixMs)).date();
  if (day == today) return QString::fromStdString(Lang::Tr("오늘"));
  // Calendar days are compared, not spans of 24 hours: at 00:01, a notice from 23:59 is already
  // yesterday's.
  if (day == today.addDays(-1)) return QString::fromStdString(Lang::Tr("어제"));
  return QString::fromStdString(
      Lang::TrFormat("{0}년 {1}월 {2}일", day.year(), day.month(), day.day()));
}

QString NoticeRelativeTime(int64_t unixMs, int64_t nowUnixMs) {
  // A time ahead of now gives a negative value and reads as just now. Division drops the rest:
  // 3'599'999 ms is 59 minutes.
  const int64_t elapsed = Now(nowUnixMs) - unixMs;
  if (elapsed < 60'000) return QString::fromStdString(Lang::Tr("방금"));
  if (elapsed < 3'600'000) return QString::fromStdString(Base::LangCount::Tr("{0}분 전", elapsed / 60'000));
  return Local(unixMs).time().toString("HH:mm");
}

Tone NoticeTone(NoticeRules::LookTone tone) {
  switch (tone) {
    case NoticeRules::LookTone::AccentText: return Ui::AccentText;
    case NoticeRules::LookTone::Danger: return Ui::Danger;
    case NoticeRules::LookTone::Secondary: break;
  }
  return Ui::Secondary;
}

}  // namespace Pylonar::UI
