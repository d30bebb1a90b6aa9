// The editor's timing page: when the macro runs by itself, and which macro follows it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "main/base/lang_count.h"
#include "main/macros/macro_options.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/flow_layout.h"
#include "platform/clock.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Macros::MacroGlyphs;
using Macros::MacroOptions;
using Macros::MacroSchedule;
using Macros::MacroTexts;
using UI::Ui;
using Modes = MacroSchedule::Modes;

namespace {

QWidget* Section(const QString& title, const char* glyph, QWidget* content) {
  QVBoxLayout* v = nullptr;
  auto* box = Column(0, &v);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(Ui::IconText(G(glyph), 13, Ui::Accent));
  header->addWidget(Ui::Text(title, 14, Ui::Strong, 600));
  header->addStretch(1);
  v->addLayout(header);
  v->addSpacing(10);
  v->addWidget(content);
  return Framed(box, Ui::CardTone, Ui::Line, 12, 14, 12, 14, 12);
}

Modes ModeOf(const std::string& key) {
  for (Modes m : {Modes::AT, Modes::AFTER, Modes::EVERY})
    if (key == MacroSchedule::ModeName(m)) return m;
  return Modes::NONE;
}

struct TimingState {
  int32_t minute = 540, days = 0, minutes = 10;
};

}  // namespace

std::pair<QWidget*, Macros::MacroEditing::Apply> TimingTab(QWidget* dialog, const Macro& macro,
                                                           const std::vector<Macro>& hostMacros) {
  const MacroSchedule& sched = macro.ScheduleOrNone();
  auto st = std::make_shared<TimingState>(TimingState{std::clamp(sched.AtMinute, 0, 1439), sched.Days & 127,
                                                      std::clamp(sched.EveryMinutes, 1, 10080)});
  std::vector<Macro> others;
  for (const auto& m : hostMacros)
    if (m.Id != macro.Id) others.push_back(m);

  QVBoxLayout* s = nullptr;
  auto* schedBox = Column(8, &s);
  auto* mode = Ui::Combo({{MacroSchedule::ModeName(Modes::NONE), TrQ("사용 안 함")},
                          {MacroSchedule::ModeName(Modes::AT), TrQ("정한 시각에")},
                          {MacroSchedule::ModeName(Modes::AFTER), TrQ("잠시 뒤 한 번")},
                          {MacroSchedule::ModeName(Modes::EVERY), TrQ("일정한 간격으로")}},
                         MacroSchedule::ModeName(sched.Mode));
  mode->setObjectName("timingMode");
  mode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  s->addWidget(mode);
  QVBoxLayout* at = nullptr;
  auto* atRow = Column(8, &at);
  auto* clock = Ui::Input(Q(MacroTexts::ClockText(st->minute)), TrQ("예: 09:30"));
  clock->setObjectName("timingClock");
  clock->setFixedWidth(110);
  at->addWidget(Ui::Field(TrQ("시각"), clock));
  auto* dayBox = new QWidget;
  auto* dayFlow = new UI::FlowLayout(dayBox, 6);
  auto names = MacroTexts::DayNames();
  std::vector<QPushButton*> dayButtons;
  for (int i = 0; i < 7; ++i) {
    auto* b = new QPushButton(Q(names[i]));
    b->setCheckable(true);
    b->setChecked((st->days >> i) & 1);
    b->setMinimumWidth(40);
    b->setObjectName(QString("timingDay%1").arg(i));
    dayFlow->addWidget(b);
    dayButtons.push_back(b);
  }
  at->addWidget(Ui::Field(TrQ("요일 (고르지 않으면 매일)"), dayBox));
  s->addWidget(atRow);
  std::vector<std::string> intervalKeys;
  for (int64_t v : MacroOptions::IntervalPresets()) intervalKeys.push_back(MacroOptions::Key(v));
  auto* next = Ui::Text({}, 13, Ui::AccentText, 600);
  next->setObjectName("timingNext");
  auto updateNext = [=] {
    MacroSchedule preview{ModeOf(Ui::ComboKey(mode)), st->minute, st->days,
                          st->minutes, Sys::UnixMs()};
    int64_t now = Sys::UnixMs();
    auto t = preview.NextRun(now);
    next->SetFullText(t ? Q(Lang::TrFormat("다음 실행: {0}", MacroTexts::WhenText(*t, now))) : QString());
    next->setVisible(t.has_value());
  };
  auto* interval = PresetCombo(
      dialog, intervalKeys, [](const std::string& k) { return Q(Base::LangCount::Tr("{0}분", std::stoll(k))); },
      MacroOptions::Key(static_cast<int64_t>(st->minutes)), TrQ("간격"), TrQ("1에서 10080 사이의 분을 입력하세요"),
      [](const QString& t) {
        auto v = MacroOptions::CustomInterval(t.toStdString());
        return v ? std::optional<std::string>(MacroOptions::Key(*v)) : std::nullopt;
      },
      [=](const std::string& key) {
        if (auto v = MacroOptions::CustomInterval(key)) st->minutes = static_cast<int32_t>(*v);
        updateNext();
      });
  interval->setObjectName("timingInterval");
  auto* intervalRow = Ui::Field(TrQ("간격"), interval);
  s->addWidget(intervalRow);
  s->addWidget(next);
  s->addWidget(Ui::Text(TrQ("예약은 이 PC의 세션이 연결되어 있을 때만 실행됩니다."), 12, Ui::Secondary, std::nullopt, true));

  auto updateRows = [=] {
    std::string k = Ui::ComboKey(mode);
    atRow->setVisible(k == MacroSchedule::ModeName(Modes::AT));
    intervalRow->setVisible(k == MacroSchedule::ModeName(Modes::AFTER) || k == MacroSchedule::ModeName(Modes::EVERY));
    updateNext();
  };
  QObject::connect(mode, &QComboBox::currentIndexChanged, mode, [=] { updateRows(); });
  QObject::connect(clock, &QLineEdit::textChanged, clock, [=](const QString& text) {
    if (auto m = MacroOptions::ParseClock(text.toStdString())) {
      st->minute = *m;
      updateNext();
    }
  });
  QObject::connect(clock, &QLineEdit::editingFinished, clock, [=] {
    QSignalBlocker quiet(clock);
    clock->setText(Q(MacroTexts::ClockText(st->minute)));
  });
  for (int i = 0; i < 7; ++i)
    QObject::connect(dayButtons[i], &QPushButton::toggled, dayButtons[i], [=](bool on) {
      st->days = on ? (st->days | (1 << i)) : (st->days & ~(1 << i));
      updateNext();
    });

  QVBoxLayout* c = nullptr;
  auto* chainBox = Column(8, &c);
  QComboBox* chain = nullptr;
  QComboBox* chainDelay = nullptr;
  if (!others.empty()) {
    std::vector<std::pair<std::string, QString>> items{{"", TrQ("사용 안 함")}};
    std::string selected;
    for (const auto& m : others) {
      items.push_back({m.Id, Q(m.Name)});
      if (m.Id == macro.ChainId) selected = m.Id;
    }
    chain = Ui::Combo(items, selected);
    chain->setObjectName("timingChain");
    chain->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    c->addWidget(chain);
    std::vector<std::string> delayKeys;
    for (int64_t v : MacroOptions::ChainDelayPresets()) delayKeys.push_back(MacroOptions::Key(v));
    chainDelay = PresetCombo(
        dialog, delayKeys, [](const std::string& k) { return Q(MacroTexts::SecondsText(std::stoll(k))); },
        MacroOptions::Key(MacroOptions::ChainDelayShown(macro)), TrQ("이어 실행 전 쉬기"),
        TrQ("0.1에서 60 사이의 초를 입력하세요"), [](const QString& t) {
          auto v = MacroOptions::CustomChainDelay(t.toStdString());
          return v ? std::optional<std::string>(MacroOptions::Key(*v)) : std::nullopt;
        });
    chainDelay->setObjectName("timingChainDelay");
    auto* delayField = Ui::Field(TrQ("이어 실행 전 쉬기"), chainDelay);
    c->addWidget(delayField);
    delayField->setVisible(!selected.empty());
    QObject::connect(chain, &QComboBox::currentIndexChanged, chain,
                     [=] { delayField->setVisible(!Ui::ComboKey(chain).empty()); });
  } else {
    c->addWidget(Ui::Text(TrQ("이 PC에 다른 매크로가 없습니다."), 12.5, Ui::Secondary, std::nullopt, true));
  }
  c->addWidget(Ui::Text(TrQ("이 매크로가 끝나면 고른 매크로를 이어서 실행합니다."), 12, Ui::Secondary, std::nullopt, true));

  QVBoxLayout* p = nullptr;
  auto* page = Column(14, &p);
  p->addWidget(Section(TrQ("예약 실행"), MacroGlyphs::Clock, schedBox));
  p->addWidget(Section(TrQ("이어 실행"), MacroGlyphs::Chain, chainBox));
  p->addStretch(1);
  updateRows();

  Macros::MacroEditing::Apply apply = [=](const Macro& m) {
    Macro out = m;
    Modes chosen = ModeOf(Ui::ComboKey(mode));
    if (chosen == Modes::NONE) {
      out.Schedule.reset();
    } else {
      out.Schedule = MacroSchedule{chosen, st->minute, st->days, st->minutes, m.ScheduleOrNone().SinceMs};
    }
    out.ChainId = chain ? Ui::ComboKey(chain) : std::string();
    if (!out.ChainId.empty() && chainDelay)
      if (auto v = MacroOptions::ParseNumber(Ui::ComboKey(chainDelay))) out.ChainDelayMs = static_cast<int64_t>(*v);
    return out;
  };
  return {page, apply};
}

}  // namespace Pylonar::MacroUi
