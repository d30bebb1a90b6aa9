#include "main/ui/tools/power/shutdown_timers.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/hosts/host.h"
#include "main/hosts/vault.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Base::Lang;

namespace {
const QString TimerGlyph = QString(QChar(0x25F7));
constexpr const char* PendingPattern = "{0}에 종료 예정";
}  // namespace

std::optional<int64_t> ShutdownTimers::ParseDelay(const QString& text, bool hours) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return hours ? int64_t(value) * 60 : int64_t(value);
}

bool ShutdownTimers::ValidDelay(std::optional<int64_t> minutes) {
  return minutes && *minutes >= MinMinutes && *minutes <= MaxMinutes;
}

std::optional<QDateTime> ShutdownTimers::PendingAt(const Hosts::Host& host, Hosts::Vault* vault, int64_t nowUnixMs) {
  std::optional<Hosts::Host> saved = vault ? vault->Find(host.Id) : std::nullopt;
  const int64_t at = (saved ? *saved : host).ScheduledPowerAt();
  if (at <= 0 || nowUnixMs >= at) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(at);
}

std::optional<std::string> ShutdownTimers::Pending(const Hosts::Host& host, Hosts::Vault* vault, int64_t nowUnixMs,
                                                   std::optional<bool> reachable) {
  auto at = PendingAt(host, vault, nowUnixMs);
  if (!at || reachable == std::optional<bool>(false)) return std::nullopt;
  return Lang::TrFormat(PendingPattern, FormatTime(*at, QDateTime::fromMSecsSinceEpoch(nowUnixMs)));
}

void ShutdownTimers::SetPending(Hosts::Vault* vault, const std::string& hostId, const std::optional<QDateTime>& at) {
  if (!vault) return;
  auto saved = vault->Find(hostId);
  if (!saved) return;
  const int64_t value = at ? at->toMSecsSinceEpoch() : 0;
  if (std::max<int64_t>(value, 0) == saved->ScheduledPowerAt()) return;
  Hosts::Host copy = saved->Clone();
  copy.SetScheduledPowerAt(value);
  vault->Put(copy);
}

std::string ShutdownTimers::FormatTime(const QDateTime& at, const QDateTime& now) {
  const QDateTime local = at.toLocalTime();
  if (local.date() == now.toLocalTime().date()) return local.toString("HH:mm").toStdString();
  return local.toString("M/d HH:mm").toStdString();
}

std::string ShutdownTimers::DelayLabel(int minutes) {
  if (minutes >= 60 && minutes % 60 == 0) return Lang::TrFormat("{0}시간", minutes / 60);
  return Lang::TrFormat("{0}분", minutes);
}

std::string ShutdownTimers::DelayPhrase(int minutes) {
  if (minutes >= 60 && minutes % 60 == 0) return Lang::TrFormat("{0}시간 뒤", minutes / 60);
  return Lang::TrFormat("{0}분 뒤", minutes);
}

std::pair<int, QDateTime> ShutdownTimers::UntilTime(const QTime& time, const QDateTime& now) {
  const QDateTime local = now.toLocalTime();
  QDateTime target(local.date(), QTime(time.hour(), time.minute()));
  if (local >= target) target = QDateTime(local.date().addDays(1), QTime(time.hour(), time.minute()));
  const int64_t ms = local.msecsTo(target);
  const int minutes = int(std::max<int64_t>(1, (ms + 59'999) / 60'000));
  return {minutes, target};
}

Modal* ShutdownTimers::MakeAsk(QWidget* owner, std::optional<Choice>* result) {
  auto* dialog = new Modal(owner, Q(Lang::Tr("예약 종료")), QString(), TimerGlyph, std::nullopt, DialogWidth);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);

  auto* radios = new QHBoxLayout;
  auto* byDelay = new QRadioButton(Q(Lang::Tr("시간 뒤에")));
  auto* byClock = new QRadioButton(Q(Lang::Tr("정한 시각에")));
  byDelay->setObjectName("byDelay");
  byClock->setObjectName("byClock");
  byDelay->setChecked(true);
  auto* group = new QButtonGroup(body);
  group->addButton(byDelay);
  group->addButton(byClock);
  radios->addWidget(byDelay);
  radios->addSpacing(16);
  radios->addWidget(byClock);
  radios->addStretch(1);
  v->addLayout(radios);

  auto* delayRow = new QWidget;
  auto* dh = new QHBoxLayout(delayRow);
  dh->setContentsMargins(0, 0, 0, 0);
  auto* box = Ui::Input(QString(), "30");
  box->setObjectName("delay");
  box->setFixedWidth(90);
  auto* unit = Ui::Combo({{"minutes", Q(Lang::Tr("분"))}, {"hours", Q(Lang::Tr("시간"))}}, "minutes");
  unit->setObjectName("unit");
  dh->addWidget(box);
  dh->addSpacing(8);
  dh->addWidget(unit);
  dh->addStretch(1);
  v->addWidget(delayRow);

  auto* preview = Ui::Text(QString(), 12.5, Ui::AccentText, 400, true);
  preview->setObjectName("preview");
  v->addWidget(preview);
  auto* picker = new QTimeEdit(QTime((QTime::currentTime().hour() + 1) % 24, 0));
  picker->setObjectName("clock");
  picker->setDisplayFormat("HH:mm");
  picker->hide();
  v->addWidget(picker);
  auto* hint = Ui::Text(Q(Lang::TrFormat("1분부터 {0}분(7일)까지 정할 수 있습니다.", MaxMinutes)), 12, Ui::Warning, 400, true);
  hint->setObjectName("hint");
  v->addWidget(hint);
  dialog->SetContent(body);

  dialog->AddButton(Q(Lang::Tr("취소")), false, {}, std::nullopt, true, false);
  auto delay = [box, unit] { return ParseDelay(box->text(), Ui::ComboKey(unit) == "hours"); };
  auto valid = [byClock, delay] { return byClock->isChecked() || ValidDelay(delay()); };
  QPushButton* confirm = dialog->AddButton(Q(Lang::Tr("확인")), true, [=] {
    if (!valid()) return;
    if (byClock->isChecked()) {
      auto [minutes, at] = UntilTime(picker->time(), QDateTime::currentDateTime());
      *result = Choice{minutes, at};
    } else {
      *result = Choice{int(*delay()), std::nullopt};
    }
  });
  confirm->setObjectName("confirm");
  auto refresh = [=] {
    const bool atTime = byClock->isChecked();
    const bool ok = valid();
    delayRow->setVisible(!atTime);
    picker->setVisible(atTime);
    hint->setVisible(!atTime && !ok);
    preview->setVisible(!atTime && ok);
    if (!atTime && ok) {
      const QDateTime now = QDateTime::currentDateTime();
      preview->SetFullText(Q(Lang::TrFormat(PendingPattern, FormatTime(now.addSecs(*delay() * 60), now))));
    }
    confirm->setEnabled(ok);
  };
  QObject::connect(byDelay, &QRadioButton::toggled, body, refresh);
  QObject::connect(box, &QLineEdit::textChanged, body, refresh);
  QObject::connect(unit, &QComboBox::currentIndexChanged, body, refresh);
  QObject::connect(picker, &QTimeEdit::timeChanged, body, refresh);
  refresh();
  return dialog;
}

std::optional<ShutdownTimers::Choice> ShutdownTimers::Ask(QWidget* owner) {
  std::optional<Choice> result;
  Modal* dialog = MakeAsk(owner, &result);
  auto answer = dialog->ShowModal();
  dialog->deleteLater();
  if (answer != std::optional<bool>(true)) return std::nullopt;
  return result;
}

}  // namespace Pylonar::UI
