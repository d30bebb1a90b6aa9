// The live boss fight as a pixel-art stage, and the hit effects the adventure's scenes share.
// Every frame follows from the fight log and one clock (milliseconds of fight time, negative
// during the intro), so the same clock always gives the same picture.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFont>
#include <QString>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_boss.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_state.h"
#include "main/play/adventure/art/adv_hero.h"

namespace Pylonar::Play {

namespace AdvFx {
inline constexpr const char* HeroHitPalette = "FFFFFF,FF6A5A,C8283C,FFE0D0";
inline constexpr const char* BossHitPalette = "FFFFFF,FFE27A,FF9A3C,F4F1E8";
inline constexpr const char* CritPalette = "FFFFFF,FFD86B,FF6A2A,FFF4B0";
inline constexpr const char* PlainSwing = "F4F1E8";
inline constexpr const char* MasterSwing = "9AF0FF";
// Appended to every effect palette: the frames' lighter keys.
inline constexpr const char* PaletteSuffix = ",FFFFFF,FFFFFF";

std::string SwingPalette(const AdvHero::Look& look);
void DrawFrame(Designs::Canvas& c, const std::vector<Spr>& frames, double progress, double cx, double cy, double scale,
               const std::string& palette, double opacity);
void DrawSwing(Designs::Canvas& c, const AdvHero::Look& look, double progress, double x, double y, double scale);
void DrawHits(Designs::Canvas& c, const std::vector<AdvBoss::Line>& recent, double now, const AdvHero::Look& look,
              double scale, double slashX, double slashY, QPointF impact);
}  // namespace AdvFx

// One open battle: the prepared fight, its settled result and the dodged big attacks.
class AdvFight {
 public:
  // `settle` settles the ended fight under the game's lock; none when it could not.
  AdvFight(AdvBoss::Live live, std::function<std::optional<AdvBoss::BossResult>(const AdvBoss::Live&)> settle);
  const AdvBoss::Live& Live() const { return live_; }
  const std::optional<AdvBoss::BossResult>& Result() const { return result_; }
  bool Failed() const { return failed_; }
  int32_t EndTimeMs() const;
  bool Won() const;
  void Advance(double nowMs);
  int PendingBigAttack(double nowMs) const;
  bool TryDodge(double nowMs);

 private:
  AdvBoss::Live live_;
  std::function<std::optional<AdvBoss::BossResult>(const AdvBoss::Live&)> settle_;
  std::optional<AdvBoss::BossResult> result_;
  std::set<int> dodged_;
  bool failed_ = false;
};

namespace AdvBattleScene {
inline constexpr uint32_t DangerColor = 0xFFE8404Au, SkillColor = 0xFF6AD0FFu, WarningColor = 0xFFFFD040u,
                          IntroBand = 0xFF12152Au, CaptionColor = 0xFF6AD0FFu, BossHitColor = 0xFFFF6A5Au;
// The highlight of the adventure's look: critical numbers and the boss's name.
inline constexpr uint32_t Highlight = 0xFFFFD86Bu;
inline constexpr double IntroMs = -1400;

struct Frame {
  const AdvState* State = nullptr;
  const AdvFight* Fight = nullptr;
  QString BossName;
  double NowMs = IntroMs;
  bool Light = false;
};

QFont TextFont(double size);
// The text with a dark copy one pixel down and right, centred on x with its bottom at y.
void DrawShadowed(Designs::Canvas& c, const QString& text, double cx, double bottom, double size, uint32_t colour,
                  double opacity);
double WindUpAt(const std::vector<AdvBoss::Line>& lines, double now);
void DrawDodge(Designs::Canvas& c, const std::vector<AdvBoss::Line>& recent, double now, double cx, double cy, double size,
               double scale);
void DrawNumbers(Designs::Canvas& c, const std::vector<AdvBoss::Line>& recent, double now, double scale, QPointF boss,
                 QPointF hero);
void DrawCaption(Designs::Canvas& c, const std::vector<AdvBoss::Line>& recent, double now, int heroClass, int level,
                 double x, double y);
void Draw(Designs::Canvas& c, double width, double height, const Frame& frame);
}  // namespace AdvBattleScene

// The stage as a control: the battle window sets its fields and repaints it on its timer.
class AdvBattleSceneView : public QWidget {
 public:
  explicit AdvBattleSceneView(QWidget* parent = nullptr);
  AdvState State;
  std::shared_ptr<AdvFight> Fight;
  QString BossName;
  double NowMs = AdvBattleScene::IntroMs;
  bool Light = false;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace Pylonar::Play
