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
  PcPowerChoice& choice = powerChoice_;
  if (choice.Action() == std::optional<std::string>(Rules::Hibernate) && !hibernate) choice.Choose(std::nullopt);
  std::vector<QWidget*> tiles{ActionTile(Rules::Lock, LockGlyph, Ui::AccentTone, permitted),
                              ActionTile(Rules::Sleep, SleepGlyph, Ui::AccentTone, permitted)};
  if (hibernate) tiles.push_back(ActionTile(Rules::Hibernate, HibernateGlyph, Ui::AccentTone, permitted));
  tiles.push_back(ActionTile(Rules::SignOut, SignOutGlyph, Ui::WarningTone, permitted));
  tiles.push_back(ActionTile(Rules::Restart, RestartGlyph, Ui::WarningTone, permitted));
  tiles.push_back(ActionTile(Rules::ShutDown, PowerGlyph, Ui::DangerTone, permitted));
  v->addWidget(Grid(tiles, 3, 10));

  const std::optional<std::string> chosen = choice.Action();
  const bool delayable = chosen && Rules::IsSystemName(*chosen);
  choice.KeepDelayOnlyIf(delayable);
  v->addWidget(SectionTitle(Tr("언제"), false));
  std::vector<QWidget*> chips{ChoiceChip(Tr("지금"), choice.DelayMinutes() == 0, permitted, [this] { powerChoice_.Now(); })};
  for (int preset : PcPowerChoice::DelayPresets)
    chips.push_back(ChoiceChip(DelayText(preset), choice.IsPreset(preset), permitted && delayable,
                               [this, preset] { powerChoice_.Preset(preset); }));
  const bool custom = choice.Custom();
  chips.push_back(ChoiceChip(custom ? (choice.ClockTime() ? TimeText(*choice.ClockTime()) : DelayText(choice.DelayMinutes()))
                                    : Tr("직접 정하기"),
                             custom, permitted && delayable, [this] {
                               auto at = AskTime ? AskTime() : std::nullopt;
                               if (!at) return;
                               powerChoice_.At(*at, Sys::UnixMs());
                             }));
  v->addWidget(Grid(chips, 6, 6));
  const int delay = choice.DelayMinutes();
  if (chosen && !delayable) v->addWidget(Ui::Text(Tr("이 동작은 바로 실행됩니다."), 12, Ui::MutedTone));
  QString runText = Tr("시작");
  QString glyph;
  if (chosen) {
    const QString label = Q(Companion::PowerActions::Label(*chosen));
    glyph = delay > 0 ? TimerGlyph : PowerGlyph;
    if (delay == 0) runText = label;
    else if (choice.ClockTime())
      runText = Q(Base::Lang::TrFormat("{0}에 {1}", TimeText(*choice.ClockTime()).toStdString(), label.toStdString()));
    else runText = DelayText(delay) + Separator + label;
  }
  auto* run = Ui::Button(runText, true, glyph);
  run->setObjectName("powerRun");
  run->setMinimumWidth(140);
  run->setEnabled(permitted && chosen);
  run->setProperty(Ui::StyleClasses::Danger, chosen && (Companion::PowerActions::AsksFirst(*chosen) || delay > 0));
  QObject::connect(run, &QPushButton::clicked, run, [this] {
    const PcPowerChoice& now = powerChoice_;
    if (now.Action()) Power(*now.Action(), now.DelayMinutes() * 60, now.ClockTime());
  });
  auto* runRow = Row({{new QWidget, 1}, {run, 0}}, 0);
  runRow->setContentsMargins(0, 14, 10, 0);
  v->addWidget(runRow);
}

}  // namespace Pylonar::UI
