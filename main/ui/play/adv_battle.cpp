/*
 * Plays one boss fight in a modal dialog. A timer turns real time into fight time and advances the
 * shared fight object; the stage, health bars, sounds, log and dodge button are then brought to
 * that same moment from the fight's time-ordered lines. The button and the space key both end in
 * one dodge path that asks the fight itself whether the press counts. When the fight has a result
 * and a short pause has passed, the battle contents give way to a result panel. Closing and
 * destruction share one cleanup, which lets go of the live fight.
 */
#include "main/ui/play/adv_battle.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_link.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_battle_scene.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;
using Play::AdvBoss::Line;
using Sfx = Play::AdvSound::Sfx;

constexpr char32_t BattleGlyph = 0x2694;
constexpr const char* KeyHint = "  [Space]";

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

// Set in Make and cleared when the dialog is destroyed, not when it closes, so a closed dialog
// that still exists keeps a second one from opening. There is no lock, so one thread must do all
// of this.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// The level is first turned into a tier for that column, so the name of the same skill can change
// as the hero levels up.
QString Skill(int heroClass, int column, int level) {
  return Q(Play::AdvNames::Skill(heroClass, column, Play::AdvSkills::Tier(level, column)));
}

// One open window: its fight, its clock and its controls. Owned by the dialog.
class Battle : public QObject {
 public:
  Battle(Modal* dialog, std::shared_ptr<Play::AdvBossLive> live, AdvBattle::Services services)
      : QObject(dialog), dialog_(dialog), live_(std::move(live)), services_(std::move(services)) {
    const auto& f = live_->Fight();
    heroClass_ = std::clamp(f.HeroClass, 0, 2);
    bossName_ = AdvBattle::BossName(f.Zone, f.Floor);
    light_ = Look::Current()->IsLight();
    // The settle callback holds the live fight weakly. The scene shares fight_ too, so a strong
    // reference here would keep the live fight going after Closed has dropped live_. Once it is
    // gone the callback yields no result.
    std::weak_ptr<Play::AdvBossLive> weak = live_;
    fight_ = std::make_shared<Play::AdvFight>(f, [weak](const Play::AdvBoss::Live&) {
      auto l = weak.lock();
      return l ? l->Settle() : std::nullopt;
    });
    Build();
  }

  // One step of the window. The fight must be advanced before its lines, result and pending attack
  // are read, or the widgets would show the previous moment. The step comes from the measured
  // clock, not from the nominal timer interval, so a late tick makes a longer step and the fight
  // does not lag.
  void Tick() {
    const int64_t now = Sys::TickMs();
    nowMs_ = AdvBattle::Advance(nowMs_, static_cast<double>(now - lastTick_), speed_, fight_->EndTimeMs());
    lastTick_ = now;
    fight_->Advance(nowMs_);
    // A fight that could not go on closes the window without a result panel. The timer stops first
    // and the method returns at once, so nothing below works on it.
    if (fight_->Failed()) {
      timer_.Stop();
      dialog_->Close(true);
      return;
    }
    if (scene_) {
      scene_->NowMs = nowMs_;
      scene_->update();
    }
    const auto& lines = fight_->Live().Sim->Lines();
    // n counts the lines already reached and relies on their being sorted by time. With lines at
    // 0, 800 and 1500 ms and the clock at 900, n is 2 and lines[1] sets the bars. While n is 0, as
    // before the first line, both bars are full and there is no shield.
    size_t n = 0;
    while (n < lines.size() && lines[n].TimeMs <= nowMs_) ++n;
    if (heroBar_ && bossBar_) {
      heroBar_->Fraction = n ? lines[n - 1].HeroHp : 1;
      bossBar_->Fraction = n ? lines[n - 1].BossHp : 1;
      bossBar_->Shield = n ? lines[n - 1].Shield : 0;
      heroBar_->update();
      bossBar_->update();
    }
    RefreshDodge();
    if (hint_) hint_->setVisible(!fight_->Result());
    // played_ only moves forward, so a line sounds once, and a long step that passes several lines
    // plays them all in order.
    for (; played_ < n; ++played_) PlayLine(lines[played_]);
    // The log widgets are rebuilt only when a new line has been reached, not on every tick.
    if (n != listed_ && log_) {
      listed_ = n;
      List(lines, n);
    }
    // The delay is in fight time, which is slowed near the end: 500 ms at 0.45 * 0.35 takes about
    // 3.2 s of real time at single speed and half that at double speed.
    if (fight_->Result() && nowMs_ >= fight_->EndTimeMs() + AdvBattle::ResultDelayMs && !shown_) ShowResult();
  }

  // The pending attack is read before TryDodge, so the index remembered is that of the attack the
  // press was meant for. RefreshDodge uses it to show that attack as dodged and to refuse a second
  // press.
  void Dodge() {
    if (shown_) return;
    const int a = fight_->PendingBigAttack(nowMs_);
    if (fight_->TryDodge(nowMs_)) {
      dodged_.insert(a);
      RefreshDodge();
    }
  }

  // Covers a dialog destroyed without being closed. The dialog is the parent of this object and
  // may be partly destroyed by now, so Closed must not use dialog_.
  ~Battle() override { Closed(); }

  // Once, when the dialog has closed or goes away without closing.
  void Closed() {
    // live_ doubles as the mark that cleanup has not run yet, which makes the second call, from
    // the destructor after a normal close, do nothing.
    if (!live_) return;
    timer_.Stop();
    if (services_.stopMusic) services_.stopMusic();
    // A win settled here and closed before its result was seen still gets its notice; a fight
    // not yet settled is played out by the live fight, which raises its own.
    if (!shown_ && !noticed_ && fight_->Result() && fight_->Result()->Won && services_.game) {
      noticed_ = true;
      services_.game->Notices().Raise({Play::AdvToast::Kind::BossWon, fight_->Live().Zone, fight_->Live().Floor});
    }
    live_.reset();
  }

  // Sits on the dialog. Until the result is shown, Space is swallowed even when there is nothing
  // to dodge; afterwards it passes through and can press a focused button again.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space && !shown_) {
      Dodge();
      return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  // Everything goes into one stack widget under holder_, so ShowResult can swap the whole battle
  // for the panel by clearing a single layout. The timer starts last, when the widgets that Tick
  // touches exist.
  void Build() {
    dialog_->HideHeader();
    auto* body = new QWidget;
    holder_ = new QVBoxLayout(body);
    holder_->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QWidget;
    auto* v = new QVBoxLayout(stack);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* upper = new QWidget;
    upper->setObjectName("advBattleUpper");
    upper->setAttribute(Qt::WA_StyledBackground, true);
    // The rule is bound to the object name, so the border and background do not spread to the
    // child widgets. The name set above and the selector must stay the same.
    upper->setStyleSheet(QStringLiteral("#advBattleUpper { background: %1; border: 1px solid %2; border-radius: %3px; }")
                             .arg(Ui::CardTone.Color().name(QColor::HexArgb), Ui::LineTone.Color().name(QColor::HexArgb))
                             .arg(Base::RoundHalfUpInt32(18 * Look::CornerScale())));
    auto* uv = new QVBoxLayout(upper);
    uv->setContentsMargins(1, 1, 1, 1);
    uv->setSpacing(0);
    auto* bars = new QWidget;
    auto* bh = new QHBoxLayout(bars);
    bh->setContentsMargins(14, 10, 14, 10);
    bh->setSpacing(24);
    heroBar_ = new AdvBattle::HpBar(false, Ui::OkTone);
    heroBar_->setObjectName("advBattleHeroBar");
    // Filled from the right, so the two bars mirror each other and the boss's health drains
    // towards the outer edge.
    bossBar_ = new AdvBattle::HpBar(true, Tone(Play::AdvBattleScene::DangerColor));
    bossBar_->setObjectName("advBattleBossBar");
    auto* left = new QWidget;
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(3);
    lv->addWidget(Ui::Text(AdvPick::ClassName(heroClass_) + QStringLiteral(" · Lv ") +
                               QString::number(fight_->Live().Level),
                           12.5, std::nullopt, 700));
    lv->addWidget(heroBar_);
    auto* right = new QWidget;
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(3);
    auto* boss = Ui::Text(bossName_, 12.5, std::nullopt, 700);
    boss->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rv->addWidget(boss);
    rv->addWidget(bossBar_);
    bh->addWidget(left, 1);
    bh->addWidget(right, 1);
    uv->addWidget(bars);
    scene_ = new Play::AdvBattleSceneView;
    scene_->setObjectName("advBattleScene");
    if (services_.game) scene_->State = services_.game->Current();
    scene_->Fight = fight_;
    scene_->Light = light_;
    scene_->BossName = bossName_;
    scene_->NowMs = nowMs_;
    scene_->setFixedHeight(AdvBattle::SceneHeight);
    uv->addWidget(scene_);
    v->addWidget(upper);

    auto* logBox = new QWidget;
    logBox->setObjectName("advBattleLog");
    logBox->setFixedHeight(92);
    log_ = new QVBoxLayout(logBox);
    log_->setContentsMargins(2, 12, 2, 12);
    log_->setSpacing(2);
    log_->setAlignment(Qt::AlignTop);
    v->addWidget(logBox);

    dodge_ = Ui::Button(Tr("피하기") + KeyHint, true);
    dodge_->setObjectName("advBattleDodge");
    dodge_->setFixedHeight(48);
    dodge_->setFont(Ui::FontOf(16, 800));
    // The battle buttons take no focus; otherwise a button clicked earlier would take the space
    // key as a press instead of leaving it to the dialog's filter.
    dodge_->setFocusPolicy(Qt::NoFocus);
    dodgeOpacity_ = new QGraphicsOpacityEffect(dodge_);
    dodge_->setGraphicsEffect(dodgeOpacity_);
    QObject::connect(dodge_, &QPushButton::clicked, this, [this] { Dodge(); });
    v->addWidget(dodge_);
    v->addSpacing(10);

    auto* row = new QWidget;
    auto* rh = new QHBoxLayout(row);
    rh->setContentsMargins(0, 0, 0, 0);
    rh->setSpacing(10);
    speedButton_ = Ui::Button(Tr("1배속"), false);
    speedButton_->setObjectName("advBattleSpeed");
    speedButton_->setFocusPolicy(Qt::NoFocus);
    // The new speed also applies to the real time since the last tick, as Tick reads speed_ only
    // when it makes its step.
    QObject::connect(speedButton_, &QPushButton::clicked, this, [this] {
      speed_ = speed_ > 1 ? 1 : 2;
      speedButton_->setText(speed_ > 1 ? Tr("2배속") : Tr("1배속"));
    });
    auto* close = Ui::Button(Tr("닫기"), false);
    close->setObjectName("advBattleClose");
    close->setFocusPolicy(Qt::NoFocus);
    QObject::connect(close, &QPushButton::clicked, this, [this] { dialog_->Close(true); });
    rh->addWidget(speedButton_, 1);
    rh->addStretch(1);
    rh->addWidget(close, 1);
    v->addWidget(row);
    hint_ = Ui::Text(Tr("보스가 큰 공격을 준비하면 피하기를 누르세요."), 11.5, Ui::SubTone);
    hint_->setAlignment(Qt::AlignCenter);
    v->addSpacing(6);
    v->addWidget(hint_);
    holder_->addWidget(stack);
    dialog_->SetContent(body);
    dialog_->HideFooter();
    dialog_->installEventFilter(this);
    // The handler captures nothing and names no receiver, so it does not depend on this object
    // while the dialog is being torn down.
    QObject::connect(dialog_, &QObject::destroyed, [] { OpenFlag() = false; });
    dialog_->Closed.connect([this] { Closed(); });

    if (services_.music) services_.music(Play::AdvSound::FightTrack(fight_->Live().Zone));
    // Without this start value the first tick would measure from 0 and could jump past the whole
    // fight.
    lastTick_ = Sys::TickMs();
    RefreshDodge();
    timer_.Start(AdvBattle::TickMs, AdvBattle::TickMs, [this] { Tick(); });
  }

  // Three states: no attack pending (a is negative) gives a faint, disabled button; a pending one
  // gives a full, enabled button; one already dodged keeps full opacity but is disabled and says
  // so. Once the result is shown, the first state is forced.
  void RefreshDodge() {
    if (!dodge_) return;
    const int a = shown_ ? -1 : fight_->PendingBigAttack(nowMs_);
    const bool done = a >= 0 && dodged_.count(a) > 0;
    dodge_->setEnabled(a >= 0 && !done);
    dodge_->setText((done ? Tr("피했다!") : Tr("피하기")) + KeyHint);
    dodgeOpacity_->setOpacity(a < 0 ? AdvBattle::IdleDodgeOpacity : 1.0);
  }

  // Flag depends on the kind: for 0 and 1 it marks a critical hit, for 7 a big attack that was
  // dodged. Kinds without a case, such as the shield lines, make no sound.
  void PlayLine(const Line& l) {
    if (!services_.play) return;
    switch (l.Kind) {
      case 0:
      case 1:
        if (l.Amount > 0) services_.play(l.Flag ? Sfx::Crit : Sfx::Hit, 0.5);
        break;
      case 2: services_.play(Sfx::Hurt, 0.5); break;
      case 4: services_.play(Sfx::Kill, 0.7); break;
      case 5: services_.play(Sfx::Lose, 0.6); break;
      case 6: services_.play(Sfx::Crit, 0.35); break;
      case 7:
        if (l.Flag) services_.play(Sfx::Level, 0.6);
        else services_.play(Sfx::Hurt, 0.8);
        break;
      default: break;
    }
  }

  // Walks back from the newest reached line, keeps up to four, then reverses them so the oldest is
  // on top. Lines of kind 4 and 5 are passed over and do not use up a place. With kinds 0, 2, 6,
  // 7, 0, 4 reached, the log shows 2, 6, 7, 0.
  void List(const std::vector<Line>& lines, size_t n) {
    ClearLayout(log_);
    std::vector<const Line*> shown;
    // The test comes before the decrement takes effect in the body, so the unsigned index is never
    // used below 0 and n = 0 gives an empty log.
    for (size_t i = n; i-- > 0 && shown.size() < 4;)
      if (lines[i].Kind != 4 && lines[i].Kind != 5) shown.push_back(&lines[i]);
    std::reverse(shown.begin(), shown.end());
    for (const Line* l : shown) {
      // Red marks what hurts or threatens the hero: a boss hit, the wind-up of a big attack, and a
      // big attack that was not dodged.
      const bool danger = l->Kind == 2 || l->Kind == 6 || (l->Kind == 7 && !l->Flag);
      auto* t = Ui::Text(AdvBattle::LineText(*l, heroClass_, fight_->Live().Level, bossName_), 13,
                         danger ? std::optional<Tone>(Tone(Play::AdvBattleScene::DangerColor)) : std::nullopt);
      t->setObjectName(danger ? "advBattleLineDanger" : "advBattleLine");
      log_->addWidget(t);
      t->show();
    }
  }

  // Call only when the fight has a result, as it is dereferenced unchecked. Setting shown_ first
  // turns off dodging and tells Closed that the player has seen the outcome, so no win notice is
  // raised later.
  void ShowResult() {
    shown_ = true;
    const auto& r = *fight_->Result();
    if (r.Won && services_.play) services_.play(Sfx::Win, 0.7);
    RefreshDodge();
    ClearLayout(holder_);
    const Play::AdvState s = services_.game ? services_.game->Current() : Play::AdvState{};
    // The panel's button may call back after the dialog is gone; the guarded pointer is null then
    // and the press does nothing.
    QPointer<Modal> d(dialog_);
    // The card is requested only for a won zone boss, where Floor is 0 or less, so no widget is
    // built for tower floors or defeats.
    QWidget* card = r.Won && r.Floor <= 0 && services_.cardButton ? services_.cardButton(std::clamp(r.Zone, 0, 7)) : nullptr;
    auto* panel = AdvBattle::ResultPanel(
        r, s, light_,
        [d] {
          if (d) d->Close(true);
        },
        card);
    holder_->addWidget(panel);
    panel->show();
  }

  Modal* dialog_;
  // Reset in Closed; null means the window has finished with the fight.
  std::shared_ptr<Play::AdvBossLive> live_;
  AdvBattle::Services services_;
  std::shared_ptr<Play::AdvFight> fight_;
  int heroClass_ = 0, speed_ = 1;
  // Fight time, not real time. It starts below 0, and the intro lasts until it reaches 0.
  double nowMs_ = AdvBattle::IntroMs;
  int64_t lastTick_ = 0;
  bool shown_ = false, light_ = false, noticed_ = false;
  // played_ is the next line to sound; listed_ is the line count the log was last built from.
  size_t played_ = 0, listed_ = 0;
  // Indices of the big attacks dodged through this window.
  std::set<int> dodged_;
  QString bossName_;
  QVBoxLayout* holder_ = nullptr;
  QVBoxLayout* log_ = nullptr;
  Play::AdvBattleSceneView* scene_ = nullptr;
  AdvBattle::HpBar* heroBar_ = nullptr;
  AdvBattle::HpBar* bossBar_ = nullptr;
  QPushButton* dodge_ = nullptr;
  QGraphicsOpacityEffect* dodgeOpacity_ = nullptr;
  QPushButton* speedButton_ = nullptr;
  TextBlock* hint_ = nullptr;
  UiTimer timer_;
};

}  // namespace

// The rate is chosen from the time before the step, so a step that crosses a boundary keeps the
// old rate to its end. For 33 ms at speed 2 and an end of 60000: from 1000 it adds 66 * 0.45 =
// 29.7, from 59500 it adds 29.7 * 0.35, about 10.4.
double AdvBattle::Advance(double nowMs, double elapsedMs, int speed, double endMs) {
  double dt = elapsedMs * speed;
  if (nowMs >= 0) dt *= 0.45;
  if (nowMs > endMs - 700) dt *= 0.35;
  return nowMs + dt;
}

// A floor below 1 means a zone boss and gives the bare name; from floor 1 up the floor number is
// put before it. The zone is clamped to 0..7, so an out-of-range one gets the nearest boss name.
QString AdvBattle::BossName(int zone, int floor) {
  const std::string boss = Play::AdvWords::Boss(std::clamp(zone, 0, 7));
  if (floor < 1) return Q(boss);
  return Q(Lang::TrFormat("{0}층 수호자 {1}", std::to_string(floor), boss));
}

// Kinds told here: 0 plain hit, 1 skill, 2 boss hit, 6 wind-up, 7 big attack landed or dodged, 8
// shield raised, 9 shield broken, 10 enraged.
QString AdvBattle::LineText(const Line& l, int heroClass, int level, const QString& bossName) {
  const std::string hero = AdvPick::ClassName(heroClass).toStdString(), boss = bossName.toStdString();
  const std::string amount = std::to_string(l.Amount);
  switch (l.Kind) {
    case 0:
      return l.Flag ? Q(Lang::TrFormat("치명타! {0} 피해", amount)) : Q(Lang::TrFormat("{0}의 공격: {1} 피해", hero, amount));
    case 1:
      return Q(Lang::TrFormat("{0}의 {1}: {2} 피해", hero,
                              Skill(heroClass, std::clamp(l.Skill, 0, 2), level).toStdString(), amount));
    case 2: return Q(Lang::TrFormat("{0}의 공격: {1} 피해", boss, amount));
    case 6: return Q(Lang::TrFormat("{0}이(가) 큰 공격을 준비합니다!", boss));
    case 8: return Q(Lang::TrFormat("{0}이(가) 보호막을 둘렀습니다", boss));
    case 10: return Q(Lang::TrFormat("{0}이(가) 분노했습니다!", boss));
    case 7:
      return l.Flag ? Q(Lang::TrFormat("큰 공격을 피했습니다! ({0} 피해)", amount))
                    : Q(Lang::TrFormat("{0}의 큰 공격: {1} 피해", boss, amount));
    case 9: return Tr("보호막이 깨졌습니다");
    // Any other kind, 3 among them, shows just the name of the skill in the last column. List
    // keeps kinds 4 and 5 from getting here.
    default: return Skill(heroClass, 2, level);
  }
}

// Builds one of three panels: tower floor won, zone boss won, or defeat. The state is used only
// for the decoration and aura around the picture. The panel takes over cardButton: it is either
// placed in the layout or deleted before returning.
QWidget* AdvBattle::ResultPanel(const Play::AdvBoss::BossResult& r, const Play::AdvState& s, bool light,
                                std::function<void()> close, QWidget* cardButton) {
  auto* panel = new QWidget;
  panel->setObjectName("advBattleResult");
  panel->setAttribute(Qt::WA_StyledBackground, true);
  panel->setStyleSheet(QStringLiteral("#advBattleResult { background: %1; border: 2px solid %2; border-radius: %3px; }")
                           .arg(Ui::CardTone.Color().name(QColor::HexArgb),
                                r.Won ? QColor::fromRgba(AdvLook::Accent).name(QColor::HexArgb)
                                      : Ui::LineTone.Color().name(QColor::HexArgb))
                           .arg(Base::RoundHalfUpInt32(20 * Look::CornerScale())));
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(6);
  // A stored entry that breaks the decoration rules leaves the place empty.
  const int deco = Play::AdvDeco::PlacedAt(s, 4);
  const uint32_t aura = Play::AdvDeco::AuraColor(s);
  const bool won = r.Won;
  // The painter gets plain copies, because it runs on later repaints, when the result and state
  // passed in may be gone.
  auto* picture = new Picture(QSize(96, 96), [won, deco, aura](QPainter& p, QRectF b) {
    Designs::PainterCanvas c(p);
    const auto& art = Play::AdvData::Sprites();
    const Play::Spr& pic = art.Singles[won ? 1 : 2];
    if (won) {
      p.setPen(Qt::NoPen);
      QColor a = QColor::fromRgba(aura);
      a.setAlphaF(a.alphaF() * 0.22);
      p.setBrush(a);
      p.drawEllipse(b.center(), 48, 48);
      if (deco >= 0) {
        const double m = std::min(b.width(), b.height());
        // The dot radius follows the whole-number scale at which the sprite plus a margin of 4
        // fits, but at least 1. For m = 96 and a sprite 16 wide, 96 / 20 floors to 4 and the
        // radius is 3.2.
        const double dot = std::max(1.0, std::floor(m / (pic.Width + 4))) * 0.8;
        // Eight dots 45 degrees apart, alternating the decoration's two colours. At m = 96 they
        // sit 42.24 from the centre, inside the aura circle of radius 48.
        for (int k = 0; k < 8; ++k) {
          const double ang = k * M_PI / 4;
          p.setBrush(QColor::fromRgba(Play::AdvDeco::Color(deco, k % 2)));
          p.drawEllipse(QPointF(b.center().x() + std::cos(ang) * m * 0.44,
                                b.center().y() + std::sin(ang) * m * 0.44),
                        dot, dot);
        }
      }
    }
    Play::AdvSprites::DrawFit(c, pic, b.adjusted(14, 14, -14, -14));
  });
  picture->setObjectName("advBattleResultPicture");
  v->addWidget(picture, 0, Qt::AlignHCenter);
  auto* title = won ? Ui::Text(Tr("승리!"), 26, Tone(AdvLook::Ink(light)), 800) : Ui::Text(Tr("패배"), 18, std::nullopt, 800);
  title->setObjectName("advBattleResultTitle");
  title->setAlignment(Qt::AlignCenter);
  v->addWidget(title);
  // Whole seconds, cut and not rounded, with the seconds padded to two digits: 125400 ms gives 2
  // and 125 - 120 = 5, shown as 2:05.
  const int minutes = r.Fight.TimeMs / 60000, seconds = r.Fight.TimeMs / 1000 - minutes * 60;
  auto* time = Ui::Text(Q(Lang::TrFormat("전투 시간 {0}:{1}", std::to_string(minutes),
                                         QStringLiteral("%1").arg(seconds, 2, 10, QChar('0')).toStdString())),
                        12, Ui::SubTone);
  time->setAlignment(Qt::AlignCenter);
  v->addWidget(time);
  auto* linesBox = new QWidget;
  linesBox->setObjectName("advBattleResultLines");
  auto* lines = new QVBoxLayout(linesBox);
  lines->setContentsMargins(0, 14, 0, 14);
  lines->setSpacing(8);
  v->addWidget(linesBox);
  auto button = [&](const QString& text) {
    auto* b = Ui::Button(text, true);
    b->setObjectName("advBattleResultButton");
    // close is copied into the handler, since the button outlives this call; an empty function
    // leaves the button without effect.
    QObject::connect(b, &QPushButton::clicked, b, [close] {
      if (close) close();
    });
    return b;
  };
  const std::string gold = Play::AdvGame::FormatNumber(r.Gold);
  if (won && r.Floor > 0) {
    for (const std::string& t :
         {Lang::TrFormat("{0}층 돌파", std::to_string(r.Floor)), Lang::TrFormat("골드 +{0}", gold)})
      lines->addWidget(Ui::Text(Q(t), 14, std::nullopt, 600));
    v->addSpacing(10);
    v->addWidget(button(Tr("계속")));
  } else if (won) {
    // Lookups use the clamped zone, while the number shown is the zone's own value plus one, so
    // zone 2 reads as 3.
    const int z = std::clamp(r.Zone, 0, 7);
    std::vector<QString> texts{
        Q(Lang::TrFormat("{0} 지역 {1} 정복", Play::AdvWords::Zone(z), std::to_string(r.Zone + 1))),
        r.Reward ? Q(Lang::TrFormat("{0} ({1}, 전투력 {2})", Play::AdvGoals::ItemName(*r.Reward),
                                    Play::AdvWords::Rarity(std::clamp(r.Reward->Rarity, 0, 4)),
                                    Play::AdvGame::FormatNumber(r.Reward->Power)))
                 : Tr("새 장비 없음"),
        Q(Lang::TrFormat("골드 +{0}", gold)),
        Q(Lang::TrFormat("{0}의 축복 해금: {1}", Play::AdvWords::Boss(z), Play::AdvBless::Name(z)))};
    // One line every 400 ms; the timer goes with the panel.
    struct Reveal : QObject {
      UiTimer timer;
      size_t next = 0;
    };
    auto* reveal = new Reveal;
    reveal->setParent(linesBox);
    // The lambda is held by the timer inside reveal, and reveal and the layout both belong to
    // linesBox, so the raw pointers live as long as the timer can fire. The timer stops right
    // after the last text; the first check covers a further call.
    auto show = [reveal, lines, texts] {
      if (reveal->next >= texts.size()) return reveal->timer.Stop();
      auto* t = Ui::Text(texts[reveal->next++], 14, std::nullopt, 600);
      t->setObjectName("advBattleResultLine");
      lines->addWidget(t);
      t->show();
      if (reveal->next >= texts.size()) reveal->timer.Stop();
    };
    reveal->timer.Start(AdvBattle::LineGapMs, AdvBattle::LineGapMs, show);
    if (cardButton) {
      v->addWidget(cardButton, 0, Qt::AlignHCenter);
      v->addSpacing(10);
    }
    // Names the next zone, counted from 1: after zone 2 the label starts with 4. Zone 7 is the
    // last, so it gets the general label. Either way the button just calls close.
    v->addWidget(button(r.Zone < 7 ? Q(Lang::TrFormat("{0}. {1}(으)로", std::to_string(r.Zone + 2),
                                                      Play::AdvWords::Zone(std::min(r.Zone + 1, 7))))
                                   : Tr("모험 계속")));
  } else {
    // The 10 minutes and 3 % are written out here and not read from the rules, so a change to the
    // real values has to be repeated in these texts.
    for (const std::string& t : {Lang::TrFormat("{0}분 뒤에 다시 도전할 수 있습니다", "10"),
                                 Lang::TrFormat("패배할 때마다 {0}% 강해집니다", "3")}) {
      auto* l = Ui::Text(Q(t), 13, Ui::SubTone);
      l->setAlignment(Qt::AlignCenter);
      lines->addWidget(l);
    }
    v->addWidget(button(Tr("돌아가기")));
  }
  // Adding the card to the panel's layout gives it a parent, so a card without one was not placed
  // and would otherwise leak.
  if (cardButton && !cardButton->parent()) delete cardButton;  // only a won zone boss shows one
  return panel;
}

// The height of 7 appears again in sizeHint and paintEvent; the three must change together.
AdvBattle::HpBar::HpBar(bool rightToLeft, Tone fill) : RightToLeft(rightToLeft), Fill(fill) {
  setFixedHeight(7);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// NaN is caught first because clamp would let it through. For a fraction of 0.25 and w = 200 the
// width is 50, starting at 0, or at 150 when filled from the right.
std::pair<double, double> AdvBattle::HpBar::HealthSpan(double fraction, bool rightToLeft, double w) {
  const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * w;
  return {rightToLeft ? w - f : 0, f};
}

// The shield starts where the health ends. With health 0.5, shield 0.2 and w = 200 it is 40 wide
// and starts at 100, or at 60 from the right. When both together exceed the bar, the mirrored
// start stops at 0 and the shield overlaps the health.
std::pair<double, double> AdvBattle::HpBar::ShieldSpan(double fraction, double shield, bool rightToLeft, double w) {
  const double f = HealthSpan(fraction, rightToLeft, w).second;
  const double s = std::clamp(std::isnan(shield) ? 0.0 : shield, 0.0, 1.0) * w;
  return {rightToLeft ? std::max(0.0, w - f - s) : f, s};
}

// Track, health, then shield, so the shield stays visible where the two overlap. Empty spans are
// skipped.
void AdvBattle::HpBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double w = width();
  p.setBrush(QColor::fromRgba(0x33808080u));
  p.drawRoundedRect(QRectF(0, 0, w, 7), 3.5, 3.5);
  const auto [hx, hw] = HealthSpan(Fraction, RightToLeft, w);
  if (hw > 0) {
    p.setBrush(Fill.Color());
    p.drawRoundedRect(QRectF(hx, 0, hw, 7), 3.5, 3.5);
  }
  const auto [sx, sw] = ShieldSpan(Fraction, Shield, RightToLeft, w);
  if (sw > 0) {
    p.setBrush(QColor::fromRgba(Play::AdvBattleScene::CaptionColor));
    p.drawRoundedRect(QRectF(sx, 0, sw, 7), 3.5, 3.5);
  }
}

Modal* AdvBattle::Make(QWidget* owner, std::shared_ptr<Play::AdvBossLive> live, Services services) {
  if (OpenFlag() || !live || !live->Fight().Sim) return nullptr;  // the live fight goes with the call
  OpenFlag() = true;
  // f refers into the live fight, so the title is built before live is moved into the Battle.
  const auto& f = live->Fight();
  const QString title = f.Floor > 0 ? Q(Lang::TrFormat("탑 {0}층 보스전", std::to_string(f.Floor)))
                                    : Q(Lang::TrFormat("{0}지역 보스전", std::to_string(f.Zone + 1)));
  auto* m = new Modal(owner, title, {}, G(BattleGlyph), std::nullopt, Width);
  // Not leaked: the Battle makes the dialog its parent and is deleted with it.
  new Battle(m, std::move(live), std::move(services));
  return m;
}

// The dialog is deleted when this returns, which also clears the open flag, so the next Show can
// open a window.
void AdvBattle::Show(QWidget* owner, std::shared_ptr<Play::AdvBossLive> live, Services services) {
  std::unique_ptr<Modal> m(Make(owner, std::move(live), std::move(services)));
  if (m) m->ShowModal();
}

}  // namespace Pylonar::UI
