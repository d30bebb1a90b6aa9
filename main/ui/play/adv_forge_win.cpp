#include "main/ui/play/adv_forge_win.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_forge.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_item_lines.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using AdvWin::SlotName;
using Base::Lang;
using Designs::Brush;

constexpr char32_t ForgeGlyph = 0x2692;
constexpr uint32_t AnvilLight = 0xFF5A5F6Au, AnvilDark = 0xFF8A90A0u, Handle = 0xFF8A5A2Eu, HeadLight = 0xFF4A4F5Au,
                   HeadDark = 0xFFB8BEC8u, Warning = 0xFFE8704Au;
constexpr const char* Bullet = "• ";
constexpr const char* DoubleMark = "x2!";

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

bool& OpenFlag() {
  static bool open = false;
  return open;
}

class ForgeWin : public QObject {
 public:
  ForgeWin(Modal* dialog, std::shared_ptr<Play::AdvGame> game, int slot)
      : QObject(dialog), game_(std::move(game)), slot_(std::clamp(slot, 0, 6)) {
    light_ = Look::Current()->IsLight();
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    canvas_ = new Picture(QSize(392, 110), [this](QPainter& p, QRectF b) {
      p.setRenderHint(QPainter::Antialiasing);
      Designs::PainterCanvas c(p);
      AdvForgeWin::DrawScene(c, b, game_->Current(), slot_, phase_, startTick_ > 0 ? outcome_ : -1, light_);
    });
    canvas_->setObjectName("advForgeCanvas");
    v->addWidget(canvas_, 0, Qt::AlignHCenter);
    auto* infoBox = new QWidget;
    info_ = new QVBoxLayout(infoBox);
    info_->setContentsMargins(0, 0, 0, 0);
    info_->setSpacing(6);
    v->addWidget(infoBox);
    dialog->SetContent(body);
    dialog->AddButton(Tr("닫기"), false);
    button_ = dialog->AddButton(Tr("강화하기"), true, [this] { Click(); }, std::nullopt, false);
    button_->setObjectName("advForgeButton");
    dialog->Closed.connect([this] { timer_.Stop(); });
    Rebuild();
  }

 private:
  bool Animating() const { return startTick_ > 0 && phase_ < 1; }

  void Click() {
    if (Animating()) return;
    const int r = game_->Forge(slot_);
    if (r < 0) return;
    outcome_ = r;
    newLevel_ = game_->Current().Enhance[static_cast<size_t>(slot_)];
    startTick_ = std::max<int64_t>(1, Sys::TickMs());
    phase_ = 0;
    Rebuild();
    timer_.Start(AdvForgeWin::TickMs, AdvForgeWin::TickMs, [this] {
      phase_ = std::min(1.0, static_cast<double>(Sys::TickMs() - startTick_) / AdvForgeWin::StrikeMs);
      canvas_->update();
      if (phase_ >= 1) {
        timer_.Stop();
        Rebuild();
      }
    });
  }

  void Add(QWidget* w) {
    info_->addWidget(w);
    w->show();
  }

  TextBlock* Centred(const QString& text, double size, std::optional<Tone> tone, int weight, const char* name) {
    auto* t = Ui::Text(text, size, tone, weight, true);
    t->setAlignment(Qt::AlignCenter);
    t->setObjectName(name);
    return t;
  }

  void Rebuild() {
    const Play::AdvState s = game_->Current();
    const bool animating = Animating();
    ClearLayout(info_);
    const auto& item = s.ItemAt(slot_);
    if (item) {
      Add(Centred(Q(Play::AdvGoals::ItemName(*item)), 14,
                  Tone(Play::AdvData::RarityColours[static_cast<size_t>(std::clamp(item->Rarity, 0, 4))]), 600,
                  "advForgeItem"));
      Add(Play::AdvItemLines::Build(s, *item, true, true, 12.5));
    }
    const size_t i = static_cast<size_t>(slot_);
    if (startTick_ > 0 && !animating) {
      const QString line = outcome_ == 2   ? Q(Lang::TrFormat("대성공! +{0} 달성", std::to_string(newLevel_)))
                           : outcome_ == 1 ? Q(Lang::TrFormat("성공! +{0} 달성", std::to_string(newLevel_)))
                                           : Q(Lang::TrFormat("실패… 다음 확률 +{0}%", std::to_string(s.EnhanceBonus[i])));
      Add(Centred(line, 14, outcome_ == 0 ? Ui::SubTone : Tone(light_ ? AdvForgeWin::SuccessLight : AdvForgeWin::SuccessDark),
                  700, "advForgeOutcome"));
    }
    const int level = s.Enhance[i];
    if (level > 9) {
      Add(Centred(Tr("최대 강화에 도달했습니다"), 14, std::nullopt, 700, "advForgeMax"));
    } else if (item) {
      auto* step = new QWidget;
      auto* h = new QHBoxLayout(step);
      h->setContentsMargins(0, 0, 0, 0);
      h->addWidget(Ui::Text(Q(Lang::TrFormat("+{0} → +{1}", std::to_string(level), std::to_string(level + 1))), 16,
                            std::nullopt, 800),
                   1);
      h->addWidget(Ui::Text(Q(Lang::TrFormat("전투력 {0} → {1}",
                                             Play::AdvGame::FormatNumber(Play::AdvState::EnhancedPower(item->Power, level)),
                                             Play::AdvGame::FormatNumber(Play::AdvState::EnhancedPower(item->Power, level + 1)))),
                            13));
      Add(step);
      const int c = Play::AdvForge::ChanceOf(s, slot_), b = s.EnhanceBonus[i];
      auto* chance = Ui::Text(b < 1 ? Q(Lang::TrFormat("성공 확률 {0}%", std::to_string(c)))
                                    : Q(Lang::TrFormat("성공 확률 {0}% (실패 보너스 +{1}%)", std::to_string(c), std::to_string(b))),
                              13, std::nullopt, 600);
      chance->setObjectName("advForgeChance");
      Add(chance);
      if (const auto f = AdvForgeWin::PityFraction(s, slot_)) {
        auto* pity = new QWidget;
        auto* pv = new QVBoxLayout(pity);
        pv->setContentsMargins(0, 0, 0, 0);
        pv->setSpacing(3);
        pv->addWidget(Ui::Text(Q(Lang::TrFormat("실패로 쌓인 보너스 +{0}%", std::to_string(b))), 12, Ui::AccentTone));
        const double frac = *f;
        auto* bar = new Picture(QSize(392, 6), [frac](QPainter& p, QRectF r) {
          p.setPen(Qt::NoPen);
          p.setBrush(QColor::fromRgba(AdvForgeWin::TrackColour));
          p.drawRoundedRect(r, 3, 3);
          p.setBrush(Ui::AccentTone.Color());
          p.drawRoundedRect(QRectF(r.x(), r.y(), r.width() * frac, r.height()), 3, 3);
        });
        bar->setObjectName("advForgePity");
        bar->setProperty("fraction", frac);
        pv->addWidget(bar, 0, Qt::AlignLeft);
        Add(pity);
      }
      const auto cost = Play::AdvForge::CostOf(s, level);
      const int32_t price = Play::AdvForge::GemPrice(s);
      auto* costLine = Ui::Text(Q(Lang::TrFormat("비용: 골드 {0} · 보석 {1}",
                                                 Play::AdvGame::FormatNumber(cost.Gold - int64_t{price} * cost.GemsBought),
                                                 std::to_string(Play::AdvData::ForgeGems[static_cast<size_t>(level)]))),
                                13);
      costLine->setObjectName("advForgeCost");
      Add(costLine);
      if (cost.GemsBought > 0) {
        auto* missing = Ui::Text(Q(Lang::TrFormat("모자란 보석 {0}개는 개당 골드 {1}로 삽니다", std::to_string(cost.GemsBought),
                                                  Play::AdvGame::FormatNumber(price))),
                                 12, Ui::SubTone, std::nullopt, true);
        missing->setObjectName("advForgeMissing");
        Add(missing);
      }
      Add(Ui::Text(Q(Lang::TrFormat("보유: 골드 {0} · 보석 {1}", Play::AdvGame::FormatNumber(s.Gold), std::to_string(s.Gems))), 12,
                   Ui::SubTone));
      if (s.Gold < cost.Gold) Add(Ui::Text(Tr("골드가 부족합니다"), 12, Tone(Warning)));
    }
    for (const QString& hint : {Tr("강화 단계가 오를수록 성공 확률이 낮아집니다."), Tr("실패할 때마다 다음 성공 확률이 5%씩 오릅니다."),
                                Tr("가끔 두 단계가 한 번에 오릅니다.")})
      Add(Ui::Text(QString::fromUtf8(Bullet) + hint, 11.5, Ui::SubTone, std::nullopt, true));
    button_->setEnabled(!animating && Play::AdvForge::CanForge(s, slot_));
  }

  std::shared_ptr<Play::AdvGame> game_;
  int slot_;
  bool light_ = false;
  int outcome_ = -1, newLevel_ = 0;
  double phase_ = 1;
  int64_t startTick_ = 0;
  Picture* canvas_ = nullptr;
  QVBoxLayout* info_ = nullptr;
  QPushButton* button_ = nullptr;
  UiTimer timer_;
};

}  // namespace

std::pair<double, int> AdvForgeWin::Glow(int outcome, double u) {
  if (outcome <= 0 || u <= 0) return {0, 0};
  return {u * 26 * (outcome == 2 ? 1.4 : 1.0) + 30, static_cast<int>((1 - 0.6 * u) * 216)};
}

std::optional<double> AdvForgeWin::PityFraction(const Play::AdvState& s, int slot) {
  const int b = s.EnhanceBonus[static_cast<size_t>(std::clamp(slot, 0, 6))];
  if (b < 1) return std::nullopt;
  const int l = std::clamp(s.Enhance[static_cast<size_t>(std::clamp(slot, 0, 6))], 0, 9);
  return std::clamp(static_cast<double>(b) / std::max(1, 100 - Play::AdvData::ForgeChance[static_cast<size_t>(l)]), 0.0, 1.0);
}

void AdvForgeWin::DrawScene(Designs::Canvas& c, const QRectF& bounds, const Play::AdvState& s, int slot, double p,
                            int k, bool light) {
  const double W = bounds.width(), H = bounds.height();
  const double cx = bounds.x() + W * 0.5, ay = bounds.y() + H * 0.78;
  const Brush anvil = Brush::Solid(light ? AnvilLight : AnvilDark);
  c.Fill(QRectF(cx - 34, ay, 68, 8), anvil);
  c.Fill(QRectF(cx - 16, ay + 8, 32, 10), anvil);
  const auto& item = s.ItemAt(slot);
  const int row = item ? std::clamp(item->Kind, 0, 8) : slot >= 1 ? std::clamp(slot + 2, 0, 8) : std::max(0, s.HeroClass);
  const int col = item ? std::clamp(item->Region, 0, 7) : 0;
  const Play::Spr& sprite = Play::AdvData::Sprites().ItemSprite(row, col);
  int scale = sprite.Width > 0 ? 34 / sprite.Width : 1;
  if (scale < 2) scale = 1;
  const double top = ay - scale * sprite.Height, my = top + scale * sprite.Height * 0.5;
  const double u = std::clamp((p - 0.67) / 0.33, 0.0, 1.0);
  if (const auto [radius, alpha] = Glow(k, u); radius > 0) {
    Brush glow = Brush::Radial({{0, (static_cast<uint32_t>(alpha) << 24) | (GlowColour & 0xFFFFFFu)}, {1, 0x00FFFFFFu}});
    c.Disc(QPointF(cx, my), radius, glow);
  }
  Play::AdvSprites::DrawSheet(c, sprite, cx - scale * sprite.Width * 0.5, top, scale);
  if (k == 0 && u > 0) {
    const uint32_t smoke = (static_cast<uint32_t>((1 - u) * 140) << 24) | (SmokeColour & 0xFFFFFFu);
    const double base = top - u * 26;
    for (int i = 0; i < 4; ++i)
      c.Disc(QPointF(cx + std::sin((u * 3 + i) * 2) * 3 + (i - 1.5) * 10, base - (i % 2) * 6), u * 5 + 7, Brush::Solid(smoke));
  }
  const double e = p * 6 - std::floor(p * 6);
  const double angle = p >= 0.5 ? -50 : e < 0.6 ? e / 0.6 * 50 - 50 : (e - 0.6) / 0.4 * -50;
  const double hx = cx + 44, hy = ay - 2;
  c.PushRotation(QPointF(hx, hy), angle);
  c.Fill(QRectF(hx - 34, hy - 3, 34, 6), Brush::Solid(Handle));
  c.Fill(QRectF(hx - 46, hy - 11, 14, 22), Brush::Solid(light ? HeadLight : HeadDark));
  c.Pop();
  if (p < 0.5 && e >= 0.55 && e <= 0.75) {
    Play::AdvState capped = s;
    auto& lv = capped.Enhance[static_cast<size_t>(std::clamp(slot, 0, 6))];
    lv = std::min(lv, 9);
    const int chance = Play::AdvForge::ChanceOf(capped, slot);
    const int n = chance / 20;
    const double f = (e - 0.55) / 0.2, d = f * 14 + 6;
    for (int i = 0; i <= n + 1; ++i) {
      const double a = -M_PI * (i * 0.7 / (n > 0 ? n + 1 : 1) + 0.15);
      c.Disc(QPointF(cx + 6 + std::cos(a) * d, hy + std::sin(a) * d), chance / 50.0 + 1.5,
             Brush::Solid(SuccessDark, (chance / 170.0 + 0.4) * (1 - f)));
    }
  }
  if (k == 2 && u > 0) {
    if (u < 0.25) c.Fill(bounds, Brush::Solid(0xFFFFFFFFu, (1 - u * 4) * 0.7));
    const QFont font = Ui::FontOf((1 - u) * 8 + 16, 700);
    const QFontMetricsF m(font);
    const QString mark = QString::fromUtf8(DoubleMark);
    const double tw = m.horizontalAdvance(mark), th = m.height();
    c.PushOpacity(u);
    c.Text(mark, font, QPointF(cx, top - 4 - u * 10 - th + th / 2), SuccessDark, tw + 2);
    c.Pop();
  }
}

bool AdvForgeWin::Showing() { return OpenFlag(); }

Modal* AdvForgeWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int slot) {
  if (OpenFlag() || !game) return nullptr;
  OpenFlag() = true;
  auto* m = new Modal(owner, Tr("대장간") + QStringLiteral(" · ") + SlotName(std::clamp(slot, 0, 6)), {}, G(ForgeGlyph),
                      std::nullopt, Width);
  QObject::connect(m, &QObject::destroyed, [] { OpenFlag() = false; });
  new ForgeWin(m, std::move(game), slot);
  return m;
}

void AdvForgeWin::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int slot) {
  std::unique_ptr<Modal> m(Make(owner, std::move(game), slot));
  if (m) m->ShowModal();
}

}  // namespace Pylonar::UI
