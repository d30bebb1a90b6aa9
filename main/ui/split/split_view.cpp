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

namespace Pylonar::UI {

namespace {
using Tab = MainWindow::Tab;
QString Glyph(int cp) { return QString(QChar(cp)); }
QString Rgba(Tone t, int alpha) {
  QColor c = t.Color();
  return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
const int CloseGlyph = 0x2715, BroadcastGlyph = 0x25C9, GripGlyph = 0x2807, GridGlyph = 0x25A6;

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

// A resize handle on the gap of a branch.
class SplitHandle : public QWidget {
 public:
  SplitHandle(SplitView* split, bool vertical, std::string where, QWidget* parent)
      : QWidget(parent), path(std::move(where)), split_(split), vertical_(vertical) {
    setObjectName("SplitHandle");
    setCursor(vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
  }
  std::string path;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = (hot_ || dragging_ ? Ui::AccentTone : Ui::LineTone).Color();
    if (vertical_) p.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), c);
    else p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), c);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_) split_->ResizeSplit(path, mapTo(parentWidget(), e->position().toPoint()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    dragging_ = false;
    hot_ = rect().contains(e->position().toPoint());
    update();
  }
  void enterEvent(QEnterEvent*) override {
    hot_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hot_ = false;
    update();
  }

 private:
  SplitView* split_;
  bool vertical_;
  bool hot_ = false, dragging_ = false;
};
}  // namespace

SplitView* SplitView::Install(MainWindow* window, Neighbours neighbours) {
  return window->Keep(std::make_unique<SplitView>(window, std::move(neighbours)));
}

SplitView::SplitView(MainWindow* window, Neighbours neighbours) : w_(window), neighbours_(std::move(neighbours)) {
  if (!neighbours_.sendText)
    neighbours_.sendText = [](ISessionView* v, const std::string& text) {
      if (auto* ssh = dynamic_cast<Ssh::SshView*>(v)) ssh->SendText(text);
    };
  window->SetPaneLayout([this](const std::vector<Tab*>& shown) { LayoutPanes(shown); },
                        [this] { PlacePanes(); });
  MainWindow::GroupFace group;
  group.broadcastOn = [this] { return broadcastOn_; };
  group.endSplit = [this] { EndSplit(); };
  group.fillMenu = [this](QMenu& m) {
    if (!w_) return;
    m.addAction(Glyph(GridGlyph) + "  " + Tr("분할 끝내기"), this, [this] { EndSplit(); });
    if (neighbours_.saveBundle)
      m.addAction(Glyph(GridGlyph) + "  " + Tr("묶음으로 저장…"), this, [this] {
        if (!w_) return;
        std::vector<std::string> ids;
        for (auto* t : w_->SplitSet)
          if (std::find(ids.begin(), ids.end(), t->View->Host().Id) == ids.end()) ids.push_back(t->View->Host().Id);
        neighbours_.saveBundle(ids);
      });
    m.addSeparator();
    for (auto* t : w_->SplitSet)
      m.addAction(Glyph(CloseGlyph) + "  " +
                      QString::fromStdString(Base::Lang::TrFormat("{0} 분할에서 빼기", w_->TabTitle(t, true))),
                  this, [this, id = t->Id] {
                    if (Tab* tab = TabById(id)) TogglePane(tab);
                  });
  };
  window->Faces().SetGroup(std::move(group));
  tabs_ = window->TabsChanged.connect([this] {
    if (!w_) return;
    // Closing or detaching may have ended the split: broadcast goes with it.
    if (w_->SplitSet.size() < 2 && broadcastOn_) SetBroadcast(false);
    for (auto* t : w_->Tabs()) WireTyped(t);
  });
}

SplitView::~SplitView() {
  tabs_.disconnect();
  typed_.clear();
  delete hint_;
}

bool SplitView::InSplit(const Tab* tab) const {
  return w_ && std::find(w_->SplitSet.begin(), w_->SplitSet.end(), tab) != w_->SplitSet.end();
}

Tab* SplitView::TabById(const std::string& id) const {
  if (!w_) return nullptr;
  for (auto* t : w_->Tabs())
    if (t->Id == id) return t;
  return nullptr;
}

int SplitView::PanesShown() const { return shown_.size() >= 2 ? static_cast<int>(shown_.size()) : 0; }

void SplitView::WireTyped(Tab* tab) {
  ISessionView* v = tab->View.get();
  if (typed_.count(v)) return;
  if (auto* ssh = SessionKinds::Ssh(v))
    typed_[v] = ssh->Typed.connect([self = QPointer<SplitView>(this), v](const std::string& text) {
      if (self) self->OnTyped(v, text);
    });
}

std::pair<double, double> SplitView::AreaSize() const {
  QWidget* host = w_ ? w_->Panels().ContentHost() : nullptr;
  if (!host || host->width() <= 50) return {1000, 700};
  return {double(host->width()), double(host->height())};
}

// ---- layout ---------------------------------------------------------------------------------

void SplitView::Clear() {
  for (auto& [id, h] : headers_) {
    if (h == dragged_) dragged_ = nullptr;
    h->hide();
    h->deleteLater();
  }
  for (auto& [id, f] : frames_) {
    f->hide();
    f->deleteLater();
  }
  for (auto* h : handles_) {
    h->hide();
    h->deleteLater();
  }
  headers_.clear();
  frames_.clear();
  handles_.clear();
}

void SplitView::LayoutPanes(const std::vector<Tab*>& set) {
  if (!w_) return;
  Clear();
  auto& split = w_->SplitSet;
  for (auto it = excluded_.begin(); it != excluded_.end();)
    it = std::any_of(split.begin(), split.end(), [&](Tab* t) { return t->Id == *it; }) ? std::next(it) : excluded_.erase(it);
  shown_ = set;
  QWidget* host = w_->Panels().ContentHost();
  if (set.size() < 2) {
    if (split.size() < 2) {
      tree_.reset();
      excluded_.clear();
    }
    for (auto* t : w_->Tabs()) {
      w_->FreeContent(t, false);
      if (t->Content) t->Content->setVisible(std::find(set.begin(), set.end(), t) != set.end());
    }
    host->setStyleSheet({});
    return;
  }
  auto [W, H] = AreaSize();
  std::vector<std::string> ids;
  for (auto* t : set) ids.push_back(t->Id);
  tree_ = SplitTree::Prune(tree_, ids, W, H);
  for (auto* t : set) {
    auto* f = new QWidget(host);
    f->setObjectName("PaneFrame");
    f->setAttribute(Qt::WA_TransparentForMouseEvents);
    f->setAttribute(Qt::WA_StyledBackground, true);
    frames_[t->Id] = f;
    f->show();
  }
  ColourPaneFrames();
  for (auto* t : set) {
    QWidget* h = BuildPaneHeader(t);
    headers_[t->Id] = h;
    h->show();
  }
  SplitTree::LayoutInto(tree_, {0, 0, W, H}, Gap, "", [this, host](const SplitPtr& node, const PaneRect&, const std::string& path) {
    const auto* b = node->AsBranch();
    if (!b) return;
    auto* handle = new SplitHandle(this, b->Vertical, path, host);
    handles_.push_back(handle);
    handle->show();
  });
  host->setAttribute(Qt::WA_StyledBackground, true);
  host->setStyleSheet(QString("#ContentHost { background: %1; }").arg(Ui::LineTone.Color().name()));
  for (auto* t : w_->Tabs()) {
    bool in = std::find(set.begin(), set.end(), t) != set.end();
    w_->FreeContent(t, in);
    if (t->Content) t->Content->setVisible(in);
  }
  PlacePanes();
}

void SplitView::PlacePanes() {
  if (!w_ || !tree_ || headers_.empty()) return;
  auto [W, H] = AreaSize();
  auto rects = SplitTree::Layout(tree_, {0, 0, W, H}, Gap);
  for (auto* t : w_->Tabs()) {
    auto it = rects.find(t->Id);
    if (it == rects.end()) continue;
    const PaneRect& r = it->second;
    if (t->Content)
      t->Content->setGeometry(QRectF(r.x, r.y + HeaderHeight, std::max(0.0, r.width), std::max(0.0, r.height - HeaderHeight)).toRect());
    if (auto h = headers_.find(t->Id); h != headers_.end())
      h->second->setGeometry(QRectF(r.x, r.y, std::max(0.0, r.width), HeaderHeight).toRect());
    if (auto f = frames_.find(t->Id); f != frames_.end()) {
      f->second->setGeometry(QRectF(r.x - FrameOutset, r.y - FrameOutset, std::max(0.0, r.width + 2 * FrameOutset),
                                    std::max(0.0, r.height + 2 * FrameOutset)).toRect());
      f->second->raise();
    }
  }
  size_t next = 0;
  SplitTree::LayoutInto(tree_, {0, 0, W, H}, Gap, "", [&](const SplitPtr& node, const PaneRect& r, const std::string& path) {
    const auto* b = node->AsBranch();
    if (!b || next >= handles_.size()) return;
    auto* handle = static_cast<SplitHandle*>(handles_[next++]);
    handle->path = path;
    if (b->Vertical)
      handle->setGeometry(QRectF(r.x, r.y + (r.height - Gap) * b->Ratio - 2, r.width, HandleThickness).toRect());
    else
      handle->setGeometry(QRectF(r.x + (r.width - Gap) * b->Ratio - 2, r.y, HandleThickness, r.height).toRect());
    handle->raise();
  });
  if (broadcastOn_) rdpTimer_.Start(RdpSizeMs, 0, [this] {
      rdpTimer_.Stop();
      ShareRdpSize();
    });
}

void SplitView::ResizeSplit(const std::string& path, QPointF point) {
  if (!tree_) return;
  auto [W, H] = AreaSize();
  std::optional<std::pair<bool, PaneRect>> found;
  SplitTree::LayoutInto(tree_, {0, 0, W, H}, Gap, "", [&](const SplitPtr& node, const PaneRect& r, const std::string& p) {
    if (p == path && node->AsBranch()) found = std::make_pair(node->AsBranch()->Vertical, r);
  });
  if (!found) return;
  auto [vertical, r] = *found;
  double offset = vertical ? point.y() - r.y : point.x() - r.x;
  double span = vertical ? r.height : r.width;
  tree_ = SplitTree::SetRatio(tree_, path, offset / std::max(1.0, span - Gap));
  PlacePanes();
}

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

// ---- the split ------------------------------------------------------------------------------

void SplitView::ActivatePane(Tab* tab) {
  if (!w_ || tab == w_->CurrentTab()) return;
  w_->SelectTab(tab);  // the same set: lays out the same panes again with the new active one
}

void SplitView::TogglePane(Tab* tab) {
  if (!w_ || !tab) return;
  auto& split = w_->SplitSet;
  if (auto it = std::find(split.begin(), split.end(), tab); it != split.end()) {
    split.erase(it);
  } else {
    if (split.empty()) {
      Tab* other = w_->CurrentTab() && w_->CurrentTab() != tab ? w_->CurrentTab() : nullptr;
      if (!other)
        for (auto* t : w_->Tabs())
          if (t != tab) {
            other = t;
            break;
          }
      if (other) split.push_back(other);
    }
    if (static_cast<int>(split.size()) >= MaxPanes) {
      w_->Notify(QString::fromStdString(Base::Lang::TrFormat("한 번에 {0}개까지 나란히 볼 수 있습니다", MaxPanes)),
                 Glyph(GridGlyph), std::nullopt, 4500);
      if (split.size() == 1) split.clear();
      return;
    }
    split.push_back(tab);
  }
  if (split.size() < 2) {
    split.clear();
    SetBroadcast(false);
  }
  w_->SelectTab(InSplit(tab) ? tab : w_->CurrentTab());
}

void SplitView::EndSplit() {
  if (!w_) return;
  w_->SplitSet.clear();
  SetBroadcast(false);
  w_->SelectTab(w_->CurrentTab());
}

void SplitView::ShowAll() {
  if (!w_) return;
  auto& split = w_->SplitSet;
  split.clear();
  for (auto* t : w_->Tabs())
    if (static_cast<int>(split.size()) < MaxPanes) split.push_back(t);
  w_->SelectTab(InSplit(w_->CurrentTab()) ? w_->CurrentTab() : split.front());
}

void SplitView::ReplacePane(Tab* pane, Tab* other) {
  if (!w_) return;
  auto& split = w_->SplitSet;
  auto it = std::find(split.begin(), split.end(), pane);
  if (it == split.end() || InSplit(other)) return;
  const auto& tabs = w_->Tabs();
  if (std::find(tabs.begin(), tabs.end(), other) == tabs.end()) return;
  *it = other;
  if (tree_) tree_ = SplitTree::SwapIds(tree_, pane->Id, other->Id);
  excluded_.erase(pane->Id);
  if (auto* r = dynamic_cast<RdpPaneSize*>(pane->View.get()); r && r->HasSurface()) r->SetFixedSize(std::nullopt);
  Base::App::Log("Split pane replaced: " + w_->TabTitle(pane, true) + " -> " + w_->TabTitle(other, true));
  w_->SelectTab(other);
  if (broadcastOn_) UiTimer::Post([s = QPointer<SplitView>(this)] {
      if (s) s->ShareRdpSize();
    });
}

void SplitView::JoinGroup(Tab* tab) {
  if (!w_ || !tab || InSplit(tab)) return;
  auto& split = w_->SplitSet;
  if (split.empty()) {
    // The first tab of the group waits for the second; the group starts with both.
    for (auto* t : w_->Tabs())
      if (t != tab && t->View->Host().Id != tab->View->Host().Id && grouped_.count(t->Id)) {
        split.push_back(t);
        break;
      }
    if (split.empty()) {
      grouped_.insert(tab->Id);
      return;
    }
  }
  if (static_cast<int>(split.size()) >= MaxPanes) return;
  split.push_back(tab);
  w_->SelectTab(tab);
}

// ---- menus ----------------------------------------------------------------------------------

QMenu* SplitView::PaneMenu(Tab* tab) {
  if (!w_ || !tab) return nullptr;
  auto* m = new QMenu(w_);
  int ssh = 0, rdp = 0;
  for (auto* t : w_->SplitSet) {
    ssh += SessionKinds::Ssh(t->View.get()) != nullptr;
    rdp += SessionKinds::Rdp(t->View.get()) != nullptr;
  }
  if (ssh >= 2 || rdp >= 2) {
    bool out = excluded_.count(tab->Id) > 0;
    m->addAction(Glyph(BroadcastGlyph) + "  " + (out ? Tr("동시 입력에 다시 넣기") : Tr("동시 입력에서 빼기")), this,
                 [this, tab] { ToggleBroadcastPane(tab); });
  }
  QMenu* replace = m->addMenu(Tr("다른 탭으로 바꾸기"));
  bool any = false;
  for (auto* t : w_->Tabs())
    if (!InSplit(t)) {
      any = true;
      replace->addAction(QString::fromStdString(w_->TabTitle(t, true)), this, [this, tab, t] { ReplacePane(tab, t); });
    }
  replace->setEnabled(any);
  m->addSeparator();
  m->addAction(Glyph(CloseGlyph) + "  " + Tr("분할에서 빼기"), this, [this, tab] { TogglePane(tab); });
  return m;
}

QMenu* SplitView::BuildSplitMenu() {
  if (!w_) return nullptr;
  auto* m = new QMenu(w_);
  m->setObjectName("SplitMenu");
  std::vector<std::pair<QAction*, Tab*>> entries;
  auto mark = [this](Tab* t) { return InSplit(t) || (w_->SplitSet.empty() && t == w_->CurrentTab()); };
  auto icons = [entries = &entries, mark] {
    for (auto& [a, t] : *entries) a->setCheckable(true), a->setChecked(mark(t));
  };
  for (auto* t : w_->Tabs()) {
    auto* a = m->addAction(QString::fromStdString(w_->TabTitle(t, true)));
    entries.push_back({a, t});
  }
  for (auto& [a, t] : entries) {
    QObject::connect(a, &QAction::triggered, this, [this, t = t, m, mark] {
      TogglePane(t);
      // The menu stays open: marks follow the new state.
      for (auto* act : m->actions())
        if (act->property("tabId").isValid()) {
          Tab* tt = TabById(act->property("tabId").toString().toStdString());
          if (tt) act->setChecked(mark(tt));
        }
      if (m->isVisible()) m->show();
    });
    a->setProperty("tabId", QString::fromStdString(t->Id));
  }
  icons();
  m->addSeparator();
  if (w_->Tabs().size() > 2)
    m->addAction(Glyph(GridGlyph) + "  " + QString::fromStdString(Base::Lang::TrFormat(
                                               "모두 나란히 보기 ({0})", std::min<int>(w_->Tabs().size(), MaxPanes))),
                 this, [this] { ShowAll(); });
  if (w_->SplitSet.size() > 1 && tree_) {
    QMenu* layouts = m->addMenu(Glyph(GridGlyph) + "  " + Tr("배치"));
    layouts->setObjectName("LayoutMenu");
    std::vector<std::string> ids;
    for (const auto& id : SplitNode::Leaves(tree_))
      if (std::any_of(w_->SplitSet.begin(), w_->SplitSet.end(), [&](Tab* t) { return t->Id == id; })) ids.push_back(id);
    auto [W, H] = AreaSize();
    std::vector<std::pair<const char*, SplitPtr>> options = {
        {"자동", SplitTree::Auto(ids, W, H)}, {"가로로 나란히", SplitTree::Row(ids, false)},
        {"세로로 쌓기", SplitTree::Row(ids, true)}};
    if (ids.size() > 2) {
      options.push_back({"왼쪽 크게", SplitTree::MainAndRest(ids, false)});
      options.push_back({"위쪽 크게", SplitTree::MainAndRest(ids, true)});
    }
    for (auto& [label, tree] : options) {
      if (!tree) continue;
      layouts->addAction(Tr(label), this, [this, tree = tree, label = label] {
        tree_ = tree;
        Base::App::Log(std::string("Split layout: ") + label);
        if (w_) LayoutPanes(w_->SplitSet);
      });
    }
  }
  if (neighbours_.multiConnect) m->addAction(Tr("여러 컴퓨터 연결…"), this, [this] { neighbours_.multiConnect(); });
  if (w_->SplitSet.size() > 1) {
    if (neighbours_.saveBundle)
      m->addAction(Tr("묶음으로 저장…"), this, [this] {
        std::vector<std::string> ids;
        for (auto* t : w_->SplitSet)
          if (std::find(ids.begin(), ids.end(), t->View->Host().Id) == ids.end()) ids.push_back(t->View->Host().Id);
        neighbours_.saveBundle(ids);
      });
    m->addAction(Glyph(CloseGlyph) + "  " + Tr("분할 끝내기"), this, [this] { EndSplit(); });
  }
  return m;
}

void SplitView::SplitMenu() {
  QMenu* m = BuildSplitMenu();
  if (!m) return;
  m->setAttribute(Qt::WA_DeleteOnClose);
  if (neighbours_.openMenu) neighbours_.openMenu(m);
  else m->popup(QCursor::pos());
}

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
