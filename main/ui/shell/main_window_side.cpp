#include "main/ui/shell/main_window_side.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

using Base::Prefs;

MainWindowSide::MainWindowSide(QWidget* window, QWidget* body, QHBoxLayout* row) : row_(row) {
  column_ = new QWidget(body);
  auto* stack = new QVBoxLayout(column_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  panel_ = new SidePanelFrame(Tr("저장된 컴퓨터"), column_);
  rail_ = new Surface(Ui::BandTone, column_);
  rail_->hide();
  stack->addWidget(panel_, 1);
  stack->addWidget(rail_, 1);
  row->addWidget(column_);
  splitter_ = new SideSplitter(window, *this);
  row->addWidget(splitter_);
}

void MainWindowSide::BuildSwitch(QWidget* body) {
  switchBand_ = new Surface(Ui::BandTone, body);
  auto* band = new QHBoxLayout(switchBand_);
  band->setContentsMargins(12, 8, 12, 6);
  auto* segmented = new QWidget(switchBand_);
  auto* seg = new QHBoxLayout(segmented);
  seg->setContentsMargins(0, 0, 0, 0);
  seg->setSpacing(4);
  for (int i = 0; i < 2; ++i) {
    auto* b = new QToolButton(segmented);
    b->setText(i == 0 ? Tr("저장된 컴퓨터") : Tr("홈"));
    b->setCheckable(true);
    b->setProperty("tool", true);
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QToolButton::clicked, switchBand_, [this, i] { SwitchChanged(i); });
    seg->addWidget(b);
    segments_.push_back(b);
  }
  band->addStretch(1);
  band->addWidget(segmented);
  band->addStretch(1);
  switchBand_->hide();
}

void MainWindowSide::PlaceSwitch(QWidget* body) {
  if (switchBand_->isVisible()) switchBand_->setGeometry(0, 0, body->width(), switchBand_->sizeHint().height());
}

const SideLayout& MainWindowSide::Layout(const Facts& facts, QWidget* body) {
  SideInput in;
  in.width = facts.width;
  in.sideWidth = Prefs::GetNumber(SideWidthKey, SideRules::DefaultWidth);
  in.tabCurrent = facts.tabCurrent;
  in.fullScreen = facts.fullScreen;
  in.keepSidePanel = Prefs::GetBool(KeepSidePanelKey, false);
  in.edgePeek = Prefs::GetBool(EdgePeekKey, false);
  in.sideViewHome = Prefs::GetString(SideViewKey, SideRules::VaultWord) == SideRules::HomeWord;
  bool panel = Prefs::GetBool(SessionSidePanelKey, true);
  in.sessionMode = Prefs::GetString(SessionSideModeKey, panel ? SideRules::Panel : SideRules::Hidden);
  side_ = SideRules::Layout(in);
  const SideLayout& o = side_;
  panel_->setVisible(o.sideShown);
  rail_->setVisible(o.railShown);
  column_->setVisible(o.sideShown || o.railShown);
  splitter_->setVisible(o.splitterShown);
  splitter_->SetDivider(o.dividerShown);
  if (o.sideStretch) {
    column_->setMinimumWidth(static_cast<int>(o.sideMinimum));
    column_->setMaximumWidth(QWIDGETSIZE_MAX);
    row_->setStretchFactor(column_, 1);
  } else {
    int w = static_cast<int>(o.sideColumn);
    column_->setMinimumWidth(w);
    column_->setMaximumWidth(w);
    row_->setStretchFactor(column_, 0);
  }
  // The selector: a band across the top of the side list, or floating over the home page.
  switchBand_->setVisible(o.switchShown);
  if (o.switchShown) {
    segments_[0]->setChecked(!o.switchIndexHome);
    segments_[1]->setChecked(o.switchIndexHome);
    static_cast<Surface*>(switchBand_)->SetFill(o.segmentFloats ? std::nullopt : std::optional<Tone>(Ui::BandTone));
    switchBand_->setGeometry(0, 0, body->width(), switchBand_->sizeHint().height());
    switchBand_->raise();
    static_cast<SidePanelFrame*>(panel_)->SetTopInset(o.segmentFloats ? 0 : switchBand_->height());
  } else {
    static_cast<SidePanelFrame*>(panel_)->SetTopInset(0);
  }
  return side_;
}

void MainWindowSide::SetPeekWatch(std::function<void(bool)> watch) {
  peekWatch_ = std::move(watch);
  if (peekWatch_ && peekWatching_) peekWatch_(true);
}

void MainWindowSide::TellPeek() {
  if (side_.peekWatch == peekWatching_) return;
  peekWatching_ = side_.peekWatch;
  if (peekWatch_) peekWatch_(peekWatching_);
}

void MainWindowSide::StoreMode(const std::string& mode) {
  Prefs::SetString(SessionSideModeKey, mode);
  Prefs::SetBool(SessionSidePanelKey, mode != SideRules::Hidden);
}

std::string MainWindowSide::NextMode() {
  bool panel = Prefs::GetBool(SessionSidePanelKey, true);
  return SideRules::NextMode(Prefs::GetString(SessionSideModeKey, panel ? SideRules::Panel : SideRules::Hidden));
}

void MainWindowSide::SwitchChanged(int index) {
  std::string word = index == 1 ? SideRules::HomeWord : SideRules::VaultWord;
  Prefs::SetString(SideViewKey, word);
  Base::App::Log("Side view: " + word);
  if (relayout_) relayout_();
}

void MainWindowSide::Dragged(double width, bool done) {
  int w = static_cast<int>(std::clamp(width, SideRules::MinColumn, 4000.0));
  column_->setMinimumWidth(w);
  column_->setMaximumWidth(w);
  if (done) Prefs::SetNumber(SideWidthKey, w);
}

void MainWindowSide::Reset() {
  Prefs::SetNumber(SideWidthKey, SideRules::DefaultWidth);
  if (relayout_) relayout_();
}

int MainWindowSide::Width() const { return column_->isVisible() ? column_->width() : 0; }

void MainWindowSide::SetPanelContent(QWidget* content) { static_cast<SidePanelFrame*>(panel_)->SetContent(content); }

void MainWindowSide::SetRailContent(QWidget* content) {
  auto* box = rail_->layout() ? rail_->layout() : new QVBoxLayout(rail_);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(content);
}

}  // namespace Pylonar::UI
