#include "main/ui/shell/toast_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
// The card: a rounded panel in the card tone with a line-tone border and a soft shadow.
class ToastCard : public QWidget {
 public:
  static constexpr int Shadow = 10;
  ToastCard() = default;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = 14 * Look::CornerScale();
    QRectF box = QRectF(rect()).adjusted(Shadow, Shadow - 3, -Shadow, -Shadow - 3);
    for (int i = Shadow; i > 0; i -= 2) {
      QColor c(0, 0, 0, 10);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), r + i, r + i);
    }
    p.setBrush(Ui::CardTone.Color());
    p.setPen(QPen(Ui::LineTone.Color(), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }
};
}  // namespace

// A card's timer; it outlives the card and does nothing once the card is gone or replaced.
struct ToastHost::Life {
  UiTimer timer;
  QPointer<QWidget> card;
};

const QString& ToastHost::WarningGlyph() {
  static const QString g(QChar(0x26A0));
  return g;
}

// Neither the place nor its card asks for a see-through window: they paint only their own
// pixels over what lies below. In a window whose widgets have native windows (a video
// player's), the place gets one too, and a see-through one takes a visual of its own, which the
// window's picture is not drawn into: on a display without a compositor it showed black.
ToastHost::ToastHost(QWidget* over) : QWidget(over), over_(over) {
  setObjectName("ToastHost");
  setAttribute(Qt::WA_NoSystemBackground);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  over->installEventFilter(this);
  hide();
}

ToastHost::~ToastHost() = default;

void ToastHost::Notify(const QString& text, const QString& glyph, std::optional<Action> action, int durationMs) {
  auto* card = new ToastCard;
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(ToastCard::Shadow + 16, ToastCard::Shadow - 3 + 12, ToastCard::Shadow + 12,
                          ToastCard::Shadow + 3 + 12);
  row->setSpacing(0);
  auto* icon = Ui::IconText(glyph, 15, glyph == WarningGlyph() ? Ui::WarningTone : Ui::HighlightTone);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  auto* t = Ui::Text(Ui::KeepWords(text), 13.5, std::nullopt, std::nullopt, true);
  t->setMaximumWidth(420);
  t->setContentsMargins(10, 0, 6, 0);
  row->addWidget(t, 1, Qt::AlignVCenter);
  if (action) {
    auto* b = Ui::Button(action->label, false);
    Ui::Classed(Ui::StyleClasses::Small, b);
    row->addSpacing(8);
    row->addWidget(b, 0, Qt::AlignVCenter);
    auto run = action->run;
    connect(b, &QPushButton::clicked, this, [this, run] {
      if (run) run();
      Clear();
    });
  }
  text_ = t;
  Put(card, durationMs);
}

void ToastHost::UpdateToast(const std::string& key, const QString& text, const QString& glyph) {
  if (card_ && key_ && *key_ == key && text_) {
    text_->SetFullText(Ui::KeepWords(text));
    card_->adjustSize();
    Place();
    return;
  }
  Notify(text, glyph, std::nullopt, KeyedMs);
  key_ = key;
}

void ToastHost::Show(QWidget* card, int durationMs) { Put(card, durationMs); }

QString ToastHost::Text() const { return text_ ? text_->FullText() : QString(); }

void ToastHost::Put(QWidget* card, int durationMs) {
  key_.reset();
  if (card_) {
    card_->hide();
    card_->deleteLater();
  }
  card->setParent(this);
  layout()->addWidget(card);
  card_ = card;
  card->show();
  show();
  raise();
  Place();
  Motion::Enter(card, 10);
  // Finished lives go; at most the current card's and the replaced ones still pending remain.
  std::erase_if(lives_, [](const auto& l) { return !l->card; });
  auto life = std::make_unique<Life>();
  life->card = card;
  Life* raw = life.get();
  life->timer.Start(durationMs, 0, [this, raw] {
    QPointer<QWidget> c = raw->card;
    if (!c || c != card_) return;
    Motion::Exit(c, [this, c] {
      if (c && c == card_) Clear();
    }, 4);
  });
  lives_.push_back(std::move(life));
}

void ToastHost::Clear() {
  if (card_) {
    card_->hide();
    card_->deleteLater();
  }
  card_ = nullptr;
  key_.reset();
  hide();
}

void ToastHost::Place() {
  if (!over_ || !card_) return;
  QSize s = card_->sizeHint().expandedTo(card_->minimumSizeHint());
  s.setWidth(std::min(s.width(), std::max(0, over_->width() - 2 * Margin + 2 * ToastCard::Shadow)));
  resize(s);
  // The card's painted box sits Margin from the right and bottom edges; the shadow reaches past it.
  move(over_->width() - Margin - s.width() + ToastCard::Shadow, over_->height() - bottom_ - s.height() + ToastCard::Shadow + 3);
}

bool ToastHost::eventFilter(QObject* o, QEvent* e) {
  if (o == over_ && e->type() == QEvent::Resize) Place();
  return QWidget::eventFilter(o, e);
}

}  // namespace Pylonar::UI
