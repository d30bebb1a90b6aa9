#include "main/ui/shell/shell_parts.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

namespace {

QPainterPath TopRounded(QRectF r, double radius) {
  QPainterPath path;
  path.moveTo(r.bottomLeft());
  path.lineTo(r.left(), r.top() + radius);
  path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
  path.lineTo(r.right() - radius, r.top());
  path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
  path.lineTo(r.bottomRight());
  path.closeSubpath();
  return path;
}
}  // namespace

// Key colours of the kit's scheme tables: the band, the body background, the hover shade.
const Tone ShellTones::TitleBar{0xFF1A1D24}, ShellTones::CurrentFace{0xFF111318}, ShellTones::CaptionHover{0xFF2A303B},
    ShellTones::CloseHover{0xFFE5484D, true}, ShellTones::SessionBar{0xFF1C2028};

Surface::Surface(std::optional<Tone> fill, QWidget* parent) : QWidget(parent), fill_(fill) {}
void Surface::SetFill(std::optional<Tone> fill) {
  fill_ = fill;
  update();
}
void Surface::paintEvent(QPaintEvent*) {
  if (!fill_) return;
  QPainter p(this);
  p.fillRect(rect(), fill_->Color());
}

TitleBar::TitleBar(MainWindow* window) : QWidget(window), window_(window) {}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ShellTones::TitleBar.Color());
}

void TitleBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || window_->IsFullScreen) return;
  e->accept();
  WindowDrag::Begin(window_, e);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || window_->IsFullScreen) return;
  e->accept();
  window_->ToggleMaximize();
}

CaptionButton::CaptionButton(const QString& glyph, const QString& tip, std::function<void()> action, bool close,
                             QWidget* parent)
    : QWidget(parent), glyph_(glyph), action_(std::move(action)), close_(close) {
  setFixedSize(46, 44);
  setCursor(Qt::PointingHandCursor);
  setToolTip(tip);
  setAttribute(Qt::WA_Hover);
}

void CaptionButton::SetGlyph(const QString& glyph, const QString& tip) {
  glyph_ = glyph;
  setToolTip(tip);
  update();
}

void CaptionButton::ClearHover() {
  hover_ = false;
  update();
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hover_) p.fillRect(rect(), (close_ ? ShellTones::CloseHover : ShellTones::CaptionHover).Color());
  QFont f = Ui::FontOf(10);
  f.setFamilies({Ui::IconFont(), "Noto Sans Symbols"});
  f.setPointSizeF(10);
  p.setFont(f);
  p.setPen(hover_ && close_ ? QColor(Qt::white) : Ui::BodyTone.Color());
  p.drawText(rect(), Qt::AlignCenter, glyph_);
}

void CaptionButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void CaptionButton::leaveEvent(QEvent*) { ClearHover(); }

void CaptionButton::mousePressEvent(QMouseEvent* e) { e->accept(); }  // never starts a window drag
void CaptionButton::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CaptionButton::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  ClearHover();
  if (action_) action_();
}

TabFace::TabFace(MainWindow* window) : QWidget(window), window_(window), dotTone_(Ui::WarningTone) {
  setFixedHeight(34);
  setCursor(Qt::PointingHandCursor);
  setContentsMargins(0, 0, 2, 0);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(0);
  glyph_ = Ui::IconText(QString(), 12);
  title_ = Ui::Text(QString(), 12.5);
  title_->setContentsMargins(7, 0, 4, 0);
  auto* close = Ui::GlyphButton(QString(QChar(0x2715)), Tr("탭 닫기"), 9, Ui::SubTone);
  close->setFixedSize(22, 22);
  close->setCursor(Qt::PointingHandCursor);
  QObject::connect(close, &QToolButton::clicked, this, [this] {
    if (group_) {
      if (window_->Faces().Group().endSplit) window_->Faces().Group().endSplit();
    } else if (auto* t = window_->Faces().TabOf(this)) {
      window_->RequestCloseTab(t);
    }
  });
  close_ = close;
  dot_ = new QWidget(this);
  dot_->setFixedSize(7, 7);
  dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  dots_ = new QWidget(this);
  auto* dots = new QHBoxLayout(dots_);
  dots->setContentsMargins(0, 0, 0, 0);
  dots->setSpacing(0);
  dots_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dots_->hide();
  row->addWidget(dots_, 0, Qt::AlignVCenter);
  row->addSpacing(8);
  row->addWidget(glyph_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addWidget(close, 0, Qt::AlignVCenter);
  for (QWidget* w : {static_cast<QWidget*>(glyph_), static_cast<QWidget*>(title_)})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TabFace::Render(const QString& title, const QString& glyph, Tone dot, bool current, double titleWidth) {
  group_ = false;
  dots_->hide();
  dot_->show();
  setToolTip(QString());
  close_->setToolTip(Tr("탭 닫기"));
  current_ = current;
  dotTone_ = dot;
  glyph_->SetFullText(glyph);
  glyph_->SetTone(current ? Ui::TextTone : Ui::SubTone);
  title_->SetFullText(title);
  title_->SetTone(current ? Ui::TextTone : Ui::SubTone);
  title_->setMaximumWidth(static_cast<int>(titleWidth) + 11);
  show();
  update();
}

void TabFace::RenderGroup(const std::vector<std::pair<Tone, bool>>& dots, const QString& title, const QString& tooltip,
                          bool grouped, bool broadcast) {
  group_ = true;
  broadcast_ = broadcast;
  current_ = grouped;
  dot_->hide();
  auto* row = static_cast<QHBoxLayout*>(dots_->layout());
  while (auto* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& [tone, connected] : dots) row->addWidget(StateMark::Dot(tone, 6, connected, 0), 0, Qt::AlignVCenter);
  for (int i = 0; i < row->count(); ++i)
    if (auto* w = row->itemAt(i)->widget()) w->setContentsMargins(0, 0, 3, 0);
  dots_->show();
  Tone tone = grouped ? Ui::TextTone : Ui::MutedTone;
  glyph_->SetFullText(QString(QChar(0x25EB)));
  glyph_->SetTone(tone);
  title_->SetFullText(title);
  title_->SetTone(tone);
  title_->setMaximumWidth(220);
  close_->setToolTip(Tr("분할 끝내기"));
  setToolTip(tooltip);
  show();
  update();
}

void TabFace::SetDropHover(bool on) {
  dropHover_ = on;
  update();
}

QString TabFace::Title() const { return title_->FullText(); }

void TabFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0, 0, -2, 1);
  double radius = 10 * Look::CornerScale();
  if (dropHover_) {
    p.fillPath(TopRounded(r, radius), Ui::AccentTone.WithAlpha(76).Color());
    p.setPen(QPen(Ui::HighlightTone.Color(), 1));
    p.drawPath(TopRounded(r.adjusted(0.5, 0.5, -0.5, 0), radius));
  } else if (current_) {
    p.fillPath(TopRounded(r, radius), ShellTones::CurrentFace.Color());
  } else if (underMouse() && !group_) {
    p.fillPath(TopRounded(r.adjusted(0, 4, 0, 0), radius), ShellTones::CaptionHover.WithAlpha(140).Color());
  }
  if (group_) {
    // A group's top edge: the broadcast tone while broadcasting, else the accent.
    Tone edge = broadcast_ ? Ui::WarningTone : Ui::AccentTone;
    p.fillRect(QRectF(r.left() + radius / 2, r.top(), r.width() - radius, 2), edge.WithAlpha(204).Color());
    return;
  }
  // The state dot.
  QRectF d(dot_->geometry());
  p.setPen(Qt::NoPen);
  p.setBrush(dotTone_.Color());
  p.drawEllipse(d);
}

void TabFace::mousePressEvent(QMouseEvent* e) { window_->Faces().Pressed(this, e); }
void TabFace::mouseDoubleClickEvent(QMouseEvent* e) { window_->Faces().Pressed(this, e); }
void TabFace::mouseMoveEvent(QMouseEvent* e) { window_->Faces().Moved(this, e); }
void TabFace::mouseReleaseEvent(QMouseEvent* e) { window_->Faces().Released(this, e); }
void TabFace::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  if (group_) {
    if (!window_->Faces().Group().fillMenu) return;
    QMenu menu(this);
    window_->Faces().Group().fillMenu(menu);
    menu.exec(e->globalPos());
    return;
  }
  window_->Faces().Menu(this, e->globalPos());
}

HomeFace::HomeFace(MainWindow* window) : QWidget(window) {
  setFixedHeight(34);
  setContentsMargins(0, 0, 2, 0);
  setCursor(Qt::PointingHandCursor);
  setToolTip(Tr("홈 화면으로"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(7);
  glyph_ = Ui::IconText(QString(QChar(0x2302)), 12);
  label_ = Ui::Text(Tr("홈"), 12.5);
  row->addWidget(glyph_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  hide();
}

void HomeFace::Render(bool tabCurrent) {
  current_ = !tabCurrent;
  glyph_->SetTone(tabCurrent ? Ui::SubTone : Ui::TextTone);
  label_->SetTone(tabCurrent ? Ui::SubTone : Ui::TextTone);
  update();
}

void HomeFace::paintEvent(QPaintEvent*) {
  if (!current_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(TopRounded(QRectF(rect()).adjusted(0, 0, -2, 1), 10 * Look::CornerScale()), ShellTones::CurrentFace.Color());
}

SideSplitter::SideSplitter(QWidget* window, MainWindowSide& side) : QWidget(window), side_(side) {
  setFixedWidth(5);
  setCursor(Qt::SizeHorCursor);
}

void SideSplitter::SetDivider(bool on) {
  divider_ = on;
  update();
}

void SideSplitter::paintEvent(QPaintEvent*) {
  if (!divider_) return;
  QPainter p(this);
  p.fillRect(QRect(width() / 2, 0, 1, height()), Ui::LineTone.Color());
}

void SideSplitter::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  e->accept();
  dragging_ = true;
  startX_ = e->globalPosition().x();
  startWidth_ = side_.Width();
}

void SideSplitter::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  side_.Dragged(startWidth_ + e->globalPosition().x() - startX_, false);
}

void SideSplitter::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  dragging_ = false;
  side_.Dragged(startWidth_ + e->globalPosition().x() - startX_, true);
}

void SideSplitter::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  e->accept();
  dragging_ = false;
  side_.Reset();
}

SidePanelFrame::SidePanelFrame(const QString& heading, QWidget* parent) : QWidget(parent) {
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(18, 18, 14, 14);
  box_->setSpacing(10);
  head_ = Ui::Text(heading, 13, Ui::SubTone, 600);
  box_->addWidget(head_);
  box_->addStretch(1);
}

void SidePanelFrame::SetContent(QWidget* content) {
  if (content_) {
    box_->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  // A panel brings its own heading and spacing.
  head_->setVisible(!content);
  if (content) box_->insertWidget(1, content, 1);
  box_->setStretch(box_->count() - 1, content ? 0 : 1);
  SetTopInset(inset_);
}

void SidePanelFrame::SetTopInset(int inset) {
  inset_ = inset;
  if (content_) box_->setContentsMargins(0, inset, 0, 0);
  else box_->setContentsMargins(18, 18 + inset, 14, 14);
}

void SidePanelFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::BandTone.Color());
}

DropMarkerFrame::DropMarkerFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DropMarkerFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = 6 * Look::CornerScale();
  p.setPen(QPen(Ui::HighlightTone.Color(), 2));
  p.setBrush(Ui::AccentTone.WithAlpha(20).Color());
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
}

ShadeFrame::ShadeFrame(QWidget* parent) : QWidget(parent) {}

void ShadeFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 128));
}

}  // namespace Pylonar::UI
