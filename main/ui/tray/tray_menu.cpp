#include "main/ui/tray/tray_menu.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "main/kit/motion.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Entry = TrayMenuRows::Entry;

namespace {
Tone KitTone(int i) { return Ui::Tones()[static_cast<size_t>(i)]; }

// A row or a tile: its background follows the pointer, a left release runs its entry.
class Pick : public CardFrame {
 public:
  Pick(double radius, Tone rest, std::function<void()> run) : CardFrame(radius), rest_(rest), run_(std::move(run)) {
    fill = rest_;
    border = Tone::Fixed(0);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  void SetLit(bool on) {
    fill = on ? KitTone(3) : rest_;
    update();
  }

 protected:
  void enterEvent(QEnterEvent*) override { SetLit(true); }
  void leaveEvent(QEvent*) override { SetLit(false); }
  void mousePressEvent(QMouseEvent* e) override { pressed_ = e->button() == Qt::LeftButton; }
  void mouseReleaseEvent(QMouseEvent* e) override {
    bool left = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (left && run_) run_();
  }

 private:
  Tone rest_;
  std::function<void()> run_;
  bool pressed_ = false;
};

QWidget* Dots(TrayMenuRows::Dots d) {
  switch (d) {
    case TrayMenuRows::Dots::Connected: return StateMark::Dot(KitTone(10), 8, true);
    case TrayMenuRows::Dots::Reachable: return StateMark::Dot(KitTone(10), 8, false);
    case TrayMenuRows::Dots::Unreachable: return StateMark::Dot(KitTone(12), 8, false);
    case TrayMenuRows::Dots::Unknown: return StateMark::Dot(KitTone(7), 8, false);
    default: return nullptr;
  }
}
}  // namespace

QPoint TrayMenu::Place(const QRect& area, QSize size, QPoint pointer, int margin) {
  int x = std::min(area.x() + area.width() - size.width(), pointer.x() + margin - size.width());
  x = std::max(x, area.x());
  int y = std::min(area.y() + area.height() - size.height(), pointer.y() + margin - size.height());
  y = std::max(y, area.y());
  return {x, y};
}

// A tile's label is a little smaller (down to 2 px less) where that keeps it in two lines
// with no word broken across them in the grid's narrow columns.
void TrayMenu::FitTileLabel(TextBlock* label) {
  const int width = (Width - 16) / 5 - 6 - 8;  // a column, less the cell's and the tile's margins
  for (double size = 11.5; size >= 9.5; size -= 0.5) {
    const QFont font = Ui::FontOf(size);
    const QFontMetrics fm(font);
    const QRect need = fm.boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap | Qt::AlignHCenter, label->text());
    if (need.width() <= width && need.height() <= 2 * fm.lineSpacing()) {
      label->setFont(font);
      return;
    }
  }
}

TrayMenu::TrayMenu(const TrayMenuRows::Source& source) : CardWindow(true) {
  setObjectName("TrayMenu");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Pylonar");
  Card()->setFixedWidth(Width);
  auto* stack = Content();
  QGridLayout* tiles = nullptr;
  int tileCount = 0;
  for (const Entry& e : TrayMenuRows::Build(source)) {
    switch (e.kind) {
      case TrayMenuRows::Kind::Header: {
        auto* head = new QHBoxLayout;
        head->setContentsMargins(14, 12, 12, 10);
        auto* logo = new Logo(Card());
        logo->setFixedSize(26, 26);
        head->addWidget(logo, 0, Qt::AlignVCenter);
        auto* names = new QVBoxLayout;
        names->setContentsMargins(10, 0, 0, 0);
        names->setSpacing(0);
        names->addWidget(Ui::Text(Q(e.label), 14, std::nullopt, 700));
        auto* status = Ui::Text(Q(e.sub), 11.5, KitTone(6));
        status->setObjectName("TrayMenuAccount");
        status->setMaximumWidth(230);
        names->addWidget(status, 0, Qt::AlignLeft);
        head->addLayout(names, 1);
        stack->addLayout(head);
        break;
      }
      case TrayMenuRows::Kind::Separator: {
        auto* line = new CardFrame(0, Card());
        line->fill = KitTone(4);
        line->border = Tone::Fixed(0);
        line->setFixedHeight(1);
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 4, 0, 4);
        box->addWidget(line);
        stack->addLayout(box);
        break;
      }
      case TrayMenuRows::Kind::Section: {
        auto* t = Ui::Text(Q(e.label), 11.5, KitTone(6), 600);
        t->setObjectName("TrayMenuSection");
        t->setContentsMargins(16, 8, 0, 4);
        stack->addWidget(t);
        break;
      }
      case TrayMenuRows::Kind::Row: {
        auto* pick = new Pick(8, Tone::Fixed(0x00FFFFFF), [this, e] { Choose(e); });
        pick->setObjectName(Q("TrayMenuRow-" + e.id));
        auto* h = new QHBoxLayout(pick);
        const int pad = e.sub.empty() ? 8 : 6;
        h->setContentsMargins(10, pad, 12, pad);
        h->setSpacing(0);
        auto* glyph = Ui::IconText(Q(e.glyph), 14, KitTone(e.tone.value_or(6)));
        glyph->setFixedWidth(18);
        h->addWidget(glyph, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(10, 0, 8, 0);
        texts->setSpacing(0);
        texts->addWidget(Ui::Text(Q(e.label), 13, e.tone == 12 ? KitTone(12) : KitTone(5)));
        if (!e.sub.empty()) texts->addWidget(Ui::Text(Q(e.sub), 11.5, KitTone(6)));
        h->addLayout(texts, 1);
        if (QWidget* d = Dots(e.dots)) h->addWidget(d, 0, Qt::AlignVCenter);
        auto* box = new QHBoxLayout;
        box->setContentsMargins(6, 0, 6, 0);
        box->addWidget(pick);
        stack->addLayout(box);
        items_.push_back({pick, e});
        break;
      }
      case TrayMenuRows::Kind::Tile: {
        if (!tiles) {
          tiles = new QGridLayout;
          tiles->setContentsMargins(8, 6, 8, 6);
          tiles->setSpacing(0);
          for (int c = 0; c < 5; ++c) tiles->setColumnStretch(c, 1);
          stack->addLayout(tiles);
        }
        auto* pick = new Pick(10, KitTone(3).WithAlpha(0x99), [this, e] { Choose(e); });
        pick->setObjectName(Q("TrayMenuTile-" + e.id));
        auto* v = new QVBoxLayout(pick);
        v->setContentsMargins(4, 9, 4, 8);
        v->setSpacing(0);
        v->addWidget(Ui::IconText(Q(e.glyph), 16, KitTone(9)), 0, Qt::AlignHCenter);
        auto* label = Ui::Text(Q(e.label), 11.5, KitTone(6), std::nullopt, true);
        label->setAlignment(Qt::AlignHCenter);
        FitTileLabel(label);
        label->setContentsMargins(0, 5, 0, 0);
        v->addWidget(label);
        auto* cell = new QVBoxLayout;
        cell->setContentsMargins(3, 3, 3, 3);
        cell->addWidget(pick);
        tiles->addLayout(cell, 0, tileCount++);
        items_.push_back({pick, e});
        break;
      }
    }
  }
  stack->addSpacing(6);
}

QWidget* TrayMenu::ItemOf(const std::string& id) const {
  for (const auto& i : items_)
    if (i.entry.id == id) return i.widget;
  return nullptr;
}

void TrayMenu::Choose(const Entry& entry) {
  auto action = entry.action;
  close();
  if (action) action();
}

void TrayMenu::ShowAtCursor() { ShowAt(QCursor::pos()); }

void TrayMenu::ShowAt(QPoint pointer) {
  ShowOffScreen();
  QScreen* screen = QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : FallbackArea();
  move(Place(area, size(), pointer, ShadowMargin()));
  raise();
  activateWindow();
  Motion::PopIn(Card(), RelPoint{1, 1});
}

void TrayMenu::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) close();
  CardWindow::changeEvent(e);
}

void TrayMenu::Highlight(int index) {
  if (current_ >= 0 && current_ < int(items_.size())) static_cast<Pick*>(items_[size_t(current_)].widget)->SetLit(false);
  current_ = index;
  if (current_ >= 0 && current_ < int(items_.size())) static_cast<Pick*>(items_[size_t(current_)].widget)->SetLit(true);
}

void TrayMenu::keyPressEvent(QKeyEvent* e) {
  const int n = static_cast<int>(items_.size());
  switch (e->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Down:
    case Qt::Key_Tab:
      if (n) Highlight((current_ + 1) % n);
      return;
    case Qt::Key_Up:
    case Qt::Key_Backtab:
      if (n) Highlight(current_ <= 0 ? n - 1 : current_ - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (current_ >= 0 && current_ < n) Choose(items_[size_t(current_)].entry);
      return;
    default:
      CardWindow::keyPressEvent(e);
  }
}

}  // namespace Pylonar::UI
