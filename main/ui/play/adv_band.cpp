/*
 * Draws the strip from one copy of the game's state. Construction, showing, the timers, the game's
 * change notices, the compact toggle and an arriving win chance all lead to Refresh, which
 * compares a signature of the state with the last one and, if it differs, clears the layout and
 * builds new cards. The static text and bar functions depend on nothing but their arguments and
 * the game's tables. BossCard asks for the win chance, whose answer comes back later through a
 * posted call that sets chance_ and refreshes again. Callbacks that can outlive the strip or the
 * game hold them weakly.
 */
#include "main/ui/play/adv_band.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_boss.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_goals.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/adv_tower.h"
#include "main/play/adventure/art/adv_scene.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_goals_panel.h"
#include "main/ui/play/adv_icon.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;

constexpr const char* Sep = " · ";
// Colours are 0xAARRGGBB. CardDark's alpha 0x33 is 51 of 255, a fifth, so what lies behind shows
// through, while CardLight is opaque.
constexpr uint32_t PopColour = 0xE0D9822Bu, BarLight = 0xFF9A6A1Eu;
constexpr uint32_t CardLight = 0xFFFFF3D6u, CardDark = 0x33FFD86Bu;
std::string S(const QString& s) { return s.toStdString(); }

// Casting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled first: NaN gives 0 and large values stop at the int32 limits. The rest is cut toward
// zero, so 84.9 gives 84.
int32_t Whole(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// HexArgb keeps the alpha in the style sheet colour: 0x33FFD86B becomes #33ffd86b. Plain name()
// would drop it and make the card opaque.
QString Hex(uint32_t argb) { return QColor::fromRgba(argb).name(QColor::HexArgb); }

// A card that runs its action on a left press that no button inside took.
class PressCard : public QWidget {
 public:
  explicit PressCard(std::function<void()> press) : press_(std::move(press)) {
    // Lets this QWidget subclass paint the background its style sheet gives, which Frame and
    // SmallCard rely on.
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && press_) {
      // Cards nest, and an accepted press does not travel on to the parent, so the scene area or
      // the compact toggle acts without also setting off the party card around it. The action
      // comes last because it may rebuild the strip and clear the layout this card sits in.
      e->accept();
      press_();
    }
  }

 private:
  std::function<void()> press_;
};

void Vertical(QWidget* w, int l, int t, int r, int b, int spacing, QVBoxLayout** out) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(l, t, r, b);
  v->setSpacing(spacing);
  *out = v;
}

}  // namespace

// ---- AdvPowerPop ----

bool AdvPowerPop::Update(const Play::AdvState& s) {
  const int64_t power = Play::AdvEngine::PowerOf(s);
  bool started = false;
  // LastLevel is -1 until the first call, so a strip that has just opened announces nothing. A
  // level gain wins over a power gain: going from level 14 to 15 with 150 more power shows only
  // the level. A fall in power shows nothing.
  if (LastLevel >= 0 && s.HeroClass >= 0) {
    std::optional<QString> text;
    if (LastLevel < s.HeroLevel) text = Q(Lang::TrFormat("레벨 업! Lv {0}", std::to_string(s.HeroLevel)));
    else if (LastPower < power)
      text = Q(Lang::TrFormat("전투력 +{0}", Play::AdvGame::FormatNumber(power - LastPower)));
    if (text) {
      Text = text;
      Until = Sys::TickMs() + ShowMs;
      started = true;
    }
  }
  // Recorded on every call, badge or not, so the next gain is measured from the last refresh.
  // Power going 1200, 1100, 1150 therefore announces +50 at the end.
  LastLevel = s.HeroLevel;
  LastPower = power;
  return started;
}

std::optional<QString> AdvPowerPop::Current() const {
  // Text is never cleared; the deadline alone hides it, and a newer gain overwrites both.
  if (Text && Sys::TickMs() < Until) return Text;
  return std::nullopt;
}

// ---- texts ----

QString AdvBand::ChanceText(double x) {
  // A negative chance means no answer has come yet, which is how chance_ starts. NaN must be
  // caught here too, since it fails every comparison below and would end up as the worst rating.
  if (x < 0 || std::isnan(x)) return QStringLiteral("…");
  // Each band includes its lower edge and is chosen from the raw value, while the percentage is
  // cut, not rounded: 0.849 gives the second band with 84%, 0.85 the first with 85%.
  const QString word = x >= 0.85 ? Tr("유리") : x >= 0.5 ? Tr("해볼 만함") : x >= 0.2 ? Tr("어려움") : Tr("매우 어려움");
  return word + QStringLiteral(" (") + QString::number(Whole(x * 100)) + QStringLiteral("%)");
}

QString AdvBand::TraitHint(int zone) {
  const int bits = Play::AdvData::BossTraits[static_cast<size_t>(std::clamp(zone, 0, 7))];
  QStringList traits, classes;
  // Bit i of the zone's traits selects both words[i] and class i, so the order of this array must
  // match the class numbers. A value of 5 has bits 0 and 2 and names the first and third trait
  // with classes 0 and 2.
  const QString words[] = {Tr("단단함"), Tr("빠름"), Tr("마법 저항")};
  for (int i = 0; i < 3; ++i)
    if (bits & (1 << i)) {
      traits << words[i];
      classes << AdvPick::ClassName(i);
    }
  return Q(Lang::TrFormat("보스 특성: {0} — 유리한 직업: {1}", S(traits.join(", ")), S(classes.join(", "))));
}

QString AdvBand::PlaceLine(const Play::AdvState& s) {
  // The tower is tested first, so its floor title wins whatever HuntZone holds. A negative
  // HuntZone means the hero plays stages; otherwise it is the zero-based zone being hunted. Zones
  // are shown from 1.
  if (s.InTower) return Q(Play::AdvTower::FloorTitle(s));
  if (s.HuntZone < 0) {
    QString line = Q(Lang::TrFormat("{0}. {1} {2}단계", std::to_string(s.Zone + 1),
                                    Play::AdvWords::Zone(std::clamp(s.Zone, 0, 7)), std::to_string(s.Stage)));
    return line + (Play::AdvEngine::FarmingCleared(s) ? QString::fromUtf8(Sep) + Tr("정복함") : QString());
  }
  const int zone = std::clamp(s.HuntZone, 0, 7);
  int caught = 0, all = 0;
  // A base belongs to the zone given by dividing it by 14, so 30 falls in zone 2. Its catch count
  // sits at 128 plus its index in ShinyBases, not plus the base itself. DexCounts may be shorter
  // than that; a missing entry counts as not caught.
  for (size_t k = 0; k < Play::AdvData::ShinyBases.size(); ++k)
    if (Play::AdvData::ShinyBases[k] / 14 == zone) {
      ++all;
      const size_t entry = 128 + k;
      if (entry < s.DexCounts.size() && s.DexCounts[entry] > 0) ++caught;
    }
  return Q(Lang::TrFormat("{0}. {1} 사냥 중", std::to_string(zone + 1), Play::AdvWords::Zone(zone))) +
         QString::fromUtf8(Sep) + Q(Lang::TrFormat("이로치 {0}/{1}", std::to_string(caught), std::to_string(all)));
}

QString AdvBand::StatusLine(const Play::AdvState& s, bool active, bool sessionOpen) {
  QStringList parts;
  const int cap = s.Ascended ? 150 : 100;
  // At the level cap this whole part is left out, the flag count with it. If no other part applies
  // either, the line is empty.
  if (s.HeroLevel < cap) {
    double need = Play::AdvData::LevelExp[static_cast<size_t>(std::clamp(s.HeroLevel, 1, 150))];
    // Keeps the division below away from zero. With 50 experience of 80 needed the line says 62%;
    // the clamp holds it at 99 at most, so it never claims a finished level while the hero is
    // still on the old one.
    if (need < 2) need = 1;
    const int p = std::clamp(Whole(s.Exp * 100 / need), 0, 99);
    parts << (s.InTower ? Q(Lang::TrFormat("경험치 {0}%", std::to_string(p)))
                        : Q(Lang::TrFormat("경험치 {0}% · 깃발 {1}/{2}", std::to_string(p), std::to_string(s.FlagsReached),
                                           std::to_string(Play::AdvData::FlagsPerStage[static_cast<size_t>(std::clamp(s.Zone, 0, 7))]))));
  }
  // While the adventure stands still no time estimate is given; the line tells instead whether an
  // open session is idle or none is open. When it runs, an estimate that cannot be made is simply
  // left out.
  if (!active) {
    parts << (sessionOpen ? Tr("자리를 비워 쉬는 중") : Tr("원격 세션을 열면 모험이 진행됩니다"));
  } else if (s.InTower) {
    if (auto eta = Play::AdvTower::Eta(s)) parts << Q(Lang::TrFormat("다음 층까지 약 {0}", Play::AdvGame::FormatDuration(*eta)));
  } else if (s.HuntZone < 0 || s.Ascended) {
    // An ascended hero gets the stage estimate even with a hunt zone set; only a hero who has not
    // ascended is described as hunting.
    if (auto eta = Play::AdvGoals::StageMinutes(s))
      parts << Q(Lang::TrFormat("다음 단계까지 약 {0}", Play::AdvGame::FormatDuration(*eta)));
  } else {
    parts << Tr("사냥 중");
  }
  return parts.join(QString::fromUtf8(Sep));
}

QStringList AdvBand::RecapLines(const Play::AdvRecap& r) {
  QStringList lines;
  auto n = [](int32_t v) { return std::to_string(v); };
  if (r.Minutes > 0) lines << Q(Lang::TrFormat("{0} 동안 모험", Play::AdvGame::FormatDuration(r.Minutes)));
  QStringList unlocks;
  const std::pair<int, QString> bits[] = {{1, Tr("탑")}, {2, Tr("사냥")}, {4, Tr("펫")}, {8, Tr("장식")}};
  // NewUnlocks is a bit set, so one recap can name several: 5 is 1 and 4, the first and third
  // entries.
  for (const auto& [bit, name] : bits)
    if (r.NewUnlocks & bit) unlocks << name;
  if (!unlocks.isEmpty()) lines << Q(Lang::TrFormat("새로 열림: {0}", S(unlocks.join(", "))));
  // Counts of zero or less give no line, so a recap with 90 minutes and 2 levels yields exactly
  // two lines. The order here is the order on the card.
  if (r.Levels > 0) lines << Q(Lang::TrFormat("레벨 +{0}", n(r.Levels)));
  if (r.Stages > 0) lines << Q(Lang::TrFormat("단계 +{0}", n(r.Stages)));
  if (r.GearFound > 0) lines << Q(Lang::TrFormat("장비 {0}개", n(r.GearFound)));
  if (r.NewMonsters > 0) lines << Q(Lang::TrFormat("새 몬스터 {0}", n(r.NewMonsters)));
  if (r.Shinies > 0) lines << Q(Lang::TrFormat("이로치 {0}", n(r.Shinies)));
  if (r.Elites > 0) lines << Tr("정예 처치");
  if (r.StarsGain > 0) lines << Q(Lang::TrFormat("도장 +{0}", n(r.StarsGain)));
  if (r.LegendsFound > 0) lines << Q(Lang::TrFormat("전설 {0}", n(r.LegendsFound)));
  if (r.PiecesFound > 0) lines << Q(Lang::TrFormat("세트 조각 {0}", n(r.PiecesFound)));
  if (r.FloorsClimbed > 0) lines << Q(Lang::TrFormat("탑 {0}층 오름", n(r.FloorsClimbed)));
  if (r.QuestsFinished > 0) lines << Q(Lang::TrFormat("퀘스트 {0}개 완료", n(r.QuestsFinished)));
  if (r.PowerGain > 0) lines << Q(Lang::TrFormat("전투력 +{0}", Play::AdvGame::FormatNumber(r.PowerGain)));
  return lines;
}

double AdvBand::BarFraction(const Play::AdvState& s) {
  double f;
  // The order of the cases matters: a waiting boss fills the bar whatever the progress, the tower
  // measures the floor, and an ascended hero outside it has a full bar. Otherwise it is progress
  // over the zone's stage length, so 62.5 of 125 gives 0.5.
  if (s.BossReady) f = 1;
  else if (s.InTower) f = s.FloorProgress / 145;
  else if (s.Ascended) f = 1;
  else f = s.StageProgress / Play::AdvData::StageLength[static_cast<size_t>(std::clamp(s.Zone, 0, 7))];
  // std::clamp does not remove NaN, so it is replaced first. Progress past the end stays full: 290
  // on a tower floor is 290 / 145 = 2, drawn as 1.
  return std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0);
}

int AdvBand::BarMarks(const Play::AdvState& s) {
  return s.InTower ? 0 : Play::AdvData::FlagsPerStage[static_cast<size_t>(std::clamp(s.Zone, 0, 7))];
}

// ---- the strip ----

AdvBand::AdvBand(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  setObjectName("advBand");
  Vertical(this, 0, 4, 0, 4, 8, &layout_);
  // The game may outlive the strip and this listener is not taken back, so it must not own or
  // blindly use it. alive_ is a member, so the weak pointer expires with the strip and a refresh
  // still waiting in the queue then does nothing.
  std::weak_ptr<bool> alive = alive_;
  QPointer<AdvBand> self(this);
  if (services_.game)
    services_.game->Notices().OnChanged([alive, self] {
      UiTimer::Post([alive, self] {
        if (alive.lock() && self) self->Refresh();
      });
    });
  // Builds the first cards and lets pop_ record its starting level and power.
  Refresh();
}

AdvBand::~AdvBand() { *alive_ = false; }

void AdvBand::showEvent(QShowEvent*) {
  // Some of what the cards show, such as the boss's rest minutes, changes with time alone and
  // sends no notice, hence a timer while visible and a refresh right on showing.
  refresh_.Start(RefreshMs, RefreshMs, [this] { Refresh(); });
  Refresh();
}

// Stops the regular timer only; change notices and the badge and recap timers still work while the
// strip is hidden.
void AdvBand::hideEvent(QHideEvent*) { refresh_.Stop(); }

QWidget* AdvBand::OwnerWindow() { return window(); }

void AdvBand::Refresh() {
  if (!services_.game) return;
  Play::AdvGame& game = *services_.game;
  // One copy serves the signature and the cards, so they agree even if the game moves on during
  // the build.
  const Play::AdvState s = game.Current();
  const std::optional<Play::AdvRecap> recap = game.CurrentRecap();
  const bool active = game.IsActive(), session = game.SessionOpenNow();
  // Update must run before Current and the signature, so that a new badge is part of this build.
  // The timer waits 2050 ms against the badge's 2000, so its refresh finds the badge expired and
  // the changed signature takes it off.
  if (pop_.Update(s)) popTimer_.Start(PopRefreshMs, 0, [this] { Refresh(); });
  const std::optional<QString> pop = pop_.Current();
  const bool light = Look::Current()->IsLight();
  const bool compact = Base::Prefs::GetBool(CompactKey, false);
  const bool signedIn = services_.signedIn && services_.signedIn();
  const int64_t nowMs = Sys::UnixMs();

  const std::string sig = SignatureOf(s, recap, active, session, pop, light, compact, signedIn, nowMs);
  if (sig == lastSignature_) return;
  lastSignature_ = sig;
  ++builds_;
  ClearLayout(layout_);
  // A layout shows a widget added to a visible parent only on a later turn of the event loop; the
  // explicit show makes the card visible at once.
  auto add = [this](QWidget* w) {
    layout_->addWidget(w);
    w->show();
  };
  // Without a hero the invitation stands alone: chests, offers and a recap are not looked at.
  if (s.HeroClass < 0) {
    add(IntroCard());
    return;
  }
  add(s.BossReady ? BossCard(s, light) : PartyCard(s, active, pop, light));
  if (!s.Chests.empty()) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(AdvIcon::Make(Play::AdvData::Sprites().ChestSprite(), 16));
    h->addWidget(Ui::Text(Q(Lang::TrFormat("열지 않은 상자 {0}개", std::to_string(s.Chests.size()))), 12.5,
                          Tone(AdvLook::Ink(light)), 600));
    h->addStretch(1);
    auto* card = SmallCard(row, light, [this] {
      if (services_.openChests) services_.openChests(OwnerWindow());
    });
    card->setObjectName("advBandChests");
    card->setContentsMargins(0, 8, 0, 0);
    add(card);
  }
  if (!s.TowerOffers.empty()) {
    auto* card = SmallCard(Ui::Text(QStringLiteral("✦ ") + Tr("탑 강화를 고를 수 있습니다"), 12.5, Tone(AdvLook::Ink(light)), 600),
                           light, [this] {
                             if (services_.openRecords) services_.openRecords(OwnerWindow());
                           });
    card->setObjectName("advBandOffer");
    add(card);
  }
  // The recap's minute starts when its card is first built, not when the recap was made.
  if (recap && recap->Showable()) {
    TrackRecap(*recap);
    add(RecapCard(*recap, light));
  }
}

std::string AdvBand::SignatureOf(const Play::AdvState& s, const std::optional<Play::AdvRecap>& recap, bool active,
                             bool session, const std::optional<QString>& pop, bool light, bool compact, bool signedIn,
                             int64_t nowMs) {
  // A change in something the cards draw causes a rebuild only if it is put here, so a new figure
  // on a card needs an entry. The separator keeps neighbours apart: 1 then 12 gives 1|12| and 11
  // then 2 gives 11|2|.
  std::string out;
  auto put = [&out](const std::string& v) {
    out += v;
    out += '|';
  };
  auto i = [&put](int64_t v) { put(std::to_string(v)); };
  i(s.HeroClass);
  i(s.HeroLevel);
  i(s.Zone);
  i(s.Stage);
  i(s.FlagsReached);
  // Cut to a whole number so that small steps do not rebuild the strip: 20.2 and 20.9 are the same
  // here.
  i(Whole(s.StageProgress));
  i(s.Gold);
  i(s.BossReady);
  i(s.BossRetryAt);
  // The minutes left, not the current time, so the boss button's countdown rebuilds when the
  // minute changes and not on each refresh.
  i(s.RestMinutes(nowMs));
  i(active);
  put(recap ? recap->ToJson().dump() : std::string());
  i(light);
  // chance_ is not part of the game's state; without this entry an arriving win chance would not
  // get past the comparison in Refresh.
  put(std::to_string(chance_));
  i(Play::AdvEngine::PowerOf(s));
  i(session);
  put(pop ? S(*pop) : std::string());
  i(static_cast<int64_t>(s.Chests.size()));
  i(s.HuntZone);
  i(s.Ascended);
  i(s.InTower);
  i(s.Floor);
  i(Whole(s.FloorProgress));
  i(static_cast<int64_t>(s.TowerOffers.size()));
  i(compact);
  i(signedIn);
  return out;
}

QWidget* AdvBand::Frame(QWidget* content, bool highlight, std::function<void()> press) {
  auto* card = new PressCard(std::move(press));
  card->setObjectName("advBandCard");
  // The id selector keeps the border and background on the card itself and off the widgets inside
  // it. All three main cards share this name, so their "card" property tells them apart.
  card->setStyleSheet(QStringLiteral("#advBandCard { background: %1; border: %2px solid %3; border-radius: %4px; }")
                          .arg(Ui::CardTone.Color().name(QColor::HexArgb))
                          .arg(highlight ? 2 : 1)
                          .arg(highlight ? Hex(AdvLook::Accent) : Ui::LineTone.Color().name(QColor::HexArgb))
                          .arg(Base::RoundHalfUpInt32(18 * Look::CornerScale())));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);
  v->addWidget(content);
  return card;
}

QWidget* AdvBand::SmallCard(QWidget* content, bool light, std::function<void()> press) {
  auto* card = new PressCard(std::move(press));
  const QString name = QStringLiteral("advBandSmall");
  // Styling goes by this property and not by name, which leaves callers free to give each small
  // card its own object name. It is set before the style sheet because Qt does not restyle a
  // widget when a property changes later.
  card->setProperty("small", true);
  card->setStyleSheet(QStringLiteral("QWidget[small=\"true\"] { background: %1; border-radius: %2px; }")
                          .arg(Hex(light ? CardLight : CardDark))
                          .arg(Base::RoundHalfUpInt32(12 * Look::CornerScale())));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(12, 8, 12, 8);
  v->addWidget(content);
  return card;
}

QWidget* AdvBand::Scene(const Play::AdvState& s, int height, double scale, double radius, bool live, bool bossWait) {
  auto* view = new Play::AdvSceneView;
  view->setObjectName("advBandScene");
  view->State = s;
  view->PixelScale = scale;
  view->CornerRadius = radius;
  view->Live = live;
  view->BossWait = bossWait;
  view->Detail = !bossWait;
  view->CueSounds = !bossWait && services_.play != nullptr;
  // The view reads the heartbeat through a weak pointer, so an open scene does not keep the game
  // alive; once the game is gone the clock reads 0.
  std::weak_ptr<Play::AdvGame> weak = services_.game;
  view->Clock = [weak] {
    auto g = weak.lock();
    return g ? g->HeartbeatMs.load() : int64_t{0};
  };
  view->Now = [] { return Sys::TickMs(); };
  view->LightLook = [] { return Look::Current()->IsLight(); };
  if (services_.play) view->PlayCue = services_.play;
  view->setFixedHeight(height);
  return view;
}

QWidget* AdvBand::IntroCard() {
  auto* body = new QWidget;
  QVBoxLayout* v;
  Vertical(body, 0, 0, 0, 0, 0, &v);
  // A made-up state with class 0 gives the scene a hero to draw before one is picked. It never
  // reaches the game.
  Play::AdvState fresh;
  fresh.HeroClass = 0;
  v->addWidget(Scene(fresh, 84, 4, 18, false, false));
  auto* text = Ui::Text(Tr("영웅을 골라 모험을 시작하세요"), 15, Ui::TextTone, 700, true);
  text->setContentsMargins(14, 10, 14, 12);
  v->addWidget(text);
  auto* card = Frame(body, false, [this] {
    if (services_.openPick) services_.openPick(OwnerWindow());
  });
  card->setProperty("card", "intro");
  return card;
}

QWidget* AdvBand::PartyCard(const Play::AdvState& s, bool active, const std::optional<QString>& pop, bool light) {
  const bool compact = Base::Prefs::GetBool(CompactKey, false);
  auto* body = new QWidget;
  QVBoxLayout* v;
  Vertical(body, 0, 0, 0, 0, 0, &v);

  // The scene with the pop badge over it; a press on it opens the play window.
  auto* sceneArea = new PressCard([this] {
    // Where no play window is offered, the scene opens the records like the rest of the card.
    if (services_.openPlay) services_.openPlay(OwnerWindow());
    else if (services_.openRecords) services_.openRecords(OwnerWindow());
  });
  sceneArea->setObjectName("advBandSceneArea");
  auto* sv = new QVBoxLayout(sceneArea);
  sv->setContentsMargins(0, 0, 0, 0);
  auto* scene = Scene(s, 148, 4, 18, active, false);
  sv->addWidget(scene);
  if (pop) {
    auto* badge = Ui::Text(*pop, 12.5, Tone::Fixed(0xFFFFFFFFu), 700);
    badge->setObjectName("advBandPop");
    // The badge lies over the scene outside any layout, so it is sized and placed by hand.
    // setParent hides a widget, hence the show() below.
    badge->setParent(scene);
    // Lets a press on the badge through to the scene, so it still opens the play window.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 2px 8px;").arg(Hex(PopColour)));
    badge->adjustSize();
    // The scene has not been laid out yet and has no usable width, so the badge is centred in an
    // assumed 380: a width of 100 puts it at 140. One wider than 380 starts at 0. adjustSize must
    // come before, as it sets the width used here.
    badge->move(std::max(0, (380 - badge->width()) / 2), 6);
    badge->show();
  }
  v->addWidget(sceneArea);

  auto* info = new QWidget;
  auto* ih = new QHBoxLayout(info);
  ih->setContentsMargins(14, 10, 14, 12);
  ih->setSpacing(0);
  auto* main = new QWidget;
  QVBoxLayout* mv;
  Vertical(main, 0, 0, 0, 0, 6, &mv);
  auto* header = new QWidget;
  auto* hh = new QHBoxLayout(header);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->setSpacing(8);
  auto* badge = Ui::Text(Q(Lang::TrFormat("Lv {0}", std::to_string(s.HeroLevel))), 12, Tone::Fixed(0xFFFFFFFFu), 700);
  badge->setObjectName("advBandLevel");
  badge->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px; padding: 1px 7px 2px 7px;")
                           .arg(Ui::BadgeTone.Color().name(QColor::HexArgb))
                           .arg(Base::RoundHalfUpInt32(7 * Look::CornerScale())));
  hh->addWidget(badge, 0, Qt::AlignVCenter);
  // services_.game is not null here, because Refresh returns early without one. An unnamed save
  // shows the class name instead.
  const std::string saveName = services_.game->SaveName();
  auto* name = Ui::Text((saveName.empty() ? AdvPick::ClassName(s.HeroClass) : Q(saveName)) + QString::fromUtf8(Sep) + PlaceLine(s),
                        13.5, Ui::TextTone, 700);
  name->setObjectName("advBandName");
  hh->addWidget(name, 1, Qt::AlignVCenter);
  auto* gold = new QWidget;
  auto* gh = new QHBoxLayout(gold);
  gh->setContentsMargins(0, 0, 0, 0);
  gh->setSpacing(4);
  gh->addWidget(AdvIcon::Make(Play::AdvData::Sprites().CoinSprite(), 12), 0, Qt::AlignVCenter);
  gh->addWidget(Ui::Text(Q(Play::AdvGame::FormatNumber(s.Gold)), 13.5, Tone(AdvLook::Ink(light)), 800));
  hh->addWidget(gold, 0, Qt::AlignVCenter);
  auto* toggle = new PressCard([this] {
    Base::Prefs::SetBool(CompactKey, !Base::Prefs::GetBool(CompactKey, false));
    // An empty signature equals no built one, so the Refresh that follows cannot stop at its
    // comparison.
    lastSignature_.clear();
    Refresh();
  });
  toggle->setObjectName("advBandCompact");
  toggle->setFixedSize(28, 28);
  toggle->setToolTip(compact ? Tr("자세히 보기") : Tr("간단히 보기"));
  auto* tv = new QVBoxLayout(toggle);
  tv->setContentsMargins(0, 0, 0, 0);
  auto* glyph = Ui::IconText(compact ? QStringLiteral("⌄") : QStringLiteral("⌃"), 12, Ui::SubTone);
  glyph->setAlignment(Qt::AlignCenter);
  tv->addWidget(glyph);
  hh->addSpacing(4);
  hh->addWidget(toggle, 0, Qt::AlignVCenter);
  mv->addWidget(header);
  if (!compact) {
    const double f = BarFraction(s);
    const int marks = BarMarks(s), reached = s.FlagsReached;
    // Painting happens later and repeatedly, so the lambda takes its values by copy and not the
    // state, which is gone by then.
    auto* bar = new Picture([f, marks, reached, light](QPainter& p, QRectF r) {
      p.setPen(Qt::NoPen);
      const double w = r.width();
      p.setBrush(Ui::TextTone.WithAlpha(30).Color());
      p.drawRoundedRect(QRectF(0, 3, w, 7), 3.5, 3.5);
      if (f > 0) {
        p.setBrush(QColor::fromRgba(light ? BarLight : AdvLook::Ink(false)));
        // The fill is at least 7 wide, equal to its height, so its rounded ends keep their shape:
        // 1% of 350 would be 3.5 and is drawn as 7. Zero progress draws no fill.
        p.drawRoundedRect(QRectF(0, 3, std::max(7.0, f * w), 7), 3.5, 3.5);
      }
      // Marks split the bar into marks + 1 equal parts: 3 marks on a width of 400 stand at 100,
      // 200 and 300. The -1 centres the 2 wide mark on its point.
      for (int i = 1; i <= marks; ++i) {
        p.setBrush(i <= reached ? QColor::fromRgba(AdvLook::Accent) : Ui::SubTone.WithAlpha(153).Color());
        p.drawRect(QRectF(i * w / (marks + 1) - 1, 0, 2, 10));
      }
    });
    bar->setObjectName("advBandBar");
    bar->setProperty("fraction", f);
    bar->setFixedHeight(10);
    mv->addWidget(bar);
    auto* status = new QWidget;
    auto* sh = new QHBoxLayout(status);
    sh->setContentsMargins(0, 0, 0, 0);
    auto* line = Ui::Text(StatusLine(s, active, services_.game->SessionOpenNow()), 12, Ui::SubTone);
    line->setObjectName("advBandStatus");
    sh->addWidget(line, 1);
    sh->addWidget(Ui::Text(active ? Tr("모험 중") : Tr("쉬는 중"), 12, Ui::SubTone));
    mv->addWidget(status);
    if (!active)
      if (auto top = AdvGoalsWin::TopLine(s)) {
        auto* goal = Ui::Text(*top, 12, Ui::AccentTone);
        goal->setObjectName("advBandGoal");
        mv->addWidget(goal);
      }
    // A missing signedIn service counts as signed out, so the hint shows.
    if (!(services_.signedIn && services_.signedIn())) {
      auto* hint = Ui::Text(Tr("로그인하면 다른 기기의 시간도 모험에 더해집니다"), 12, Ui::AccentTone);
      hint->setObjectName("advBandSignIn");
      mv->addWidget(hint);
    }
  }
  ih->addWidget(main, 1);
  if (!compact) {
    auto* figures = new QWidget;
    figures->setObjectName("advBandFigures");
    QVBoxLayout* fv;
    Vertical(figures, 20, 0, 0, 0, 2, &fv);
    for (const QString& t :
         {Q(Lang::TrFormat("전투력 {0} / 보스 {1}", Play::AdvGame::FormatNumber(Play::AdvEngine::PowerOf(s)),
                           Play::AdvGame::FormatNumber(Play::AdvBoss::BossPower(s)))),
          Q(Lang::TrFormat("여정 {0} (전체 {1}분)", Play::AdvGame::FormatDuration(s.Steps), "200"))}) {
      auto* l = Ui::Text(t, 12, Ui::SubTone);
      l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      fv->addWidget(l);
    }
    ih->addWidget(figures, 0, Qt::AlignVCenter);
  }
  v->addWidget(info);
  auto* card = Frame(body, false, [this] {
    if (services_.openRecords) services_.openRecords(OwnerWindow());
  });
  card->setProperty("card", "party");
  return card;
}

QWidget* AdvBand::BossCard(const Play::AdvState& s, bool light) {
  // The key gathers what decides whether an earlier win chance still holds. It serves twice: to
  // see that a new one must be asked for, and to recognise a late answer to an old question.
  const std::string key = std::to_string(s.HeroLevel) + "/" + std::to_string(s.Zone) + "/" +
                          std::to_string(s.BossLosses[static_cast<size_t>(std::clamp(s.Zone, 0, 7))]) + "/" +
                          std::to_string(s.GearPower()) + "/" + std::to_string(s.HeroClass) + "/" +
                          std::to_string(s.Floor) + "/" + std::to_string(s.AscBossLosses);
  // Rebuilds with an unchanged key reuse chance_. This also ends the circle in which an answer
  // calls Refresh, which builds this card again and would otherwise start another costly request.
  if (key != lastBossKey_) {
    lastBossKey_ = key;
    chance_ = -1;
    if (services_.winChance) {
      std::weak_ptr<bool> alive = alive_;
      QPointer<AdvBand> self(this);
      // The work may run on another thread, so it gets a clone of its own instead of the caller's
      // state.
      services_.winChance(s.Clone(), [alive, self, key](double chance) {
        UiTimer::Post([alive, self, key, chance] {
          // Runs on the UI thread, whichever thread answered. If the hero rose from level 14 to 15
          // meanwhile, the key no longer matches and the answer is dropped; the strip itself may
          // also be gone.
          if (!alive.lock() || !self || self->lastBossKey_ != key) return;
          self->chance_ = chance;
          self->Refresh();
        });
      });
    }
  }
  const int zone = Play::AdvBoss::BossZone(s);
  auto* body = new QWidget;
  QVBoxLayout* v;
  Vertical(body, 0, 0, 0, 0, 0, &v);
  auto* sceneArea = new PressCard([this] {
    if (services_.openPlay) services_.openPlay(OwnerWindow());
  });
  auto* sv = new QVBoxLayout(sceneArea);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->addWidget(Scene(s, 132, 3, 0, true, true));
  v->addWidget(sceneArea);
  auto* texts = new QWidget;
  QVBoxLayout* tv;
  Vertical(texts, 18, 16, 18, 16, 6, &tv);
  tv->addWidget(Ui::Text(QStringLiteral("⚔ ") + Q(Lang::TrFormat("{0}의 도전", Play::AdvTower::RankTitle(s))), 15,
                         Tone(AdvLook::Ink(light)), 800, true));
  auto* odds = Ui::Text(Q(Lang::TrFormat("보스 {0} · 영웅 {1} · 승률 {2}", Play::AdvGame::FormatNumber(Play::AdvBoss::BossPower(s)),
                                         Play::AdvGame::FormatNumber(static_cast<int64_t>(Play::AdvBoss::HeroStrength(s))),
                                         S(ChanceText(chance_)))),
                        12.5, Ui::SubTone, std::nullopt, true);
  odds->setObjectName("advBandOdds");
  tv->addWidget(odds);
  tv->addWidget(Ui::Text(TraitHint(zone), 12.5, Ui::TextTone, 600, true));
  // Bit 0 is the first trait in TraitHint; bosses that have it get the extra warning.
  if (Play::AdvData::BossTraits[static_cast<size_t>(std::clamp(zone, 0, 7))] & 1)
    tv->addWidget(Ui::Text(Tr("이 보스는 큰 공격을 합니다. 전투를 지켜보며 피하세요."), 12, Ui::SubTone, std::nullopt, true));
  const int rest = s.RestMinutes(Sys::UnixMs());
  auto* fight = Ui::Button(rest > 0 ? Q(Lang::TrFormat("{0}분 뒤 다시 도전", std::to_string(rest))) : Tr("보스와 싸우기"), true);
  fight->setObjectName("advBandFight");
  // The signature holds the rest minutes too, so the refresh that finds 0 left rebuilds the card
  // with the button enabled.
  fight->setEnabled(rest == 0);
  std::weak_ptr<Play::AdvGame> weak = services_.game;
  // Passing the button as context ends the connection with it, and the weak pointer turns a click
  // after the game is gone into nothing.
  QObject::connect(fight, &QPushButton::clicked, fight, [weak] {
    if (auto g = weak.lock()) g->FightBoss(true);
  });
  tv->addSpacing(6);
  tv->addWidget(fight);
  v->addWidget(texts);
  auto* card = Frame(body, true, [this] {
    if (services_.openRecords) services_.openRecords(OwnerWindow());
  });
  card->setProperty("card", "boss");
  return card;
}

QWidget* AdvBand::RecapCard(const Play::AdvRecap& r, bool light) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(Ui::Text(Tr("그동안"), 13, Tone(AdvLook::Ink(light)), 700), 0, Qt::AlignTop);
  h->addWidget(Ui::Text(RecapLines(r).join(QString::fromUtf8(Sep)), 12.5, Ui::TextTone, std::nullopt, true), 1);
  std::weak_ptr<Play::AdvGame> weak = services_.game;
  auto* card = SmallCard(row, light, [this, weak] {
    // Clearing the recap makes the game send a change notice, and the refresh it posts removes
    // this card.
    if (auto g = weak.lock()) g->ClearRecap();
    if (services_.openRecords) services_.openRecords(OwnerWindow());
  });
  card->setObjectName("advBandRecap");
  return card;
}

void AdvBand::TrackRecap(const Play::AdvRecap& r) {
  // Refresh calls this on every build that shows a recap. Leaving the timer alone for an equal
  // recap keeps rebuilds from pushing the minute further away; a different recap starts a new one.
  if (trackedRecap_ && *trackedRecap_ == r) return;
  trackedRecap_ = r;
  recapTimer_.Start(RecapMs, 0, [this, r] {
    // The check makes sure the timer clears the recap it was started for and not a newer one.
    if (trackedRecap_ && *trackedRecap_ == r && services_.game) services_.game->ClearRecap();
  });
}

}  // namespace Pylonar::UI
