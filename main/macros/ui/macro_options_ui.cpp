// The preset combos and the run options form and dialog.
#include <QCheckBox>
#include <QComboBox>

#include "main/macros/macro_options.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/modal.h"

namespace Pylonar::MacroUi {

using Macros::MacroOptions;
using Macros::MacroTexts;
using UI::Ui;

namespace {
constexpr const char* CustomKey = "custom";

double Num(const std::string& key) { return MacroOptions::ParseNumber(key).value_or(0); }
int64_t Whole(const std::string& key) { return static_cast<int64_t>(Num(key)); }

std::vector<std::string> Keys(const std::vector<int64_t>& v) {
  std::vector<std::string> out;
  for (int64_t x : v) out.push_back(MacroOptions::Key(x));
  return out;
}
}  // namespace

QComboBox* PresetCombo(QWidget* owner, const std::vector<std::string>& presetKeys,
                       std::function<QString(const std::string& key)> format, const std::string& current,
                       const QString& promptTitle, const QString& promptLabel,
                       std::function<std::optional<std::string>(const QString& typed)> check,
                       std::function<void(const std::string& key)> onChanged) {
  std::vector<std::pair<std::string, QString>> items;
  for (const auto& k : presetKeys) items.push_back({k, format(k)});
  if (std::find(presetKeys.begin(), presetKeys.end(), current) == presetKeys.end()) items.push_back({current, format(current)});
  items.push_back({CustomKey, TrQ("직접 입력…")});
  QComboBox* combo = Ui::Combo(items, current);
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto remembered = std::make_shared<int>(combo->currentIndex());
  QObject::connect(combo, &QComboBox::activated, combo, [=](int index) {
    if (index == combo->count() - 1) {
      auto typed = UI::Dialogs::Prompt(owner, promptTitle, promptLabel, QString());
      std::optional<std::string> key;
      if (typed) key = check(typed->trimmed().replace(',', '.'));
      if (!key) {
        combo->setCurrentIndex(*remembered);
        return;
      }
      int at = combo->findData(Q(*key));
      if (at < 0 || at == combo->count() - 1) {
        at = combo->count() - 1;
        combo->insertItem(at, format(*key), Q(*key));
      }
      combo->setCurrentIndex(at);
      *remembered = at;
      if (onChanged) onChanged(*key);
      return;
    }
    *remembered = index;
    if (onChanged) onChanged(Ui::ComboKey(combo));
  });
  return combo;
}

std::pair<QWidget*, Macros::MacroEditing::Apply> RunOptionsForm(QWidget* owner, const Macro& macro) {
  std::vector<std::string> speeds;
  for (double s : MacroOptions::SpeedPresets()) speeds.push_back(MacroOptions::Key(s));
  auto speedFormat = [](const std::string& k) { return Q(MacroTexts::SpeedText(static_cast<float>(Num(k)))); };
  auto delayFormat = [](const std::string& k) { return Q(MacroTexts::DelayText(Whole(k))); };
  auto repeatFormat = [](const std::string& k) { return Q(MacroTexts::RepeatText(static_cast<int32_t>(Whole(k)))); };
  const QString secondsPrompt = TrQ("초 단위로 입력하세요 (예: 0.25)");
  auto* speed = PresetCombo(owner, speeds, speedFormat, MacroOptions::Key(static_cast<double>(macro.Speed)),
                            TrQ("속도"), TrQ("0.1에서 8 사이의 배율을 입력하세요"), [](const QString& t) {
                              auto v = MacroOptions::CustomSpeed(t.toStdString());
                              return v ? std::optional<std::string>(MacroOptions::Key(*v)) : std::nullopt;
                            });
  auto* delay = PresetCombo(owner, Keys(MacroOptions::StepDelayPresets()), delayFormat,
                            MacroOptions::Key(macro.StepGapMs), TrQ("단계 간격"), secondsPrompt, [](const QString& t) {
                              auto v = MacroOptions::CustomStepDelay(t.toStdString());
                              return v ? std::optional<std::string>(MacroOptions::Key(*v)) : std::nullopt;
                            });
  auto* repeat = PresetCombo(owner, Keys(MacroOptions::RepeatPresets()), repeatFormat,
                             MacroOptions::Key(static_cast<int64_t>(macro.Repeat)), TrQ("반복"),
                             TrQ("1에서 9999 사이의 횟수를 입력하세요"), [](const QString& t) {
                               auto v = MacroOptions::CustomRepeat(t.toStdString());
                               return v ? std::optional<std::string>(MacroOptions::Key(*v)) : std::nullopt;
                             });
  auto* gap = PresetCombo(owner, Keys(MacroOptions::RoundGapPresets()),
                          [](const std::string& k) { return Q(MacroTexts::SecondsText(Whole(k))); },
                          MacroOptions::Key(macro.RepeatPauseMs), TrQ("반복 사이 쉬기"), secondsPrompt,
                          [](const QString& t) {
                            auto v = MacroOptions::CustomRoundGap(t.toStdString());
                            return v ? std::optional<std::string>(MacroOptions::Key(*v)) : std::nullopt;
                          });
  speed->setObjectName("optSpeed");
  delay->setObjectName("optDelay");
  repeat->setObjectName("optRepeat");
  gap->setObjectName("optGap");
  auto* timeBox = new QCheckBox(TrQ("쉬는 시간을 조금씩 바꾸기 (±50ms)"));
  timeBox->setChecked(macro.JitterMs > 0);
  timeBox->setObjectName("optTimeJitter");
  auto* posBox = new QCheckBox(TrQ("클릭 위치를 조금씩 바꾸기 (±5px)"));
  posBox->setChecked(macro.JitterPx > 0);
  posBox->setObjectName("optPosJitter");

  QVBoxLayout* form = nullptr;
  auto* page = Column(0, &form);
  form->addWidget(Ui::Field(TrQ("속도"), speed));
  form->addWidget(Ui::Field(TrQ("단계 간격"), delay));
  form->addWidget(Ui::Field(TrQ("반복"), repeat));
  form->addWidget(Ui::Field(TrQ("반복 사이 쉬기"), gap));
  QVBoxLayout* extra = nullptr;
  auto* extraBox = Column(4, &extra);
  extra->addWidget(Ui::Text(TrQ("사람이 조작하는 것처럼 보이게 합니다."), 12, Ui::Secondary, std::nullopt, true));
  extra->addWidget(timeBox);
  extra->addWidget(posBox);
  form->addWidget(Ui::Field(TrQ("자연스럽게"), extraBox));
  form->addStretch(1);

  Macros::MacroEditing::Apply apply = [speed, delay, repeat, gap, timeBox, posBox](const Macro& m) {
    Macro out = m;
    out.Speed = static_cast<float>(Num(Ui::ComboKey(speed)));
    out.StepGapMs = Whole(Ui::ComboKey(delay));
    out.Repeat = static_cast<int32_t>(Whole(Ui::ComboKey(repeat)));
    out.RepeatPauseMs = Whole(Ui::ComboKey(gap));
    out.JitterMs = timeBox->isChecked() ? MacroOptions::TimeJitterMs : 0;
    out.JitterPx = posBox->isChecked() ? MacroOptions::PosJitterPx : 0;
    return out;
  };
  return {page, apply};
}

std::optional<Macro> RunOptions(QWidget* owner, const Macro& macro) {
  UI::Modal dialog(owner, TrQ("실행 옵션"), Q(macro.Name), G(Macros::MacroGlyphs::Options), std::nullopt, 520);
  dialog.setObjectName("macroRunOptions");
  auto [form, apply] = RunOptionsForm(&dialog, macro);
  dialog.SetContent(Scroll(form, 560));
  dialog.AddButton(TrQ("취소"), false);
  dialog.AddButton(TrQ("저장"), true);
  if (dialog.ShowModal() != true) return std::nullopt;
  return apply(macro);
}

}  // namespace Pylonar::MacroUi
