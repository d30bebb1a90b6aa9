// The split view's pane headers: dragging one docks its pane at an edge of the area, beside or
// in place of another pane, with a hint of where it would land.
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

// A pane header: its pointer events go to the split view.
class PaneHeader : public QWidget {
 public:
  PaneHeader(SplitView* split, Tab* tab, QWidget* parent) : QWidget(parent), split_(split), tab_(tab) {
    setObjectName("PaneHeader");
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::SizeAllCursor);
  }
  Tab* tab_owner() const { return tab_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    grabMouse();
    split_->HeaderPressed(tab_, this, mapTo(parentWidget(), e->position().toPoint()));
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    split_->HeaderMoved(tab_, this, mapTo(parentWidget(), e->position().toPoint()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    releaseMouse();
    split_->HeaderReleased(tab_, this);
  }
  // The pointer taken in the middle of a drag (another window became active, or the grab was
  // taken): the drag ends where it is, nothing dropped. The split may be gone already while
  // the window tears down.
  bool event(QEvent* e) override {
    if ((e->type() == QEvent::WindowDeactivate || e->type() == QEvent::UngrabMouse) && split_)
      split_->HeaderCaptureLost(this);
    return QWidget::event(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (QMenu* m = split_->PaneMenu(tab_)) {
      m->setAttribute(Qt::WA_DeleteOnClose);
      m->popup(e->globalPos());
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), background);
    p.fillRect(QRectF(0, height() - 1, width(), 1), border);
    if (active) p.fillRect(QRectF(0, 0, width(), 2), border);
  }

 public:
  QColor background, border;
  bool active = false;

 private:
  QPointer<SplitView> split_;
  Tab* tab_;
};

}  // namespace

// ---- headers --------------------------------------------------------------------------------

QWidget* SplitView::BuildPaneHeader(Tab* tab) {
  bool active = tab == w_->CurrentTab();
  Tone emphasis = broadcastOn_ ? Ui::WarningTone : Ui::AccentTone;
  auto* h = new PaneHeader(this, tab, w_->Panels().ContentHost());
  h->active = active;
  h->background = active ? emphasis.WithAlpha(51).Color() : Ui::BandTone.Color();
  h->border = active ? emphasis.WithAlpha(229).Color() : Ui::LineTone.Color();
  h->setToolTip(Tr("끌어서 옮기고, 오른쪽 단추로 메뉴를 엽니다"));
  auto* row = new QHBoxLayout(h);
  row->setContentsMargins(0, 0, 2, 0);
  row->setSpacing(0);
  auto* grip = Ui::IconText(Glyph(GripGlyph), 12, Ui::FaintTone);
  grip->setContentsMargins(8, 0, 6, 0);
  row->addWidget(grip, 0, Qt::AlignVCenter);
  Tone tone = active ? Ui::TextTone : Ui::MutedTone;
  bool ssh = SessionKinds::Ssh(tab->View.get()) != nullptr;
  row->addWidget(Ui::IconText(ssh ? Ui::ShellGlyph : Ui::DesktopGlyph, 11, tone), 0, Qt::AlignVCenter);
  QString title = QString::fromStdString(w_->TabTitle(tab, true));
  auto* text = Ui::Text(title, 12, tone, active ? 600 : 400);
  text->setToolTip(title);
  text->setContentsMargins(6, 0, 6, 0);
  row->addWidget(text, 1, Qt::AlignVCenter);
  if (broadcastOn_) {
    bool out = excluded_.count(tab->Id) > 0;
    Tone fg = out ? Ui::FaintTone : broadcastTyping_ ? Ui::WarningTone : Ui::HighlightTone;
    auto* b = Ui::GlyphButton(Glyph(BroadcastGlyph), out ? Tr("동시 입력에 다시 넣기") : Tr("동시 입력에서 빼기"), 11, fg);
    b->setObjectName("PaneBroadcast");
    b->setFixedSize(22, 22);
    QObject::connect(b, &QToolButton::clicked, this, [this, tab] { ToggleBroadcastPane(tab); });
    row->addWidget(b);
  }
  auto* close = Ui::GlyphButton(Glyph(CloseGlyph), Tr("분할에서 빼기"), 9);
  close->setObjectName("PaneClose");
  close->setFixedSize(22, 22);
  QObject::connect(close, &QToolButton::clicked, this, [this, tab] { UiTimer::Post([s = QPointer<SplitView>(this), tab] {
                                                        if (s) s->TogglePane(tab);
                                                      }); });
  row->addWidget(close);
  return h;
}

void SplitView::RefreshPaneHeaders() {
  auto copy = headers_;
  for (auto& [id, old] : copy) {
    Tab* t = TabById(id);
    if (!t || old == dragged_) continue;
    QWidget* fresh = BuildPaneHeader(t);
    fresh->setGeometry(old->geometry());
    fresh->show();
    old->hide();
    old->deleteLater();
    headers_[id] = fresh;
  }
}

QWidget* SplitView::Header(const std::string& id) const {
  auto it = headers_.find(id);
  return it == headers_.end() ? nullptr : it->second;
}
QWidget* SplitView::Frame(const std::string& id) const {
  auto it = frames_.find(id);
  return it == frames_.end() ? nullptr : it->second;
}

void SplitView::HeaderPressed(Tab* tab, QWidget* header, QPointF p) {
  pressAt_ = p;
  dragged_ = header;
  dragging_ = false;
  target_.reset();
  ActivatePane(tab);
}

void SplitView::HeaderMoved(Tab* tab, QWidget* header, QPointF p) {
  if (dragged_ != header || !tree_) return;
  if (!dragging_) {
    if (std::hypot(p.x() - pressAt_.x(), p.y() - pressAt_.y()) < DeadZone) return;
    dragging_ = true;
  }
  auto [W, H] = AreaSize();
  PaneRect area{0, 0, W, H};
  auto rects = SplitTree::Layout(tree_, area, Gap);
  target_ = SplitTree::HitTest(area, rects, tab->Id, p.x(), p.y(), EdgeBand);
  if (!target_) return ShowDropHint(std::nullopt, std::nullopt);
  auto [rect, valid] = SplitTree::DropRect(*target_, area, rects);
  ShowDropHint(valid ? std::optional<PaneRect>(rect) : std::nullopt, target_);
}

void SplitView::HeaderReleased(Tab* tab, QWidget* header) {
  if (dragged_ != header) return;
  dragged_ = nullptr;
  ShowDropHint(std::nullopt, std::nullopt);
  auto drop = target_;
  bool dragged = dragging_;
  dragging_ = false;
  target_.reset();
  if (dragged && drop && tree_) ApplyDrop(tab->Id, *drop);
  else RefreshPaneHeaders();
}

void SplitView::HeaderCaptureLost(QWidget* header) {
  if (dragged_ != header) return;
  dragged_ = nullptr;
  ShowDropHint(std::nullopt, std::nullopt);
  dragging_ = false;
  target_.reset();
}

void SplitView::ApplyDrop(const std::string& id, const Drop& drop) {
  if (!tree_ || !w_) return;
  tree_ = SplitTree::Apply(tree_, id, drop);
  Base::App::Log("Split pane docked");
  LayoutPanes(w_->SplitSet);
}

void SplitView::ShowDropHint(std::optional<PaneRect> rect, std::optional<Drop> drop) {
  if (!rect) {
    if (hint_) hint_->hide();
    return;
  }
  if (!hint_) {
    hint_ = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    hint_->setObjectName("DropHint");
    hint_->setAttribute(Qt::WA_TranslucentBackground);
    hint_->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* outer = new QWidget(hint_);
    outer->setObjectName("DropHintOuter");
    outer->setAttribute(Qt::WA_StyledBackground, true);
    double k = Look::CornerScale();
    outer->setStyleSheet(QString("#DropHintOuter { background: %1; border: 2px solid %2; border-radius: %3px; }"
                                 "QLabel { background: %4; color: white; border-radius: %5px; padding: 6px 12px 7px 12px;"
                                 " font-size: 13px; font-weight: 600; }")
                             .arg(Rgba(Ui::AccentTone, 56), Ui::HighlightTone.Color().name())
                             .arg(10 * k)
                             .arg(Ui::HintTone.Color().name(QColor::HexArgb))
                             .arg(8 * k));
    auto* box = new QHBoxLayout(hint_);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(outer);
    auto* inner = new QHBoxLayout(outer);
    hintText_ = new QLabel(outer);
    inner->addWidget(hintText_, 0, Qt::AlignCenter);
  }
  static const char* dockTexts[4] = {"왼쪽 끝에 붙이기", "오른쪽 끝에 붙이기", "위쪽 끝에 붙이기", "아래쪽 끝에 붙이기"};
  static const char* besideTexts[4] = {"왼쪽에 놓기", "오른쪽에 놓기", "위에 놓기", "아래에 놓기"};
  QString text;
  if (drop) {
    int s = static_cast<int>(drop->side);
    text = drop->kind == Drop::Kind::Swap ? Tr("자리 바꾸기")
           : drop->kind == Drop::Kind::Dock ? Tr(dockTexts[s]) : Tr(besideTexts[s]);
  }
  hintText_->setText(text);
  QPoint at = w_->Panels().ContentHost()->mapToGlobal(QPointF(rect->x, rect->y).toPoint());
  hint_->setGeometry(at.x(), at.y(), int(std::max(HintMin, rect->width)), int(std::max(HintMin, rect->height)));
  if (!hint_->isVisible()) hint_->show();
}

QString SplitView::DropHintText() const { return hintText_ && hint_ && hint_->isVisible() ? hintText_->text() : QString(); }

}  // namespace Pylonar::UI
