/*
 * Draws the macro dialog of one RdpView and turns its buttons into calls on that view's MacroRun.
 * The panel keeps no playback state of its own: Refresh reads the runner on opening, after its
 * buttons act and every RefreshMs, then rewrites the status line, the buttons and, through
 * RebuildList, the rows. The view is held by a QPointer, so a panel that outlives it finds null
 * and closes itself. A run button carries only a macro name, which Run looks up in the store when
 * pressed.
 */
#include "main/rdp/session/macro_panel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/macros/macro_store.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/ui/q_text.h"
#include "main/kit/ui.h"

namespace Pylonar::Rdp {

using Base::Lang;

MacroPanel::MacroPanel(QWidget* owner, RdpView* view)
    : UI::Modal(owner, Q(Lang::Tr("매크로")), Q(view->Host().Title()), QString(QChar(0x2630)), std::nullopt, 440),
      view_(view) {
  // Closing destroys the panel, so a pointer returned by Show is good only until then.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  status_ = UI::Ui::Text(QString(), 12.5, UI::Ui::Muted, std::nullopt, true);
  column->addWidget(status_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  record_ = UI::Ui::Button(QString(), false);
  QObject::connect(record_, &QPushButton::clicked, this, [this] { PressRecord(); });
  stop_ = UI::Ui::Button(Q(Lang::Tr("실행 멈추기")), false);
  QObject::connect(stop_, &QPushButton::clicked, this, [this] { PressStop(); });
  row->addWidget(record_);
  row->addWidget(stop_);
  row->addStretch(1);
  column->addLayout(row);
  column->addWidget(UI::Ui::Text(Q(Lang::Tr("이 호스트의 매크로")), 13.5, UI::Ui::Strong, 600));
  list_ = new QVBoxLayout;
  list_->setSpacing(6);
  column->addLayout(list_);
  SetContent(content);
  AddButton(Q(Lang::Tr("닫기")), false);
  // Fills the panel before it is first shown instead of one timer period later; the status line,
  // both buttons and list_ must exist by now.
  Refresh();
  timer_.Start(RefreshMs, RefreshMs, [this] { Refresh(); });
}

MacroPanel::~MacroPanel() { timer_.Stop(); }

MacroPanel* MacroPanel::Show(QWidget* owner, RdpView* view) {
  for (auto* p : owner ? owner->findChildren<MacroPanel*>() : QList<MacroPanel*>())
    if (p->view_ == view) {
      p->raise();
      p->activateWindow();
      return p;
    }
  auto* p = new MacroPanel(owner ? owner : view, view);
  Base::App::Log("RDP macro panel opened for " + view->Host().Title());
  p->show();
  return p;
}

void MacroPanel::Refresh() {
  if (!view_) {
    close();
    return;
  }
  MacroRun& run = view_->Macros();
  bool recording = run.Recording(), playing = run.Playing();
  std::string text;
  if (recording) {
    text = Lang::TrFormat("녹화 중: 단계 {0}개", run.Recorded().size());
  } else if (playing) {
    // Until the first step is reached the progress is all zeros, so the line can briefly read 0/0.
    auto p = run.CurrentProgress();
    text = Lang::TrFormat("실행 중: {0} · {1}/{2}행 · {3}회째", run.RunningName(), p.Row, p.Rows, p.Pass);
  } else {
    text = view_->IsLive() ? Lang::Tr("실행 중인 매크로가 없습니다") : Lang::Tr("세션이 연결되어 있지 않습니다");
  }
  status_->SetFullText(Q(text));
  record_->setText(Q(recording ? Lang::Tr("녹화 끝내고 저장") : Lang::Tr("녹화 시작")));
  // Stays enabled during a recording even when the session has dropped, so what was recorded can
  // still be saved; starting one needs a live session.
  record_->setEnabled(recording || view_->IsLive());
  stop_->setEnabled(playing);
  RebuildList();
  // Set on each refresh, since new buttons do not have this state yet and old ones may have
  // outlived a change of it. Playback does not disable them: Play stops the running macro first.
  for (auto& [name, b] : runs_) b->setEnabled(view_->IsLive() && !recording);
}

void MacroPanel::RebuildList() {
  auto macros = Macros::MacroStore::Instance().ForHost(view_->Host().Id);
  std::string ids;
  for (const auto& m : macros) ids += m.Id + "\n" + m.Name + "\n";
  if (ids == shownIds_) return;
  shownIds_ = ids;
  // Cleared before the widgets go, since it holds bare pointers to their buttons.
  runs_.clear();
  while (QLayoutItem* item = list_->takeAt(0)) {
    // Deleting a layout item leaves its widget alive, so both are deleted; a row's widget takes
    // its labels and button with it.
    delete item->widget();
    delete item;
  }
  if (macros.empty()) {
    list_->addWidget(UI::Ui::Text(Q(Lang::Tr("저장된 매크로가 없습니다. 녹화해서 만드세요.")), 12.5, UI::Ui::Muted,
                                  std::nullopt, true));
    return;
  }
  for (const auto& m : macros) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = UI::Ui::Text(Q(m.Name), 13, UI::Ui::Strong);
    row->addWidget(name, 1);
    row->addWidget(UI::Ui::Text(Q(Lang::TrFormat("단계 {0}개", m.Steps.size())), 12, UI::Ui::Muted));
    auto* run = UI::Ui::Button(Q(Lang::Tr("실행")), true);
    // The name is copied into the handler because macros ends with this call.
    QObject::connect(run, &QPushButton::clicked, this, [this, name = m.Name] { Run(name); });
    row->addWidget(run);
    runs_.push_back({m.Name, run});
    list_->addWidget(line);
  }
}

std::string MacroPanel::StatusText() const { return status_->FullText().toStdString(); }

std::vector<std::string> MacroPanel::MacroNames() const {
  std::vector<std::string> out;
  for (const auto& [name, b] : runs_) out.push_back(name);
  return out;
}

void MacroPanel::PressRecord() {
  if (!view_) return;
  if (view_->Macros().Recording()) view_->SaveRecording();
  else if (view_->IsLive()) view_->Macros().StartRecording();
  Refresh();
}

void MacroPanel::PressStop() {
  if (view_) view_->Macros().Stop();
  Refresh();
}

// True means playback was started, not that it has finished.
bool MacroPanel::Run(const std::string& name) {
  if (!view_ || !view_->IsLive()) return false;
  for (const auto& m : Macros::MacroStore::Instance().ForHost(view_->Host().Id))
    if (m.Name == name) {
      view_->Macros().Play(m, Macros::MacroLog::Vias::DIRECT);
      Refresh();
      return true;
    }
  return false;
}

}  // namespace Pylonar::Rdp
