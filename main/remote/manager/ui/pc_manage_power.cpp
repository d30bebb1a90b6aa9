// The PC manager's power page.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace

void PcManageDialog::RenderPower() {
  Clear(powerPanel_);
  const bool connected = Connected();
  const bool permitted = connected && Permitted();
  HeaderButtons(connected, permitted);
  auto* v = static_cast<QVBoxLayout*>(powerPanel_->layout());
  if (!connected) return v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  const auto info = manager_->InfoReply();
  const auto live = manager_->LiveReply();
  if (live) {
    auto pending = live->find(PcManager::Key::Pending);
    if (pending != live->end() && pending->is_object() && LongAt(*pending, "due") > 0) {
      const QDateTime due = QDateTime::fromMSecsSinceEpoch(LongAt(*pending, "due"));
      auto* cancel = Ui::Button(Tr("취소"), false);
      cancel->setEnabled(permitted);
      QObject::connect(cancel, &QPushButton::clicked, cancel, [this] {
        Send(Json{{Companion::PowerActions::CancelKey, true}}, Tr("예약 취소"));
      });
      v->addWidget(NoticeRow(PowerGlyph, Ui::AccentTone,
                             Q(Base::Lang::TrFormat("{0}에 {1} 예약됨", TimeText(due).toStdString(),
                                                     Companion::PowerActions::Label(TextAt(*pending, "action")))),
                             cancel));
    }
  }
  v->addWidget(SectionTitle(Tr("동작"), v->count() == 0));
  const bool hibernate = info->value("hibernate", false);
  if (ChosenAction == std::optional<std::string>(Rules::Hibernate) && !hibernate) ChosenAction.reset();
  std::vector<QWidget*> tiles{ActionTile(Rules::Lock, LockGlyph, Ui::AccentTone, permitted),
                              ActionTile(Rules::Sleep, SleepGlyph, Ui::AccentTone, permitted)};
  if (hibernate) tiles.push_back(ActionTile(Rules::Hibernate, HibernateGlyph, Ui::AccentTone, permitted));
  tiles.push_back(ActionTile(Rules::SignOut, SignOutGlyph, Ui::WarningTone, permitted));
  tiles.push_back(ActionTile(Rules::Restart, RestartGlyph, Ui::WarningTone, permitted));
  tiles.push_back(ActionTile(Rules::ShutDown, PowerGlyph, Ui::DangerTone, permitted));
  v->addWidget(Grid(tiles, 3, 10));

  const bool delayable = ChosenAction && Rules::IsSystemName(*ChosenAction);
  if (!delayable) {
    DelayMinutes = 0;
    ClockTime.reset();
  }
  v->addWidget(SectionTitle(Tr("언제"), false));
  std::vector<QWidget*> chips{ChoiceChip(Tr("지금"), DelayMinutes == 0, permitted, [this] {
    DelayMinutes = 0;
    ClockTime.reset();
  })};
  for (int preset : DelayPresets)
    chips.push_back(ChoiceChip(DelayText(preset), DelayMinutes == preset && !ClockTime && !CustomDelay, permitted && delayable,
                               [this, preset] {
                                 DelayMinutes = preset;
                                 ClockTime.reset();
                                 CustomDelay = false;
                               }));
  const bool custom = DelayMinutes > 0 && (CustomDelay || ClockTime);
  chips.push_back(ChoiceChip(custom ? (ClockTime ? TimeText(*ClockTime) : DelayText(DelayMinutes)) : Tr("직접 정하기"), custom,
                             permitted && delayable, [this] {
                               auto at = AskTime ? AskTime() : std::nullopt;
                               if (!at) return;
                               DelayMinutes = int(Text::SecondsUntil(Sys::UnixMs(), at->toMSecsSinceEpoch()) / 60);
                               ClockTime = *at;
                               CustomDelay = true;
                             }));
  v->addWidget(Grid(chips, 6, 6));
  if (ChosenAction && !delayable) v->addWidget(Ui::Text(Tr("이 동작은 바로 실행됩니다."), 12, Ui::MutedTone));
  QString runText = Tr("시작");
  QString glyph;
  if (ChosenAction) {
    const QString label = Q(Companion::PowerActions::Label(*ChosenAction));
    glyph = DelayMinutes > 0 ? TimerGlyph : PowerGlyph;
    if (DelayMinutes == 0) runText = label;
    else if (ClockTime) runText = Q(Base::Lang::TrFormat("{0}에 {1}", TimeText(*ClockTime).toStdString(), label.toStdString()));
    else runText = DelayText(DelayMinutes) + Separator + label;
  }
  auto* run = Ui::Button(runText, true, glyph);
  run->setObjectName("powerRun");
  run->setMinimumWidth(140);
  run->setEnabled(permitted && ChosenAction);
  run->setProperty(Ui::StyleClasses::Danger,
                   ChosenAction && (Companion::PowerActions::AsksFirst(*ChosenAction) || DelayMinutes > 0));
  QObject::connect(run, &QPushButton::clicked, run, [this] {
    if (ChosenAction) Power(*ChosenAction, DelayMinutes * 60, ClockTime);
  });
  auto* runRow = Row({{new QWidget, 1}, {run, 0}}, 0);
  runRow->setContentsMargins(0, 14, 10, 0);
  v->addWidget(runRow);
}

}  // namespace Pylonar::UI
