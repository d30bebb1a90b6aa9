// The session's macro button and menu, recording and its save dialog, runs with their checks
// and the schedule timer.
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWidgetAction>

#include "main/base/app.h"
#include "main/base/lang_count.h"
#include "main/macros/macro_store.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "platform/clock.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Base::LangCount;
using Macros::MacroEdit;
using Macros::MacroGlyphs;
using Macros::MacroSummary;
using Macros::MacroTexts;
using UI::Ui;

// Runs the session side of macros: a press of the button saves a running recording, stops a
// running playback or fills the menu, tested in that order. The menu leads to Run, StartRecording
// or the macro list, and SaveRecording adds to the store that the next menu reads. Run asks its
// question before it plays, and StartScheduler has a timer hand spans of time to the scheduler.
// The menu handlers hold the view by reference, so it must live as long as the anchor they are
// tied to.
void MacroButton(QWidget* owner, MacroView& view, QMenu& menu) {
  if (view.Recording()) {
    SaveRecording(owner, view);
    return;
  }
  if (view.Playing()) {
    view.Stop();
    return;
  }
  SessionMenu(owner, view, menu);
}

void SessionMenu(QWidget* owner, MacroView& view, QMenu& menu) {
  auto macros = Macros::MacroStore::Instance().ForHost(view.HostId());
  for (const Macro& m : macros) {
    auto* item = new QWidget;
    item->setMinimumWidth(260);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(10, 4, 10, 4);
    row->addWidget(Ui::IconText(G(MacroGlyphs::Play), 13, Ui::AccentText));
    auto* name = Ui::Text(Q(m.Name), 13.5, Ui::Strong);
    // The name is the user's own text, so markup in it is shown as typed.
    name->setTextFormat(Qt::PlainText);
    row->addWidget(name, 1);
    row->addSpacing(16);
    row->addWidget(Ui::Text(Q(MacroTexts::SummaryText(m.Steps)), 12, Ui::Secondary));
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(item);
    // The widget draws the entry; the text is set as well, so code that reads the action still
    // finds the name.
    action->setText(Q(m.Name));
    // The macro is copied, because the list it comes from ends with this function while the menu
    // is used later. A click therefore plays the macro as it was when the menu was filled. With
    // the anchor as context, the connection goes when the anchor does.
    QObject::connect(action, &QAction::triggered, view.Anchor(), [owner, &view, m] { Run(owner, view, m, Macros::MacroLog::Vias::DIRECT); });
    menu.addAction(action);
  }
  if (macros.empty()) menu.addAction(TrQ("저장된 매크로가 없습니다"))->setEnabled(false);
  menu.addSeparator();
  auto* record = menu.addAction(G(MacroGlyphs::Record) + "  " + TrQ("새로 녹화"));
  QObject::connect(record, &QAction::triggered, view.Anchor(), [owner, &view] { StartRecording(owner, view); });
  auto* manage = menu.addAction(G(MacroGlyphs::Log) + "  " + TrQ("매크로 관리"));
  QObject::connect(manage, &QAction::triggered, view.Anchor(), [owner, &view] { MacroList(owner, view); });
}

void StartRecording(QWidget* /*owner*/, MacroView& view) {
  // Playback is stopped first, so a recording does not start on top of it.
  if (view.Playing()) view.Stop();
  view.StartRecording();
  Base::App::Log("Macro recording started for " + view.HostTitle());
  view.Notify(Lang::Tr("매크로 녹화를 시작했습니다.") + MacroTexts::Separator +
                  Lang::Tr("끝내려면 매크로 버튼을 다시 누르세요."),
              MacroGlyphs::Record, 4500);
  view.FocusSurface();
}

// Recording stops before the dialog opens, so what is typed there does not become steps. The
// dialog itself stores nothing: its save buttons fill built, and the store is changed after it has
// closed. Leaving without one of them drops the steps.
void SaveRecording(QWidget* owner, MacroView& view) {
  auto steps = view.StopRecording();
  Base::App::Log("Macro recording ended with " + std::to_string(steps.size()) + " steps");
  if (steps.empty()) {
    view.Notify(Lang::Tr("녹화된 입력이 없습니다."), MacroGlyphs::Record, 4500);
    return;
  }
  auto rows = MacroEdit::Analyze(steps);
  MacroSummary summary = MacroSummary::Of(steps);
  // The first suggestion fills the name field and also stands in for a blank name, so the list
  // must hold at least one.
  auto suggestions = MacroTexts::NameSuggestions(steps, Sys::UnixMs());
  UI::Modal dialog(owner, TrQ("녹화한 매크로 저장"),
                   Q(LangCount::Tr("단계 {0}개", static_cast<int64_t>(rows.size())) + MacroTexts::Separator +
                     MacroTexts::SummaryText(steps)),
                   G(MacroGlyphs::Record), Ui::Danger, 520);
  dialog.setObjectName("macroSaveRecording");
  QVBoxLayout* v = nullptr;
  auto* content = Column(12, &v);
  auto* tiles = new QGridLayout;
  tiles->setSpacing(0);
  const std::tuple<int32_t, const char*, std::string> stats[4] = {{summary.Keys, MacroGlyphs::Keyboard, Lang::Tr("키")},
                                                                   {summary.Texts, MacroGlyphs::Text, Lang::Tr("글자")},
                                                                   {summary.Clicks, MacroGlyphs::Mouse, Lang::Tr("클릭")},
                                                                   {summary.Wheels, MacroGlyphs::Wheel, Lang::Tr("휠")}};
  for (int i = 0; i < 4; ++i) {
    auto [count, glyph, label] = stats[i];
    bool active = count > 0;
    QVBoxLayout* t = nullptr;
    auto* tile = Column(2, &t);
    t->addWidget(Ui::IconText(G(glyph), 14, active ? Ui::AccentText : Ui::Secondary));
    t->addWidget(Ui::Text(QString::number(count), 18, active ? Ui::Strong : Ui::Secondary, active ? 700 : 400));
    t->addWidget(Ui::Text(Q(label), 11.5, Ui::Secondary));
    auto* frame = Framed(tile, active ? Ui::Accent.WithAlpha(40) : Ui::BandTone,
                         active ? Ui::Accent.WithAlpha(114) : Ui::Line, 12, 12, 8, 12, 8);
    frame->setObjectName(active ? "statActive" : "statIdle");
    auto* holder = new QWidget;
    auto* hb = new QHBoxLayout(holder);
    // The grid has no spacing; each tile brings its own gap on the right, so the four columns stay
    // equally wide.
    hb->setContentsMargins(0, 0, 6, 0);
    hb->addWidget(frame);
    tiles->addWidget(holder, 0, i);
    tiles->setColumnStretch(i, 1);
  }
  v->addLayout(tiles);
  v->addWidget(RowList(steps, rows, 220));
  auto* name = Ui::Input(Q(suggestions.front()), TrQ("매크로 이름"));
  // QLineEdit applies this limit to text set by code too, so a clicked suggestion is cut to the
  // same length.
  name->setMaxLength(static_cast<int>(MacroTexts::SuggestionChars));
  name->setObjectName("saveName");
  v->addWidget(Ui::Field(TrQ("이름"), name));
  auto* chips = new QWidget;
  chips->setContentsMargins(0, -6, 0, 0);
  auto* flow = new UI::FlowLayout(chips, 6);
  auto* label = Ui::Text(TrQ("추천:"), 12, Ui::Secondary);
  label->setContentsMargins(2, 0, 8, 4);
  flow->addWidget(label);
  for (const auto& s : suggestions) {
    auto* b = new QPushButton(Q(s));
    b->setFont(Ui::FontOf(12));
    b->setObjectName("saveSuggestion");
    Ui::Classed(Ui::StyleClasses::Key, b);
    QObject::connect(b, &QPushButton::clicked, name, [name, s] {
      name->setText(Q(s));
      name->setFocus();
    });
    flow->addWidget(b);
  }
  v->addWidget(chips);
  dialog.SetContent(content);
  // Taken before the dialog opens, so the macro keeps this size even if the session's screen
  // changes while the user is naming it.
  const auto frame = view.FrameSize();
  const auto w = frame.first, h = frame.second;
  std::optional<Macro> built;
  bool openEditor = false;
  // A name of spaces trims to nothing and takes the first suggestion. The values below it have no
  // controls in this dialog.
  auto build = [&] {
    std::string typed = name->text().trimmed().toStdString();
    Macro m;
    m.Id = Macro::NewId();
    m.Name = typed.empty() ? suggestions.front() : typed;
    m.Steps = steps;
    m.ScreenWidth = w, m.ScreenHeight = h;
    m.Speed = 1.0f;
    m.StepGapMs = 0;
    m.Repeat = 1;
    m.RepeatPauseMs = 500;
    m.ChainDelayMs = 1000;
    built = m;
  };
  dialog.AddButton(TrQ("버리기"), false);
  dialog.AddButton(TrQ("저장하고 편집"), false, [&] {
    build();
    openEditor = true;
  }, std::nullopt, true, true);
  dialog.AddButton(TrQ("저장"), true, [&] { build(); });
  // A zero timer fires once ShowModal runs its event loop, so focus and selection are set when the
  // dialog is up and a typed name replaces the suggestion.
  QTimer::singleShot(0, name, [name] {
    name->setFocus();
    name->selectAll();
  });
  dialog.ShowModal();
  if (built) {
    Macros::MacroStore::Instance().Add(view.HostId(), *built);
    view.Notify(Lang::Tr("매크로를 저장했습니다."), MacroGlyphs::Play, 4500);
    // Stored before the editor opens, so the editor works on a macro the store already knows.
    if (openEditor) EditMacro(owner, view, *built);
  }
  view.FocusSurface();
}

// Returns false only when the user refuses; otherwise the macro has been handed to Play.
// CheckScreen gives a single code, so one run asks at most one question: 0 plays at once, 1 stands
// for a macro copied from another host, and other codes for a screen of another shape.
bool Run(QWidget* owner, MacroView& view, const Macro& macro, Macros::MacroLog::Vias via) {
  auto [w, h] = view.FrameSize();
  int32_t fit = macro.CheckScreen(w, h);
  Macro toPlay = macro;
  if (fit != 0) {
    QString message =
        fit == 1 ? Q(Lang::TrFormat("이 매크로는 {0}에서 복사했습니다. {1}에서도 그대로 실행할까요?", macro.FromHost,
                                    view.HostTitle()))
                 : Q(Lang::TrFormat("녹화한 화면({0}×{1})과 지금 화면({2}×{3})의 비율이 다릅니다. 클릭 위치가 어긋날 수 "
                                    "있습니다. 실행할까요?",
                                    macro.ScreenWidth, macro.ScreenHeight, w, h));
    if (!UI::Dialogs::Ask(owner, Q(Lang::TrFormat("{0} 실행", macro.Name)), message, TrQ("실행"), false)) return false;
    // Only the answer about a copied macro is remembered, by writing the emptied FromHost to the
    // store. A yes to the shape question changes nothing, so it can come up again on the next run.
    if (fit == 1) {
      toPlay.FromHost.clear();
      Macros::MacroStore::Instance().Replace(view.HostId(), toPlay);
    }
  }
  view.FocusSurface();
  view.Play(toPlay, via);
  return true;
}

// Each tick passes on the span since the tick before, so the spans join up: started at 10,000 ms
// with ticks at 40,000 and 70,000, they are 10,000 to 40,000 and 40,000 to 70,000. Time before the
// start is not covered. The timer belongs to owner and goes with it.
QTimer* StartScheduler(QWidget* owner, Macros::MacroScheduler::Sessions sessions) {
  auto* timer = new QTimer(owner);
  // Shared, because the handler outlives this function and must keep the time from one tick to the
  // next.
  auto last = std::make_shared<int64_t>(Sys::UnixMs());
  QObject::connect(timer, &QTimer::timeout, timer, [sessions, last] {
    int64_t now = Sys::UnixMs();
    // An exception must not escape into Qt's event loop. The time moves on after a failure too, so
    // the failed span is not tried again.
    try {
      Macros::MacroScheduler::RunDue(sessions, *last, now);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Macro schedule tick failed: ") + e.what());
    }
    *last = now;
  });
  timer->start(static_cast<int>(Macros::MacroScheduler::TickMs));
  return timer;
}

}  // namespace Pylonar::MacroUi
