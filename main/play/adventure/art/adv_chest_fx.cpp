/*
 * Stages the opening of chests in two parts and shows the progress towards a legendary item. Draw
 * paints one moment of the chest from a progress t: it shakes until 0.45, opens from 0.55 and
 * lifts out the best item by 1. ResultsPanel builds all its rows at once but transparent, and its
 * timer then drives Step through the rows, the typed legendary names and the gem counter. Opacity,
 * text and counts change only in that order, and hiding the panel pauses it.
 */
#include "main/play/adventure/art/adv_chest_fx.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_item_lines.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Play::AdvChestFx {

using Base::Lang;

// Only the size of bounds is used; painting starts at the canvas origin. Without a best item the
// chest stands still and closed, whatever t is.
void Draw(Designs::Canvas& c, const QRectF& bounds, double t, const std::optional<AdvChest::Opened>& best, bool lucky) {
  const auto& art = AdvData::Sprites();
  const Spr& S = art.ChestSprite();
  const double W = bounds.width(), H = bounds.height();
  // A whole-number scale keeps the pixels square: a sprite 16 wide is drawn at 2, and one wider
  // than 44 still gets 1.
  const int k = std::max(1, 44 / S.Width);
  const double cx = W / 2, y0 = 0.92 * H - k * S.Height, u = 2.0 * k;
  const uint32_t colour = best ? AdvData::RarityColours[static_cast<size_t>(std::clamp(best->Rarity, 0, 4))] : 0xFFFFFFFFu;
  const uint32_t rgb = colour & 0xFFFFFFu;
  const bool big = best && best->Rarity >= 4;
  // Three full swings that grow from 2 towards 6 pixels. The sine is back at zero at 0.45, so the
  // chest stops without a jump.
  const double e = best && t < 0.45 ? (2 + 4 * t / 0.45) * std::sin((t / 0.45) * 3 * 2 * M_PI) : 0;
  // Opening progress, 0 up to t = 0.55 and 0.5 at t = 0.775.
  const double d = best ? std::clamp((t - 0.55) / 0.45, 0.0, 1.0) : 0;
  // The stage darkens around the opening for the top rarity: strongest at 0.51, gone at 0.40 and
  // 0.62.
  if (big && t >= 0.4 && t <= 0.62)
    c.Fill(QRectF(0, 0, W, H), Designs::Brush::Solid(0xFF000000u, 0.45 * std::clamp(1 - std::abs(t - 0.51) / 0.11, 0.0, 1.0)));
  if (best && t < 0.55) {
    // The light in the gap reaches full strength at 0.45 and holds there until the lid opens.
    const double m = std::clamp(t / 0.45, 0.0, 1.0), ys = y0 + 4 * k;
    c.Fill(QRectF(cx - k * S.Width / 2.0 + e + u, ys, k * (S.Width - 4.0), 0.9 * k), Designs::Brush::Solid(colour, 0.35 + 0.55 * m));
    for (int i = 0; i < 5; ++i) {
      const double bx = cx + e + k * (3 * i - 6), a = 0.4 * i - 0.8, r = 10 + 14 * m;
      c.Line(QPointF(bx, ys), QPointF(bx + r * std::sin(a), ys - r * std::cos(a)),
             Designs::Pen::Of(colour, 1.5, Designs::Pen::Cap::Flat, 0.25 * m));
    }
  }
  if (d > 0) {
    const double b = 16 + 30 * d;
    // The beam's alpha falls from 153 to 91 while it widens from 16 to 46 pixels. It is painted
    // before the chest, so the chest covers its foot.
    const uint32_t beamA = static_cast<uint32_t>(153 * (1 - 0.4 * d));
    c.Fill(QRectF(cx - b / 2, 0, b, y0 + u), Designs::Brush::Vertical({{0, 0x00FFFFFFu}, {1, beamA << 24 | rgb}}));
    const double g = (big ? 70 : 34) * d + 26;
    const uint32_t glowA = static_cast<uint32_t>(192 * (1 - 0.5 * d));
    const Designs::Brush glow = Designs::Brush::Radial({{0, glowA << 24 | rgb}, {1, 0x00FFFFFFu}});
    c.Ellipse(QRectF(cx - g, y0 - g, 2 * g, 2 * g), &glow);
    const int n = big ? 12 : 8;
    for (int i = 0; i < n; ++i) {
      // Rays start with no length, and their opacity reaches 0 just as they are longest, so they
      // need no separate end.
      const double a = i * 2 * M_PI / n + 1.2 * d, r1 = 14, r2 = 14 + (big ? 52 : 30) * d;
      c.Line(QPointF(cx + r1 * std::cos(a), y0 + r1 * std::sin(a)), QPointF(cx + r2 * std::cos(a), y0 + r2 * std::sin(a)),
             Designs::Pen::Of(colour, 2, Designs::Pen::Cap::Flat, 0.5 * (1 - d)));
    }
  }
  // The lucky glow goes behind the chest and the tint further down goes over it, so the two steps
  // must stay on either side of the sprite.
  if (lucky) {
    const double r = 0.9 * k * S.Width;
    const Designs::Brush glow = Designs::Brush::Radial({{0, 0x80FFD86Bu}, {1, 0x00FFFFFFu}});
    c.Ellipse(QRectF(cx - r, y0 + k * S.Height / 2.0 - r, 2 * r, 2 * r), &glow);
  }
  // The chest hops up by two of its own pixels when it opens and settles back as d reaches 1.
  AdvSprites::DrawSheet(c, S, cx - k * S.Width / 2.0 + e, y0 - (d > 0 ? (1 - d) * u : 0), k);
  if (lucky) c.Fill(QRectF(cx - k * S.Width / 2.0 + e, y0, k * S.Width, k * S.Height), Designs::Brush::Solid(LuckyTint, 0.28));
  if (d > 0 && best) {
    // Clamping keeps both values inside the ranges used for the item sprites.
    const int kind = std::clamp(best->Rolled.Kind, 0, 8), region = std::clamp(best->Rolled.Region, 0, 7);
    const Spr& V = art.ItemSprite(kind, region);
    const int s = std::max(1, 30 / V.Width);
    // The item climbs from 6 to 16 pixels above the chest while it fades in.
    const double y1 = y0 - s * V.Height - (6 + 10 * d);
    AdvSprites::DrawSheet(c, V, cx - s * V.Width / 2.0, y1, s, std::nullopt, false, d);
    if (big) {
      const double yc = y1 + s * V.Height / 2.0;
      for (int i = 0; i < 4; ++i) {
        const double a = 1.57 * i + 6 * d;
        c.Fill(QRectF(cx + 26 * std::cos(a), yc + 18 * std::sin(a), 2, 2), Designs::Brush::Solid(SparkleColour, d));
      }
    }
  }
}

namespace {

QLabel* Line(const QString& text, double size, uint32_t colour, int weight, bool wrap) {
  auto* l = new QLabel(text);
  l->setFont(UI::Ui::FontOf(size, weight));
  l->setWordWrap(wrap);
  // The alpha byte is dropped and the rest padded to six digits, since a shorter hex value would
  // be read as another colour or rejected.
  l->setStyleSheet(QString("color: #%1;").arg(colour & 0xFFFFFFu, 6, 16, QChar('0')));
  return l;
}

// Hides by transparency instead of hide(), so the widget keeps its place and the panel does not
// grow as rows appear. The widget owns the effect, which is reused on later calls.
void SetOpacity(QWidget* w, double o) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  effect->setOpacity(o);
}

using UI::Q;

}  // namespace

ResultsPanel::ResultsPanel(const AdvState& s, const std::vector<AdvChest::Opened>& opened, int gems, bool light) {
  std::vector<AdvChest::Opened> list = opened;
  if (list.size() >= 2) {
    size_t best = 0;
    // The strict comparison takes the first of equal rarities: 2, 4, 1, 4 becomes 2, 1, 4, 4. The
    // best item goes last so that it is revealed last.
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i].Rarity > list[best].Rarity) best = i;
    auto moved = list[best];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(best));
    list.push_back(moved);
  }
  const uint32_t ink = light ? 0xFF2A2418u : 0xFFF4F1E8u;
  const uint32_t secondary = light ? 0xFF6A6458u : 0xFFA8A498u;
  auto* content = new QVBoxLayout(this);
  content->setContentsMargins(10, 10, 10, 10);
  content->setSpacing(4);
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    const AdvChest::Opened& o = list[i];
    const Item& item = o.Rolled;
    // A single item does not count as last here; the title size below treats that case separately.
    const bool last = i == n - 1 && n > 1;
    const uint32_t colour = AdvData::RarityColours[static_cast<size_t>(std::clamp(o.Rarity, 0, 4))];
    auto* row = new QWidget;
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    const QString plainLead = Q(Lang::Tr("획득: "));
    const QString lead = o.Lucky ? Q(Lang::Tr("행운! ")) : plainLead;
    const QString suffix = Q(Lang::TrFormat(" ({0} · 전투력 {1:N0})", AdvWords::Rarity(std::clamp(o.Rarity, 0, 4)), item.Power));
    const QString name = Q(AdvGoals::ItemName(item));
    auto* title = Line(QString(), n == 1 || last ? 15 : 12.5, colour, 700, true);
    // A legendary title starts without its name. Step later types the stored text in front of the
    // suffix, so power and rarity can be read from the start.
    if (item.LegendIndex() >= 0) {
      title->setText(plainLead + suffix);
      typing_.emplace_back(title, lead + name, suffix);
    } else {
      title->setText(lead + name + suffix);
    }
    stack->addWidget(title);
    if (item.LegendIndex() >= 0) {
      stack->addWidget(Line(Q(AdvGoals::LegendBonusText(item.LegendIndex())), 12, AdvData::RarityColours[4], 700, false));
    } else if (item.SetPiece) {
      stack->addWidget(Line(Q(Lang::Tr("세트 장비") + Lang::Tr(" · ") +
                              Lang::TrFormat("{0}/5 보유", AdvState::PiecesOf(s.Pieces, std::clamp(item.Region, 0, 7)))),
                            12, AdvData::RarityColours[2], 700, false));
    }
    const auto affixes = AdvAffix::Lines(item);
    // Affixes are listed only when one chest was opened, which keeps longer lists short.
    if (n == 1 && !affixes.empty()) {
      QString joined;
      for (size_t a = 0; a < affixes.size(); ++a) joined += (a ? Q(Lang::Tr(" · ")) : QString()) + Q(affixes[a]);
      stack->addWidget(Line(joined, 11.5, AdvAffix::Colour, 400, true));
    }
    stack->addWidget(o.Upgrade ? Line(Q(Lang::Tr("바로 장착했어요")), 11.5, ink, 400, false)
                               : Line(Q(Lang::Tr("가방에 넣어 두었어요")), 11.5, secondary, 400, false));
    SetOpacity(row, 0);
    rows_.push_back(row);
    content->addWidget(row);
  }
  footer_ = new QWidget;
  auto* foot = new QVBoxLayout(footer_);
  foot->setContentsMargins(0, 0, 0, 0);
  foot->setSpacing(2);
  if (std::any_of(list.begin(), list.end(), [](const AdvChest::Opened& o) { return o.Lucky; }))
    foot->addWidget(Line(Q(Lang::Tr("행운이 상자의 등급을 한 단계 올렸어요")), 12, ink, 700, false));
  // A negative gem count is treated as 0, and then no counter is made; Step and Counter both allow
  // for that.
  target_ = std::max(0, gems);
  if (target_ > 0) {
    counter_ = Line(Q(Lang::TrFormat("보석 +{0}", 0)), 12.5, ink, 700, false);
    foot->addWidget(counter_);
  }
  SetOpacity(footer_, 0);
  content->addWidget(footer_);
  const double radius = 12 * UI::Look::CornerScale();
  // A plain QWidget subclass needs this attribute to paint a style sheet background. The selector
  // spells the namespaces with -- for ::, so it must change along with the names, and it keeps the
  // background off the child labels.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QString("Pylonar--Play--AdvChestFx--ResultsPanel { background: #0D808080; border-radius: %1px; }").arg(radius));
}

QString ResultsPanel::Counter() const { return counter_ ? counter_->text() : QString(); }

bool ResultsPanel::Running() const { return timer_ && timer_->isActive(); }

void ResultsPanel::Step() {
  if (done_) return;
  elapsed_ += TickMs;
  // Rows come first, and the return below holds back the footer and typing until all are visible.
  // Three rows wait 160, 160 and 420 ms, the longer pause being for the best item.
  if (revealed_ < Rows()) {
    const bool lastOfMany = revealed_ == Rows() - 1 && Rows() > 1;
    if (elapsed_ >= (lastOfMany ? 420 : 160)) {
      SetOpacity(rows_[static_cast<size_t>(revealed_)], 1);
      ++revealed_;
      elapsed_ = 0;
    }
    return;
  }
  SetOpacity(footer_, 1);
  // One more character per tick for all legendary titles together. The count runs to 40 even with
  // no such title, so the panel is not done before then.
  if (typed_ < 40) {
    ++typed_;
    for (auto& [label, full, suffix] : typing_) label->setText(full.left(std::min<int>(typed_, full.size())) + suffix);
  }
  // At most one gem per 60 ms, so 5 gems need at least 300 ms. The wait runs alongside the typing.
  if (counter_ && count_ < target_ && elapsed_ >= 60) {
    ++count_;
    elapsed_ = 0;
    counter_->setText(Q(Lang::TrFormat("보석 +{0}", count_)));
  }
  if (typed_ >= 40 && (!counter_ || count_ >= target_)) {
    done_ = true;
    if (timer_) timer_->stop();
  }
}

// The timer is created on the first show and belongs to the panel. Showing it again resumes from
// the stored counts, and a finished panel does not replay.
void ResultsPanel::showEvent(QShowEvent*) {
  if (done_) return;
  if (!timer_) {
    timer_ = new QTimer(this);
    timer_->setInterval(TickMs);
    connect(timer_, &QTimer::timeout, this, [this] { Step(); });
  }
  timer_->start();
}

void ResultsPanel::hideEvent(QHideEvent*) {
  if (timer_) timer_->stop();
}

namespace {
class PityBar : public QWidget {
 public:
  // The share is expected within 0 to 1, because paintEvent multiplies it straight into the width;
  // PityPanel clamps it beforehand.
  explicit PityBar(double share) : share_(share) {
    setMinimumWidth(412);
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  double Share() const { return share_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    c.Fill(QRectF(0, 0, width(), 6), Designs::Brush::Solid(0x1F808080u), 3);
    c.Fill(QRectF(0, 0, width() * share_, 6), Designs::Brush::Solid(AdvData::RarityColours[4]), 3);
  }

 private:
  double share_;
};
}  // namespace

QWidget* PityPanel(const AdvState& s) {
  // Returned without a parent, so the caller has to place it in a layout or delete it.
  auto* panel = new QWidget;
  auto* stack = new QVBoxLayout(panel);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(3);
  const int p = s.LegendPity;
  // The text never goes below 1: a pity of 35 shows 105 with a quarter of the bar filled, while
  // 140 or more shows 1 with a full bar.
  stack->addWidget(UI::Ui::Text(Q(Lang::TrFormat("전설 장비까지 최대 {0}번", std::max(140 - p, 1))), 12, UI::Ui::Secondary, 400, false));
  stack->addWidget(new PityBar(std::clamp(p / 140.0, 0.0, 1.0)));
  return panel;
}

}  // namespace Pylonar::Play::AdvChestFx
