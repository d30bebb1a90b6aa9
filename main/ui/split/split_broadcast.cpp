// The split view's broadcast typing: the toolbar's tool, the bar above the panes with its line
// and snippets, the panes' frames that show who receives, and the common size of RDP panes.
#include "main/ui/split/split_view.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/ssh/session/ssh_view.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/sessions/session_kinds.h"
#include "main/ui/split/split_view_parts.h"

namespace Pylonar::UI {

using namespace SplitShared;

namespace {

// Enter in the broadcast line sends it.
class EnterFilter : public QObject {
 public:
  EnterFilter(QObject* parent, std::function<void()> enter) : QObject(parent), enter_(std::move(enter)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    enter_();
    return true;
  }

 private:
  std::function<void()> enter_;
};

}  // namespace

// ---- broadcast ------------------------------------------------------------------------------

void SplitView::SetBroadcast(bool on) {
  broadcastOn_ = on;
  if (!on) broadcastTyping_ = false;
  RefreshBroadcast();
}

void SplitView::SetBroadcastTyping(bool on) {
  broadcastTyping_ = broadcastOn_ && on;
  RefreshBroadcast();
}

void SplitView::ToggleBroadcastPane(Tab* tab) {
  if (!tab || !w_) return;
  bool out = !excluded_.erase(tab->Id);
  if (out) excluded_.insert(tab->Id);
  Base::App::Log("Broadcast " + std::string(out ? "leaves out " : "takes in ") + w_->TabTitle(tab, true));
  RefreshBroadcast();
}

std::optional<BarTool> SplitView::BroadcastTool() {
  if (!w_ || w_->SplitSet.size() < 2 || !InSplit(w_->CurrentTab())) return std::nullopt;
  int ssh = 0, rdp = 0;
  for (auto* t : w_->SplitSet) {
    ssh += SessionKinds::Ssh(t->View.get()) != nullptr;
    rdp += SessionKinds::Rdp(t->View.get()) != nullptr;
  }
  if (ssh < 2 && rdp < 2) return std::nullopt;
  BarTool tool;
  tool.id = "broadcast";
  tool.glyph = Glyph(BroadcastGlyph);
  tool.label = broadcastOn_ ? Tr("동시 입력 끄기") : Tr("동시 입력");
  tool.tooltip = broadcastOn_ ? Tr("동시 입력을 끕니다") : Tr("여러 창에 한 번에 입력합니다");
  tool.tone = Ui::WarningTone;
  tool.active = broadcastOn_;
  tool.action = [self = QPointer<SplitView>(this), rdp] {
    if (!self) return;
    self->SetBroadcast(!self->broadcastOn_);
    if (self->broadcastOn_ && rdp >= 2 && self->w_)
      self->w_->Notify(Tr("원격 데스크톱 창들이 같은 크기로 맞춰집니다"), Glyph(BroadcastGlyph), std::nullopt, 4500);
  };
  return tool;
}

void SplitView::RenderBroadcastBar() {
  if (!w_) return;
  QWidget* host = w_->Panels().TopPanelHost();
  if (!host) return;
  int ssh = 0, targets = 0;
  for (auto* t : w_->SplitSet)
    if (SessionKinds::Ssh(t->View.get())) {
      ++ssh;
      targets += !excluded_.count(t->Id);
    }
  bool shown = broadcastOn_ && !w_->IsFullScreen && ssh > 1;
  host->setVisible(shown);
  if (!shown) return;
  QLayout* box = host->layout();
  if (barBuilt_ && targets == barTargets_ && broadcastTyping_ == barTyping_ && box->count() > 0) return;
  barBuilt_ = true;
  barTargets_ = targets;
  barTyping_ = broadcastTyping_;
  while (auto* item = box->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      if (input_ && input_->parentWidget() == old) input_->setParent(nullptr);
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
  if (!input_) {
    input_ = Ui::Input(QString(), Tr("모든 창에 보낼 명령을 입력하고 Enter"));
    input_->setObjectName("BroadcastInput");
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(12.5 * 0.75);
    input_->setFont(mono);
    input_->setTextMargins(9, 5, 9, 5);
    input_->installEventFilter(new EnterFilter(input_, [self = QPointer<SplitView>(this)] {
      if (!self || !self->input_) return;
      std::string text = self->input_->text().toStdString();
      self->SendToTargets(text);
      self->input_->clear();
    }));
  }
  auto* bar = new QWidget(host);
  bar->setObjectName("BroadcastBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 4, 10, 6);
  row->setSpacing(0);
  auto* count = Ui::Text(QString::fromStdString(Base::Lang::TrFormat(
                             broadcastTyping_ ? "타자도 {0}개 창에 보냅니다" : "{0}개 창에 보냅니다", targets)),
                         12, Ui::WarningTone, 600);
  count->setObjectName("BroadcastCount");
  count->setContentsMargins(0, 0, 10, 0);
  row->addWidget(count, 0, Qt::AlignVCenter);
  input_->setParent(bar);
  row->addWidget(input_, 1);
  auto* snippets = Ui::Button(Tr("스니펫") + QStringLiteral(" ▾"), false);
  snippets->setObjectName("BroadcastSnippets");
  snippets->setProperty("class", "small");
  QObject::connect(snippets, &QPushButton::clicked, snippets, [self = QPointer<SplitView>(this), snippets] {
    if (!self) return;
    auto* m = new QMenu(snippets);
    m->setAttribute(Qt::WA_DeleteOnClose);
    auto list = self->neighbours_.snippets ? self->neighbours_.snippets() : std::vector<std::pair<std::string, std::string>>{};
    for (const auto& [title, text] : list) {
      QString header = title.empty() ? QString::fromStdString(text) : QString::fromStdString(title + " · " + text);
      m->addAction(header, m, [self, text = text] {
        if (!self || !self->input_) return;
        self->input_->setText(QString::fromStdString(text));
        self->input_->setCursorPosition(self->input_->text().size());
        self->input_->setFocus();
      });
    }
    if (list.empty()) m->addAction(Tr("저장된 스니펫이 없습니다"))->setEnabled(false);
    m->popup(snippets->mapToGlobal(QPoint(snippets->width() - m->sizeHint().width(), snippets->height())));
  });
  auto* holder = new QWidget(bar);
  auto* hrow = new QHBoxLayout(holder);
  hrow->setContentsMargins(8, 0, 0, 0);
  hrow->addWidget(snippets);
  row->addWidget(holder, 0, Qt::AlignVCenter);
  auto* typing = new Switch(Tr("타자도 보내기"), broadcastTyping_, bar);
  typing->setObjectName("BroadcastTyping");
  typing->setToolTip(Tr("한 창에 치는 글자를 다른 창에도 보냅니다"));
  typing->setContentsMargins(14, 0, 0, 0);
  typing->Toggled.connect([self = QPointer<SplitView>(this)](bool on) {
    if (!self) return;
    UiTimer::Post([self, on] {
      if (!self) return;
      Base::App::Log(std::string("Broadcast typing ") + (on ? "on" : "off"));
      self->SetBroadcastTyping(on);
    });
  });
  auto* spacer = new QWidget(bar);
  spacer->setFixedWidth(14);
  row->addWidget(spacer);
  row->addWidget(typing, 0, Qt::AlignVCenter);
  box->addWidget(bar);
}

void SplitView::SendToTargets(const std::string& text) {
  if (!w_) return;
  int reached = 0;
  for (auto* t : BroadcastTargets())
    if (SessionKinds::Ssh(t->View.get())) {
      neighbours_.sendText(t->View.get(), text + "\r");
      ++reached;
    }
  Base::App::Log("Broadcast line sent to " + std::to_string(reached) + " panes");
}

void SplitView::RefreshBroadcast() {
  if (!w_) return;
  w_->Faces().RenderAll();
  RenderBroadcastBar();
  if (neighbours_.renderBar) neighbours_.renderBar();
  RefreshPaneHeaders();
  ColourPaneFrames();
  UiTimer::Post([s = QPointer<SplitView>(this)] {
    if (s) s->ShareRdpSize();
  });
}

void SplitView::ColourPaneFrames() {
  for (auto& [id, f] : frames_) {
    QString border = "none";
    if (broadcastOn_) {
      if (excluded_.count(id)) border = "1px solid " + Rgba(Ui::FaintTone, int(0.45 * 255));
      else if (broadcastTyping_) border = "2px solid " + Ui::WarningTone.Color().name();
      else border = "1px solid " + Rgba(Ui::AccentTone, int(0.75 * 255));
    }
    f->setProperty("border", border);
    f->setStyleSheet(QString("#PaneFrame { background: transparent; border: %1; border-radius: %2px; }")
                         .arg(border)
                         .arg(4 * Look::CornerScale()));
  }
}

std::vector<Tab*> SplitView::BroadcastTargets() const {
  std::vector<Tab*> out;
  if (!w_) return out;
  for (auto* t : w_->SplitSet)
    if (!excluded_.count(t->Id)) out.push_back(t);
  return out;
}

void SplitView::OnTyped(ISessionView* view, const std::string& text) {
  if (!w_ || !broadcastOn_ || !broadcastTyping_) return;
  auto& split = w_->SplitSet;
  auto it = std::find_if(split.begin(), split.end(), [view](Tab* t) { return t->View.get() == view; });
  if (it == split.end() || excluded_.count((*it)->Id)) return;
  for (auto* t : BroadcastTargets())
    if (t->View.get() != view && SessionKinds::Ssh(t->View.get())) neighbours_.sendText(t->View.get(), text);
}

void SplitView::ShareRdpSize() {
  if (!w_) return;
  std::vector<RdpPaneSize*> candidates;
  if (broadcastOn_)
    for (auto* t : BroadcastTargets())
      if (auto* r = dynamic_cast<RdpPaneSize*>(t->View.get()); r && t->View->State() != ISessionView::Ended)
        candidates.push_back(r);
  if (candidates.size() < 2) candidates.clear();
  int width = 0, height = 0;
  for (auto* r : candidates) {
    auto [cw, ch] = r->WantedSize();
    width = std::max(width, cw);
    height = std::max(height, ch);
  }
  width -= width % 4;
  height -= height % 2;
  for (auto* t : w_->Tabs()) {
    auto* r = dynamic_cast<RdpPaneSize*>(t->View.get());
    if (!r) continue;
    if (std::find(candidates.begin(), candidates.end(), r) != candidates.end()) r->SetFixedSize(std::make_pair(width, height));
    else r->SetFixedSize(std::nullopt);
  }
}

}  // namespace Pylonar::UI
