/*
 * Turns a hero's class and level into a summary card and a modal window of skills. Both ask
 * AdvSkills::Tier how far each skill has come, 0 meaning not open yet, and show that tier against
 * the fixed unlock levels. A left release on the card goes through Open, which lets one window
 * exist at a time and has Make build it from the game's state at that moment. TierText supplies
 * the window's sentences from the value tables.
 */
#include "main/ui/play/adv_skills.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_rules.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;

constexpr char32_t SkillGlyph = 0x2694;
constexpr const char* TierSuffix[3] = {"I", "II", "III"};

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

// One flag for the process, returned by reference so that Open can both test and set it. It has no
// lock, as it is used from the UI thread only.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// A figure as the tier texts show it: at most two decimals, no trailing zeros.
std::string Figure(double v) { return QString::number(v, 'f', 2).remove(QRegularExpression("\\.?0+$")).toStdString(); }
// For values stored as fractions: 0.5 gives "50". A value already stored in percent goes through
// Figure instead.
std::string Percent(double v) { return std::to_string(Base::RoundHalfUpInt32(v * 100)); }

// The table holds three levels per skill in a row, so skill 1, tier 1 is entry 3. Tiers count from
// 1; tier 0 would land on the entry before the skill's own.
int UnlockLevel(int skill, int tier) { return Play::AdvData::SkillLevels[static_cast<size_t>(skill * 3 + tier - 1)]; }

QString Name(int heroClass, int skill, int tier) { return Q(Play::AdvNames::Skill(heroClass, skill, tier)); }

// A panel with a fixed style sheet of its own name.
QWidget* Framed(const char* name, const QString& style) {
  auto* w = new QWidget;
  w->setObjectName(name);
  w->setAttribute(Qt::WA_StyledBackground, true);
  // The #name selector keeps the border and background on the panel itself; a bare style would
  // pass down to its child widgets too.
  w->setStyleSheet(QStringLiteral("#%1 { %2 }").arg(name, style));
  return w;
}

// Reacts to the release rather than the press. Qt sends the release to the widget that was pressed
// even when the pointer has left it, so the rect test lets the user drag off the card to cancel.
class SummaryCard : public QWidget {
 public:
  explicit SummaryCard(std::function<void()> open) : open_(std::move(open)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && open_) open_();
  }

 private:
  std::function<void()> open_;
};

}  // namespace

// The clamp keeps both counts from going negative and their sum at 3: tier 5 gives three filled
// circles, tier -1 three empty ones.
QString AdvSkillWin::Circles(int tier) {
  const int t = std::clamp(tier, 0, 3);
  return QString(t, QChar(0x25CF)) + QString(3 - t, QChar(0x25CB));
}

// The tables run by class, then skill, then tier, so i / 3 numbers the nine skills. Class 2, skill
// 1, tier 2 gives i = 18 + 3 + 1 = 22, and 22 / 3 = 7 picks the freezing sentence.
QString AdvSkillWin::TierText(int heroClass, int skill, int tier) {
  const auto i = static_cast<size_t>(std::clamp(heroClass, 0, 2) * 9 + std::clamp(skill, 0, 2) * 3 + std::clamp(tier, 1, 3) - 1);
  const double a = Play::AdvData::SkillValueA[i], b = Play::AdvData::SkillValueB[i];
  switch (i / 3) {
    case 0: return Q(Lang::TrFormat("{0}초마다 방패를 들어 받는 피해를 {1}%로 줄입니다.", Figure(b), Percent(a)));
    case 1: return Q(Lang::TrFormat("힘껏 내리쳐 공격력의 {0}배 피해를 줍니다.", Figure(a)));
    case 2:
      // A value of 0 would read as 0% health, so that tier has a sentence of its own with 1
      // health.
      return a > 0 ? Q(Lang::TrFormat("쓰러지면 한 번 다시 일어나 체력 {0}%로 싸웁니다.", Percent(a)))
                   : Q(Lang::Tr("쓰러지면 한 번 다시 일어나 체력 1로 버팁니다."));
    case 3: return Q(Lang::TrFormat("한 번에 {0}번 연달아 찌릅니다.", std::to_string(static_cast<int>(a))));
    case 4: return Q(Lang::TrFormat("화살에 불을 붙여 {0}초 동안 태웁니다.", Figure(a)));
    case 5: return Q(Lang::TrFormat("치명타 확률이 {0}%p 오릅니다.", Percent(a)));
    case 6: return Q(Lang::TrFormat("마력탄이 공격력의 {0}배 피해를 줍니다.", Figure(a)));
    case 7: return Q(Lang::TrFormat("공격력의 {0}배 피해를 주고 {1}초 동안 얼립니다.", Figure(a), Figure(b)));
    default:
      // Here b is already a percentage, so it is printed with Figure: 25 reads as 25%. Tiers
      // without a boost have 0 and get the shorter sentence.
      return b > 0 ? Q(Lang::TrFormat("공격력의 {0}배 유성을 떨어뜨리고 다른 기술의 피해가 {1}% 늘어납니다.", Figure(a),
                                      Figure(b)))
                   : Q(Lang::TrFormat("공격력의 {0}배 유성을 떨어뜨립니다.", Figure(a)));
  }
}

QWidget* AdvSkillWin::Summary(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  const int hero = std::clamp(s.HeroClass, 0, 2);
  // The card does not keep the adventure alive: once the game is gone, a release does nothing.
  // keepOwner turns null if the owner is deleted first, so no dangling pointer reaches Open.
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  auto* card = new SummaryCard([weak, keepOwner] {
    if (auto g = weak.lock()) Open(keepOwner, g);
  });
  card->setObjectName("advSkillCard");
  card->setAttribute(Qt::WA_StyledBackground, true);
  card->setCursor(Qt::PointingHandCursor);
  card->setStyleSheet(QStringLiteral("#advSkillCard { background: %1; border-radius: %2px; }")
                          .arg(Ui::TextTone.WithAlpha(10).Color().name(QColor::HexArgb))
                          .arg(Base::RoundHalfUpInt32(12 * Look::CornerScale())));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(12, 8, 12, 8);
  v->setSpacing(3);
  for (int skill = 0; skill < 3; ++skill) {
    const int t = Play::AdvSkills::Tier(s.HeroLevel, skill);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* name = Ui::Text(Name(hero, skill, t), 13, t < 1 ? std::optional(Ui::SubTone) : std::nullopt, 700);
    name->setObjectName("advSkillName");
    row->addWidget(name, 1, Qt::AlignVCenter);
    // A skill at tier 0 shows the level that opens its first tier in place of three empty circles.
    auto* marks = t < 1 ? Ui::Text(Q(Lang::TrFormat("레벨 {0}에 열림", static_cast<int64_t>(UnlockLevel(skill, 1)))), 11.5,
                                   Ui::SubTone, 400)
                        : Ui::Text(Circles(t), 11, Ui::AccentTone, 400);
    marks->setObjectName("advSkillTier");
    row->addWidget(marks, 0, Qt::AlignVCenter | Qt::AlignRight);
    v->addLayout(row);
  }
  return card;
}

Modal* AdvSkillWin::Make(QWidget* owner, const Play::AdvState& s) {
  const int hero = std::clamp(s.HeroClass, 0, 2);
  auto* m = new Modal(owner, Tr("기술"), {}, G(SkillGlyph), std::nullopt, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  for (int skill = 0; skill < 3; ++skill) {
    const int t = Play::AdvSkills::Tier(s.HeroLevel, skill);
    auto* card = Framed("advSkillTiers", QStringLiteral("background: %1; border: 1px solid %2; border-radius: %3px;")
                                             .arg(Ui::RaisedTone.Color().name(QColor::HexArgb))
                                             .arg(Ui::LineTone.Color().name(QColor::HexArgb))
                                             .arg(Base::RoundHalfUpInt32(12 * Look::CornerScale())));
    card->setProperty("tier", t);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(12, 8, 12, 8);
    cv->setSpacing(3);
    cv->addWidget(Ui::Text(Name(hero, skill, t), 14, std::nullopt, 700));
    for (int h = 1; h <= 3; ++h) {
      auto* row = new QHBoxLayout;
      row->setSpacing(0);
      auto* level = Ui::Text(QStringLiteral("%1 · Lv %2").arg(TierSuffix[h - 1]).arg(UnlockLevel(skill, h)), 11.5,
                             h > t ? Ui::SubTone : Ui::AccentTone, h == t ? 700 : 400);
      level->setFixedWidth(78);
      row->addWidget(level, 0, Qt::AlignTop);
      const Tone tone = h == t ? Ui::TextTone : h < t ? Ui::SubTone : Ui::SubTone.WithAlpha(178);
      auto* text = Ui::Text(TierText(hero, skill, h), 11.5, tone, h == t ? 700 : 400, true);
      text->setObjectName("advSkillTierText");
      text->setProperty("tier", h);
      row->addWidget(text, 1);
      cv->addLayout(row);
    }
    v->addWidget(card);
  }
  v->addWidget(Ui::Points(Tr("기술은 영웅의 레벨이 오르면 저절로 열리고, 보스 전투에서 쓰입니다."), 12, Ui::SubTone));
  // The body follows the scroll area's width, so long texts wrap instead of needing a horizontal
  // bar; past 600 pixels of height it scrolls.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(600);
  scroll->setStyleSheet("background: transparent");
  scroll->setWidget(body);
  m->SetContent(scroll);
  m->AddButton(Tr("닫기"), true, [] {});
  return m;
}

void AdvSkillWin::Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (OpenFlag() || !game) return;
  OpenFlag() = true;
  // Resets the flag on every way out of Open, an exception included. It is declared before m, so
  // the window is destroyed first and only then may another one open.
  struct Clear {
    ~Clear() { OpenFlag() = false; }
  } clear;
  std::unique_ptr<Modal> m(Make(owner, game->Current()));
  m->ShowModal();
}

}  // namespace Pylonar::UI
