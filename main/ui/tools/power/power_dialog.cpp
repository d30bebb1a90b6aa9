#include "main/ui/tools/power/power_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/kit/qt_text.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/tools/power/shutdown_timers.h"
#include "main/ui/tools/power/wake_schedules.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::PowerAction;
using Hosts::PowerCommands;
namespace Rules = Companion::PcManageRules;

namespace {
const QString PowerGlyph = QString(QChar(0x26A1));
const QString RemoveGlyph = QString(QChar(0x2715));
constexpr PowerAction Actions[4] = {PowerAction::Shutdown, PowerAction::Restart, PowerAction::Sleep,
                                    PowerAction::SignOut};

QString Glyph(PowerAction a) {
  switch (a) {
    case PowerAction::Shutdown: return PowerGlyph;
    case PowerAction::Restart: return QString(QChar(0x21BB));
    case PowerAction::Sleep: return QString(QChar(0x263E));
    default: return QString(QChar(0x2192));
  }
}

const char* LinkName(PowerAction a) {
  switch (a) {
    case PowerAction::Shutdown: return Rules::ShutDown;
    case PowerAction::Restart: return Rules::Restart;
    case PowerAction::Sleep: return Rules::Sleep;
    default: return Rules::SignOut;
  }
}

bool Destructive(PowerAction a) { return a != PowerAction::Sleep; }

// A card that acts on a single press.
class PressCard : public CardFrame {
 public:
  PressCard(double radius, std::function<void()> press) : CardFrame(radius), press_(std::move(press)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && press_) press_();
  }

 private:
  std::function<void()> press_;
};

struct Dialog : QObject {
  Modal* modal = nullptr;
  Hosts::Host host;
  PowerDialog::Services services;
  PowerDialog::State state;
  QGridLayout* actions = nullptr;
  QGridLayout* delays = nullptr;
  QWidget* pendingRow = nullptr;
  QHBoxLayout* pendingLayout = nullptr;
  QVBoxLayout* wakeList = nullptr;
  QPushButton* runButton = nullptr;

  int64_t Now() const { return services.nowMs ? services.nowMs() : QDateTime::currentMSecsSinceEpoch(); }
  QDateTime NowTime() const { return QDateTime::fromMSecsSinceEpoch(Now()); }

  void Render();
  void Run();
  void CancelPending();
  void RenderWakeList();
};

void Dialog::Render() {
  ClearLayout(actions);
  for (int i = 0; i < 4; ++i) {
    const PowerAction a = Actions[i];
    const Tone tone = Destructive(a) && a != PowerAction::SignOut ? Ui::Danger : Ui::Accent;
    const bool selected = state.chosenAction == a;
    auto* card = new PressCard(14, [this, a] {
      state.PressAction(a);
      Render();
    });
    card->setObjectName(Q("action:" + std::to_string(i)));
    card->setToolTip(Q(PowerDialog::ActionName(a)));
    card->fill = selected ? tone.WithAlpha(40) : Ui::Subtle;
    card->border = selected ? tone : Ui::Muted.WithAlpha(102);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(4, 14, 4, 12);
    v->setSpacing(6);
    v->addWidget(Ui::IconText(Glyph(a), 22, selected ? tone : Ui::Secondary), 0, Qt::AlignHCenter);
    v->addWidget(Ui::Text(Q(PowerDialog::ActionName(a)), 13, selected ? std::optional<Tone>(tone) : std::nullopt, 600, false),
                 0, Qt::AlignHCenter);
    actions->addWidget(card, 0, i);
  }

  ClearLayout(delays);
  auto chip = [this](int column, const std::string& text, bool selected, std::function<void()> press) {
    auto* c = new PressCard(8, [this, press] {
      press();
      state.chosenAction.reset();
      Render();
    });
    c->setObjectName(Q("delay:" + std::to_string(column)));
    c->fill = selected ? Ui::Accent.WithAlpha(45) : Ui::Subtle;
    c->border = selected ? Ui::Accent.WithAlpha(45) : Ui::Subtle;
    auto* l = new QHBoxLayout(c);
    l->setContentsMargins(10, 4, 10, 4);
    l->addWidget(Ui::Text(Q(text), 12, selected ? Ui::AccentText : Ui::Secondary, 600, false), 0, Qt::AlignCenter);
    delays->addWidget(c, 0, column);
  };
  for (int i = 0; i < 4; ++i) {
    const int m = PowerDialog::Presets[i];
    chip(i, ShutdownTimers::DelayLabel(m), state.delayMinutes == m && !state.IsCustomChosen(),
         [this, m] { state.PressPreset(m); });
  }
  std::string customText = Lang::Tr("직접 정하기");
  if (state.IsCustomChosen())
    customText = state.customAt ? state.customAt->toString("HH:mm").toStdString() : ShutdownTimers::DelayLabel(*state.customMinutes);
  chip(4, customText, state.IsCustomChosen(), [this] {
    std::optional<PowerDialog::ShutdownChoice> c;
    if (services.pickCustom) c = services.pickCustom(modal);
    else if (auto t = ShutdownTimers::Ask(modal)) c = PowerDialog::ShutdownChoice{t->minutes, t->at};
    if (c) state.Picked(c->minutes, c->at);
    else state.Picked(std::nullopt, std::nullopt);
  });

  ClearLayout(pendingLayout);
  auto pending = ShutdownTimers::PendingAt(host, services.vault, Now());
  pendingRow->setVisible(pending.has_value());
  auto* status = Ui::Text(pending ? Q(Lang::TrFormat("{0}에 종료 예정", ShutdownTimers::FormatTime(*pending, NowTime())))
                                  : QString(),
                          12.5, Ui::AccentText, 600, false);
  status->setObjectName("pendingText");
  pendingLayout->addWidget(status, 1, Qt::AlignVCenter);
  auto* cancel = Ui::Button(Q(Lang::Tr("예약 취소")), false);
  cancel->setObjectName("cancelPending");
  cancel->setFlat(true);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { CancelPending(); });
  pendingLayout->addWidget(cancel);

  auto label = state.RunLabel(NowTime());
  runButton->setEnabled(label.has_value());
  runButton->setText(label ? Q(Lang::TrFormat("{0} 실행", *label)) : Q(Lang::Tr("실행")));
  runButton->setProperty(Ui::StyleClasses::Danger, state.IsDanger());
  runButton->style()->unpolish(runButton);
  runButton->style()->polish(runButton);
}

void Dialog::Run() {
  auto label = state.RunLabel(NowTime());
  if (!label) return;
  if (state.IsDanger() &&
      !Dialogs::Ask(modal, Q(Lang::TrFormat("{0}: {1}", host.Title(), *label)),
                    Q(Lang::Tr("저장하지 않은 작업은 잃을 수 있습니다. 계속할까요?")), Q(*label), true))
    return;
  PowerRoutes::Request r;
  r.host = host;
  r.label = *label;
  if (state.chosenAction) {
    r.command = PowerCommands::Action(host.Os, *state.chosenAction);
    r.request = {{PowerRoutes::ActionKey, LinkName(*state.chosenAction)}};
  } else {
    const int minutes = *state.delayMinutes;
    r.command = PowerCommands::Schedule(host.Os, minutes);
    r.request = {{PowerRoutes::ActionKey, Rules::ShutDown}, {PowerRoutes::DelayKey, int64_t(minutes) * 60}};
    const QDateTime at = NowTime().addSecs(int64_t(minutes) * 60);
    r.success = [vault = services.vault, id = host.Id, at] { ShutdownTimers::SetPending(vault, id, at); };
  }
  modal->Close(true);
  if (services.run) services.run(std::move(r));
}

void Dialog::CancelPending() {
  PowerRoutes::Request r;
  r.host = host;
  r.label = Lang::Tr("예약 종료 취소");
  r.request = {{PowerRoutes::CancelKey, true}};
  r.command = PowerCommands::Cancel(host.Os);
  r.success = [vault = services.vault, id = host.Id] { ShutdownTimers::SetPending(vault, id, std::nullopt); };
  modal->Close(true);
  if (services.run) services.run(std::move(r));
}

void Dialog::RenderWakeList() {
  if (!wakeList) return;
  ClearLayout(wakeList);
  for (const auto& w : WakeSchedules::Of(host.Id)) {
    auto* row = new QWidget;
    row->setObjectName("wakeRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(Ui::IconText(PowerGlyph, 14, Ui::Accent));
    h->addWidget(Ui::Text(Q(ShutdownTimers::FormatTime(QDateTime::fromMSecsSinceEpoch(w.AtMs), NowTime())), 13), 1);
    auto* remove = Ui::GlyphButton(RemoveGlyph, Q(Lang::Tr("예약 취소")), 12);
    QObject::connect(remove, &QToolButton::clicked, this, [this, id = w.Id] {
      WakeSchedules::Remove(id);
      RenderWakeList();
    });
    h->addWidget(remove);
    wakeList->addWidget(row);
  }
}

QWidget* Heading(const std::string& text) {
  return Ui::Text(Q(text), 13.5, std::nullopt, 600, false);
}

}  // namespace

void PowerDialog::State::PressAction(PowerAction a) {
  chosenAction = chosenAction == a ? std::nullopt : std::optional<PowerAction>(a);
  delayMinutes.reset();
}

void PowerDialog::State::PressPreset(int minutes) {
  const bool wasSelected = delayMinutes == minutes && !IsCustomChosen();
  delayMinutes = wasSelected ? std::nullopt : std::optional<int>(minutes);
  customMinutes.reset();
  customAt.reset();
  chosenAction.reset();
}

void PowerDialog::State::Picked(std::optional<int> minutes, std::optional<QDateTime> at) {
  if (minutes && *minutes >= 1) {
    customMinutes = minutes;
    customAt = at;
    delayMinutes = minutes;
  }
  chosenAction.reset();
}

bool PowerDialog::State::IsCustomChosen() const { return customMinutes && delayMinutes && *customMinutes == *delayMinutes; }

bool PowerDialog::State::IsDanger() const {
  if (chosenAction) return Destructive(*chosenAction);
  return delayMinutes.has_value();
}

std::optional<std::string> PowerDialog::State::RunLabel(const QDateTime& now) const {
  if (chosenAction) return ActionName(*chosenAction);
  if (IsCustomChosen() && customAt)
    return Lang::TrFormat("{0}에 {1}", ShutdownTimers::FormatTime(*customAt, now), ShutdownLabel());
  if (!delayMinutes) return std::nullopt;
  return ShutdownTimers::DelayPhrase(*delayMinutes) + " · " + ShutdownLabel();
}

std::string PowerDialog::ActionName(PowerAction a) {
  switch (a) {
    case PowerAction::Shutdown: return ShutdownLabel();
    case PowerAction::Restart: return Lang::Tr("다시 시작");
    case PowerAction::Sleep: return Lang::Tr("절전");
    default: return Lang::Tr("로그아웃");
  }
}

std::string PowerDialog::ShutdownLabel() { return Lang::Tr("시스템 종료"); }

Modal* PowerDialog::Make(QWidget* owner, const Hosts::Host& host, Services services,
                         std::optional<PowerAction> preselect) {
  auto* modal = new Modal(owner, Q(Lang::TrFormat("{0} 전원", host.Title())), Q(host.Endpoint()), PowerGlyph,
                          std::nullopt, Width);
  auto* d = new Dialog;
  d->setParent(modal);
  d->setObjectName("powerDialog");
  d->modal = modal;
  d->host = host;
  d->services = std::move(services);
  d->state.chosenAction = preselect;

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);

  const bool connected = d->services.connected && d->services.connected(host.Id);
  const std::optional<bool> reachable =
      connected ? std::optional<bool>(true) : (d->services.reachable ? d->services.reachable(host) : std::nullopt);
  const bool hasMac = !QString::fromStdString(host.WakeMac).trimmed().isEmpty();
  if (hasMac && reachable != std::optional<bool>(true)) {
    auto* wake = Ui::Button(Q(Lang::Tr("지금 깨우기 (Wake-on-LAN)")), reachable == std::optional<bool>(false), PowerGlyph);
    wake->setObjectName("wakeNow");
    QObject::connect(wake, &QPushButton::clicked, d, [d] {
      if (d->services.wake) d->services.wake(d->host);
      d->modal->Close(std::nullopt);
    });
    v->addWidget(wake);
  }
  auto grid = [v](int columns) {
    auto* w = new QWidget;
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(columns == 4 ? 8 : 6);
    for (int i = 0; i < columns; ++i) g->setColumnStretch(i, 1);
    v->addWidget(w);
    return g;
  };
  d->actions = grid(4);
  v->addWidget(Heading(Lang::Tr("나중에 종료")));
  d->delays = grid(5);
  d->pendingRow = new QWidget;
  d->pendingRow->setObjectName("pendingRow");
  d->pendingLayout = new QHBoxLayout(d->pendingRow);
  d->pendingLayout->setContentsMargins(0, 0, 0, 0);
  v->addWidget(d->pendingRow);

  const std::string own = d->services.ownDeviceId ? d->services.ownDeviceId() : std::string();
  const bool linked = !PowerRoutes::LinkedId(host, own).empty();
  v->addWidget(Ui::Text(linked ? Q(Lang::Tr("연결된 PC로 먼저 보내고, 안 되면 SSH나 RDP로 보냅니다."))
                               : Q(Lang::Tr("SSH로 보내고, Windows RDP 컴퓨터는 안 되면 RDP 세션에서 실행합니다.")),
                        12, Ui::Secondary, 400, true));
  auto* divider = new QWidget;
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette pal = divider->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(Tone::Resolve(Ui::Line)));
  divider->setPalette(pal);
  v->addWidget(divider);
  v->addWidget(Heading(Lang::Tr("예약 깨우기")));

  auto* wakeBox = new QWidget;
  auto* wv = new QVBoxLayout(wakeBox);
  wv->setContentsMargins(0, 0, 0, 0);
  wv->setSpacing(8);
  if (!hasMac) {
    wv->addWidget(Ui::Text(Q(Lang::Tr("예약 깨우기에는 MAC 주소가 필요합니다. 컴퓨터 편집에서 넣어 주세요.")), 12.5, Ui::Secondary,
                           400, true));
  } else {
    auto* list = new QWidget;
    d->wakeList = new QVBoxLayout(list);
    d->wakeList->setContentsMargins(0, 0, 0, 0);
    d->wakeList->setSpacing(4);
    wv->addWidget(list);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QTime nowTime = d->NowTime().time();
    auto* picker = new QTimeEdit(QTime(nowTime.hour(), nowTime.minute()));
    picker->setObjectName("wakeTime");
    picker->setDisplayFormat("HH:mm");
    auto* add = Ui::Button(Q(Lang::Tr("추가")), false, PowerGlyph);
    add->setObjectName("wakeAdd");
    QObject::connect(add, &QPushButton::clicked, d, [d, picker] {
      const QTime t = picker->time();
      if (!t.isValid()) return;
      QDateTime due = WakeSchedules::Add(d->host, QTime(t.hour(), t.minute()), d->NowTime());
      if (d->services.notify)
        d->services.notify(Lang::TrFormat("{0}을(를) {1}에 깨웁니다", d->host.Title(),
                                          ShutdownTimers::FormatTime(due, d->NowTime())),
                           WakeToastMs);
      d->RenderWakeList();
    });
    row->addWidget(picker);
    row->addWidget(add);
    row->addStretch(1);
    wv->addLayout(row);
    wv->addWidget(Ui::Text(Q(Lang::Tr("정한 시각에 한 번 깨웁니다. 이 프로그램이 켜져 있어야 합니다.")), 12, Ui::Secondary, 400, true));
    d->RenderWakeList();
  }
  v->addWidget(wakeBox);
  modal->SetContent(body);

  modal->AddButton(Q(Lang::Tr("닫기")), false, {}, std::nullopt, true, std::nullopt);
  d->runButton = modal->AddButton(Q(Lang::Tr("실행")), true, [d] { d->Run(); }, std::nullopt, false);
  d->runButton->setObjectName("run");
  d->Render();
  return modal;
}

std::optional<bool> PowerDialog::Show(QWidget* owner, const Hosts::Host& host, Services services,
                                      std::optional<PowerAction> preselect) {
  Modal* modal = Make(owner, host, std::move(services), preselect);
  auto result = modal->ShowModal();
  modal->deleteLater();
  return result;
}

}  // namespace Pylonar::UI
