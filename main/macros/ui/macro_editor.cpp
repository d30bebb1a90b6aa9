// The macro editor: three pages on a private copy (steps, run options, timing), the closing
// guard and the one store write of a save.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "main/base/app.h"
#include "main/base/lang_count.h"
#include "main/macros/macro_options.h"
#include "main/macros/macro_store.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "platform/clock.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Macros::MacroEdit;
using Macros::MacroEditing;
using Macros::MacroGlyphs;
using Macros::MacroOptions;
using Macros::MacroTexts;
using UI::Ui;
using Kinds = MacroStep::Kinds;

namespace {

// A row that reports a press outside its buttons.
class PressRow : public QWidget {
 public:
  explicit PressRow(std::function<void()> press) : press_(std::move(press)) { setCursor(Qt::PointingHandCursor); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && press_) press_();
  }

 private:
  std::function<void()> press_;
};

QPushButton* ToolButton(QLayout* panel, const QString& text, const char* glyph, std::function<void()> action) {
  auto* b = Ui::Button(text, false, G(glyph));
  b->setContentsMargins(0, 0, 6, 6);
  Ui::Classed(b);
  QObject::connect(b, &QPushButton::clicked, b, [action] {
    try {
      action();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Macro editor: an edit failed: ") + e.what());
    }
  });
  panel->addWidget(b);
  return b;
}

class Editor : public QObject {
 public:
  Editor(UI::Modal* dialog, MacroView& view, const Macro& macro) : QObject(dialog), dialog_(dialog), view_(view), state_(macro) {}

  void Build() {
    hostId_ = view_.HostId();
    QVBoxLayout* content = nullptr;
    auto* root = Column(0, &content);
    // Tab bar.
    auto* bar = new QWidget;
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(3);
    const std::pair<std::string, const char*> tabs[3] = {
        {Lang::Tr("단계"), MacroGlyphs::Keyboard}, {Lang::Tr("실행 옵션"), MacroGlyphs::Options}, {Lang::Tr("시간"), MacroGlyphs::Clock}};
    for (int i = 0; i < 3; ++i) {
      auto* b = Ui::Button(Q(tabs[i].first), false, G(tabs[i].second));
      b->setObjectName(QString("editorTab%1").arg(i));
      QObject::connect(b, &QPushButton::clicked, this, [this, i] { SelectTab(i); });
      grid->addWidget(b, 0, i);
      grid->setColumnStretch(i, 1);
      tabButtons_.push_back(b);
    }
    auto* barFrame = Framed(bar, Ui::BandTone, Ui::Line, 12, 3, 3, 3, 3);
    content->addWidget(barFrame);
    content->addSpacing(12);

    // Steps page.
    QVBoxLayout* steps = nullptr;
    pages_.push_back(Column(8, &steps));
    summary_ = Ui::Text({}, 12.5, Ui::Secondary, std::nullopt, true);
    summary_->setObjectName("editorSummary");
    steps->addWidget(summary_);
    delayLine_ = Ui::Text({}, 12, Ui::HintTone, std::nullopt, true);
    steps->addWidget(delayLine_);
    auto* listBox = Column(4, &list_);
    auto* scroll = Scroll(listBox, 340, true);
    scroll->setObjectName("editorRows");
    steps->addWidget(scroll);
    auto* rowButtons = new QWidget;
    auto* rowFlow = new UI::FlowLayout(rowButtons, 0);
    up_ = ToolButton(rowFlow, TrQ("위로"), "\u2191", [this] { Op(MacroEditing::RowOp::Up); });
    down_ = ToolButton(rowFlow, TrQ("아래로"), "\u2193", [this] { Op(MacroEditing::RowOp::Down); });
    dup_ = ToolButton(rowFlow, TrQ("복제"), MacroGlyphs::Copy, [this] { Op(MacroEditing::RowOp::Duplicate); });
    edit_ = ToolButton(rowFlow, TrQ("편집"), MacroGlyphs::Edit, [this] { EditRow(); });
    skip_ = ToolButton(rowFlow, TrQ("건너뛰기"), "\u21B7", [this] { Op(MacroEditing::RowOp::Skip); });
    del_ = ToolButton(rowFlow, TrQ("삭제"), MacroGlyphs::Delete, [this] { Op(MacroEditing::RowOp::Delete); });
    del_->setStyleSheet("color: " + Ui::Danger.Color().name() + ";");
    steps->addWidget(rowButtons);
    auto* addButtons = new QWidget;
    auto* addFlow = new UI::FlowLayout(addButtons, 0);
    auto* addLabel = Ui::Text(TrQ("추가:"), 12.5, Ui::Secondary);
    addLabel->setContentsMargins(0, 0, 10, 0);
    addFlow->addWidget(addLabel);
    ToolButton(addFlow, TrQ("키"), MacroGlyphs::Keyboard, [this] { AddKey(); });
    ToolButton(addFlow, TrQ("글자"), MacroGlyphs::Text, [this] {
      auto t = AskText(dialog_);
      if (t.Ok) Insert({MacroStep(Kinds::TEXT, 0, 0, t.ClearFirst ? 1 : 0, t.Text, MacroOptions::NewStepDelayMs, false)});
    });
    ToolButton(addFlow, TrQ("클릭"), MacroGlyphs::Mouse, [this] {
      if (auto s = AskClick(dialog_, state_.Working, view_, {})) Insert(*s);
    });
    ToolButton(addFlow, TrQ("글자 클릭"), MacroGlyphs::ClickText, [this] {
      if (auto s = EditClickText(dialog_, view_, state_.Working, std::nullopt)) Insert({*s});
    });
    ToolButton(addFlow, TrQ("UI 요소"), MacroGlyphs::UiElement, [this] {
      if (auto s = AskUi(dialog_, view_, state_.Working, std::nullopt)) Insert({*s});
    });
    ToolButton(addFlow, TrQ("기다리기"), MacroGlyphs::Wait, [this] { AddWait(); });
    steps->addWidget(addButtons);
    drop_ = Ui::Button({}, false, G("\u2702"));
    drop_->setObjectName("editorDropMoves");
    QObject::connect(drop_, &QPushButton::clicked, this, [this] {
      state_.DropMoves();
      Rebuild();
    });
    steps->addWidget(drop_);

    auto [options, optionsApply] = RunOptionsForm(dialog_, state_.Working);
    state_.OptionsApply = optionsApply;
    pages_.push_back(Scroll(options, 470, true));
    auto [timing, timingApply] = TimingTab(dialog_, state_.Working, Macros::MacroStore::Instance().ForHost(hostId_));
    state_.TimingApply = timingApply;
    pages_.push_back(Scroll(timing, 470, true));
    for (QWidget* p : pages_) content->addWidget(p);
    dialog_->SetContent(root);
    Rebuild();
    SelectTab(0);
    dialog_->AddButton(TrQ("취소"), false);
    dialog_->AddButton(TrQ("저장"), true);
    dialog_->Closing.connect([this](bool& cancel) { Guard(cancel); });
    dialog_->Closed.connect([this] {
      if (dialog_->Result() == true) Save();
    });
  }

  MacroEditing& State() { return state_; }

 private:
  void SelectTab(int i) {
    for (int k = 0; k < 3; ++k) {
      pages_[k]->setVisible(k == i);
      UI::Tone fill = k == i ? Ui::Accent.WithAlpha(56) : UI::Tone::Fixed(0);
      UI::Tone border = k == i ? Ui::Accent.WithAlpha(153) : UI::Tone::Fixed(0);
      UI::Tone text = k == i ? Ui::Strong : Ui::Secondary;
      tabButtons_[k]->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; color: %3; "
                                            "border-radius: 10px; padding: 6px 8px; }")
                                        .arg(fill.Color().name(QColor::HexArgb), border.Color().name(QColor::HexArgb),
                                             text.Color().name()));
    }
    if (i == 0) {
      state_.ApplyPages();
      Rebuild();
    }
  }

  void Op(MacroEditing::RowOp op) {
    if (state_.Do(op)) Rebuild();
  }

  void Insert(const std::vector<MacroStep>& steps) {
    state_.Insert(steps);
    Rebuild();
  }

  void AddKey() {
    const auto& ask = view_.Program().askKey;
    if (!ask) return;
    auto key = ask(dialog_);
    if (!key || key->Vk <= 0) return;
    std::vector<int32_t> mods;
    if (key->Ctrl) mods.push_back(17);
    if (key->Alt) mods.push_back(18);
    if (key->Shift) mods.push_back(16);
    if (key->Win) mods.push_back(91);
    Insert(MacroEdit::KeyCombo(key->Vk, mods, MacroOptions::NewStepDelayMs));
  }

  void AddWait() {
    auto ms = AskSeconds(dialog_, TrQ("얼마나 기다릴까요?"), 1000);
    if (!ms) return;
    auto area = AskWaitArea(dialog_, view_, state_.Working, "");
    if (area) Insert({MacroStep(Kinds::WAIT_SCREEN, 0, 0, 0, *area, *ms, false)});
    else Insert({MacroStep(Kinds::WAIT, 0, 0, 0, "", *ms, false)});
  }

  void EditRow() {
    int32_t s = state_.Selected();
    if (!state_.IsEditableRow(s)) return;
    const MacroRow row = state_.Rows()[s];
    const MacroStep main = state_.Steps()[row.Main];
    if (main.Kind == Kinds::UI_CLICK) {
      if (auto n = AskUi(dialog_, view_, state_.Working, main)) state_.ReplaceStep(row.Main, *n);
    } else if (main.Kind == Kinds::CLICK_TEXT) {
      if (auto n = EditClickText(dialog_, view_, state_.Working, main)) state_.ReplaceStep(row.Main, *n);
    } else if (auto n = AskClick(dialog_, state_.Working, view_, {true, main.Arg1, main.Arg2}); n && !n->empty()) {
      state_.SetSteps(MacroEdit::MoveClick(state_.Steps(), row, (*n)[0].Arg1, (*n)[0].Arg2), s);
    }
    Rebuild();
  }

  void EditDelay(int32_t i) {
    bool wait = state_.IsWaitRow(i);
    const MacroRow row = state_.Rows()[i];
    auto ms = AskSeconds(dialog_, wait ? TrQ("기다리는 시간") : TrQ("이 단계 전에 쉬는 시간"),
                         MacroEdit::RowDelay(state_.Steps(), row));
    if (!ms) return;
    std::optional<std::optional<std::string>> area;
    if (wait) {
      const MacroStep& main = state_.Steps()[row.Main];
      area = AskWaitArea(dialog_, view_, state_.Working, main.Kind == Kinds::WAIT_SCREEN ? main.Text : "");
    }
    state_.SetRowDelay(i, *ms, area);
    Rebuild();
  }

  void Rebuild() {
    const Macro& w = state_.Working;
    const auto& steps = state_.Steps();
    int64_t total = 0;
    for (const auto& s : steps) total += s.DelayMs;
    summary_->SetFullText(Q(Lang::Tr("속도") + MacroTexts::Separator + MacroTexts::SpeedText(w.Speed) +
                            MacroTexts::Separator + Lang::Tr("반복") + MacroTexts::Separator +
                            MacroTexts::RepeatText(w.Repeat) + MacroTexts::Separator +
                            Lang::TrFormat("전체 {0}", MacroTexts::SecondsText(total))));
    delayLine_->setVisible(w.StepGapMs >= 1);
    delayLine_->SetFullText(w.StepGapMs >= 1
                                ? Q(Lang::TrFormat("모든 단계 전에 {0}씩 쉽니다.", MacroTexts::SecondsText(w.StepGapMs)))
                                : QString());
    state_.Select(state_.Selected());
    const auto& rows = state_.Rows();
    ClearLayout(list_);
    if (rows.empty()) {
      list_->addWidget(Ui::Text(TrQ("단계가 없습니다. 아래에서 추가하세요."), 13, Ui::Secondary, std::nullopt, true));
    }
    auto captions = MacroTexts::RowCaptions(steps, rows);
    for (int32_t i = 0; i < static_cast<int32_t>(rows.size()); ++i) {
      bool wait = state_.IsWaitRow(i);
      int64_t delay = MacroEdit::RowDelay(steps, rows[i]);
      auto* delayButton = new QPushButton(Q((wait ? "" : "+") + MacroTexts::SecondsText(delay)));
      delayButton->setFont(Ui::FontOf(11.5));
      delayButton->setMinimumWidth(64);
      bool accent = wait || (w.StepGapMs < 1 && i > 0);
      delayButton->setStyleSheet(QString("QPushButton { color: %1; padding: 2px 8px; }")
                                     .arg((accent ? Ui::AccentText : Ui::Muted).Color().name()));
      delayButton->setToolTip(wait ? TrQ("기다리는 시간을 바꿉니다") : TrQ("이 단계 전에 쉬는 시간을 바꿉니다"));
      QObject::connect(delayButton, &QPushButton::clicked, this, [this, i] { EditDelay(i); });
      auto* holder = new PressRow([this, i] {
        state_.Select(state_.Selected() == i ? -1 : i);
        QMetaObject::invokeMethod(this, [this] { Rebuild(); }, Qt::QueuedConnection);
      });
      auto* box = new QVBoxLayout(holder);
      box->setContentsMargins(0, 0, 0, 0);
      box->addWidget(RowView(steps, rows[i], Q(captions[i]), delayButton, i == state_.Selected(), i + 1, std::nullopt));
      holder->setObjectName(QString("editorRow%1").arg(i));
      list_->addWidget(holder);
    }
    list_->addStretch(1);
    int32_t sel = state_.Selected(), n = static_cast<int32_t>(rows.size());
    bool any = sel >= 0;
    for (auto* b : {up_, down_, dup_, edit_, skip_, del_}) b->setEnabled(any);
    up_->setEnabled(any && sel > 0);
    down_->setEnabled(any && sel < n - 1);
    edit_->setVisible(any && state_.IsEditableRow(sel));
    skip_->setText(any && MacroEdit::RowDisabled(steps, rows[sel]) ? TrQ("다시 실행하기") : TrQ("건너뛰기"));
    int32_t moves = MacroEdit::CountMoves(steps);
    drop_->setVisible(moves > 0);
    if (moves > 0) {
      auto dropped = MacroEdit::DropMoves(steps);
      int64_t after = 0;
      for (const auto& s : dropped) after += s.DelayMs;
      drop_->setText(Q(Base::LangCount::Tr("마우스 이동 {0}개 빼기", moves) + MacroTexts::Separator +
                       Lang::TrFormat("{0}행 → {1}행, {2} → {3}", n, MacroEdit::Analyze(dropped).size(),
                                      MacroTexts::SecondsText(total), MacroTexts::SecondsText(after))));
    }
  }

  void Guard(bool& cancel) {
    if (saving_ || dialog_->Result() == true || !state_.HasChanges()) return;
    if (!UI::Dialogs::Ask(dialog_, TrQ("바뀐 내용을 버릴까요?"), Q(state_.Initial().Name), TrQ("버리기"), true))
      cancel = true;
  }

  void Save() {
    saving_ = true;
    if (auto m = state_.SaveResult(Sys::UnixMs())) {
      Macros::MacroStore::Instance().Replace(hostId_, *m);
      Base::App::Log("Macro saved from the editor: " + m->Name);
    }
  }

  UI::Modal* dialog_;
  MacroView& view_;
  MacroEditing state_;
  std::string hostId_;
  std::vector<QPushButton*> tabButtons_;
  std::vector<QWidget*> pages_;
  UI::TextBlock* summary_ = nullptr;
  UI::TextBlock* delayLine_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QPushButton *up_ = nullptr, *down_ = nullptr, *dup_ = nullptr, *edit_ = nullptr, *skip_ = nullptr, *del_ = nullptr;
  QPushButton* drop_ = nullptr;
  bool saving_ = false;
};

UI::Modal* MakeEditor(QWidget* owner, MacroView& view, const Macro& macro) {
  auto* dialog = new UI::Modal(owner, TrQ("매크로 편집"), Q(macro.Name), G(MacroGlyphs::Edit), std::nullopt, 640);
  dialog->setObjectName("macroEditor");
  auto* editor = new Editor(dialog, view, macro);
  editor->Build();
  Base::App::Log("Macro editor opened for " + view.HostTitle());
  return dialog;
}

}  // namespace

void EditMacro(QWidget* owner, MacroView& view, const Macro& macro, QWidget* parent) {
  UI::Modal* dialog = MakeEditor(parent ? parent : owner, view, macro);
  dialog->ShowModal();
  delete dialog;
}

UI::Modal* OpenEditor(QWidget* owner, MacroView& view, const Macro& macro, std::function<void()> done) {
  UI::Modal* dialog = MakeEditor(owner, view, macro);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (done) dialog->Closed.connect([done] { done(); });
  dialog->show();
  return dialog;
}

}  // namespace Pylonar::MacroUi
